// The core's hotkey actions over a real link: key events from a stand-in
// manager change the own state and reach the server as "self.update", and
// the push-to-talk key reaches the real engine on a null sound system.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "tests/session/harness.h"

namespace voxharbor::core::testing {
namespace {

struct KeyRow {
  const char* name;
  HotkeyEvent press;
  const char* update;  // the "self.update" payload sent for the press
  bool muted, deaf, away;  // the own state after it
};

TEST(HotkeyActions, TogglesReachTheServer) {
  auto hk = std::make_shared<FakeHotkeys>();
  HarnessOptions o;
  o.hotkeys = [hk]() -> base::Result<ManagerPtr> { return ManagerPtr(hk); };
  Harness h(o);
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  ASSERT_TRUE(hk->WaitLoop());

  const KeyRow rows[] = {
      {"mute", {"mute", true}, R"({"muted":true})", true, false, false},
      {"deafen keeps mute", {"deafen", true}, R"({"deaf":true})", true, true, false},
      {"mute while muted and deafened undeafens", {"mute", true}, R"({"muted":false,"deaf":false})",
       false, false, false},
      {"deafen alone", {"deafen", true}, R"({"deaf":true})", false, true, false},
      {"mute while deafened only undeafens", {"mute", true}, R"({"muted":false,"deaf":false})",
       false, false, false},
      {"deafen", {"deafen", true}, R"({"deaf":true})", false, true, false},
      {"deafen again undeafens", {"deafen", true}, R"({"deaf":false})", false, false, false},
      {"away", {"away", true}, R"({"away":true,"awayMsg":""})", false, false, true},
      {"away again", {"away", true}, R"({"away":false,"awayMsg":""})", false, false, false},
  };
  for (const KeyRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Releases, unknown actions and "screen_stop" send nothing: the next
    // request is the press's.
    ASSERT_EQ(hk->events.TryPush(HotkeyEvent{"mute", false}), base::PushResult::kOk);
    ASSERT_EQ(hk->events.TryPush(HotkeyEvent{"no_such_action", true}), base::PushResult::kOk);
    ASSERT_EQ(hk->events.TryPush(HotkeyEvent{"screen_stop", true}), base::PushResult::kOk);
    ASSERT_EQ(hk->events.TryPush(row.press), base::PushResult::kOk);
    auto req = srv->NextOf("self.update", 10s);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->d, row.update);
    srv->Reply(req->id, "{}");
    EXPECT_TRUE(h.WaitState([&](const State& st) {
      return st.Self.Muted == row.muted && st.Self.Deaf == row.deaf && st.Self.Away == row.away;
    }));
  }

  // The away key also ends an absence stated with a message.
  SessionPeer::SetAway(*h.client, true, "lunch");
  auto first = srv->NextOf("self.update", 10s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->d, R"({"away":true,"awayMsg":"lunch"})");
  srv->Reply(first->id, "{}");
  ASSERT_EQ(hk->events.TryPush(HotkeyEvent{"away", true}), base::PushResult::kOk);
  auto back = srv->NextOf("self.update", 10s);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->d, R"({"away":false,"awayMsg":""})");
  srv->Reply(back->id, "{}");
  EXPECT_TRUE(h.WaitState([](const State& st) { return !st.Self.Away; }));
}

TEST(HotkeyActions, PushToTalkReachesTheEngine) {
  auto hk = std::make_shared<FakeHotkeys>();
  KeyEngines engines(NullAudio());
  HarnessOptions o;
  o.hotkeys = [hk]() -> base::Result<ManagerPtr> { return ManagerPtr(hk); };
  o.audio = engines.Factory();
  Harness h(o);
  ASSERT_TRUE(hk->WaitLoop());
  // Whisper entries: one for another server, then two for any server; a key
  // holds the list of its entry's place.
  Settings s = h.client->GetSettings();
  s.Hotkeys.Whispers.clear();
  for (const char* id : {"elsewhere", "team", "lead"}) {
    WhisperBinding w;
    w.Id = id;
    w.Binding.Keys = {static_cast<uint16_t>(30 + s.Hotkeys.Whispers.size())};
    w.Channels = {1};
    if (w.Id == "elsewhere") w.Server = "192.0.2.1:9000";
    s.Hotkeys.Whispers.push_back(w);
  }
  ASSERT_FALSE(h.client->UpdateSettings(s));
  // Without an engine the key reaches nothing and nothing is remembered.
  ASSERT_EQ(hk->events.TryPush(HotkeyEvent{"ptt", true}), base::PushResult::kOk);
  ASSERT_TRUE(WaitUntil([&] { return hk->events.Size() == 0; }));
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));
  ASSERT_EQ(hk->events.TryPush(HotkeyEvent{"ptt", true}), base::PushResult::kOk);
  ASSERT_EQ(hk->events.TryPush(HotkeyEvent{"ptt", false}), base::PushResult::kOk);
  // A whisper key whose entry is not known, or names another server,
  // reaches nothing.
  for (const char* id : {"whisper:nobody", "whisper:elsewhere", "whisper:lead"}) {
    ASSERT_EQ(hk->events.TryPush(HotkeyEvent{id, true}), base::PushResult::kOk);
    ASSERT_EQ(hk->events.TryPush(HotkeyEvent{id, false}), base::PushResult::kOk);
  }
  ASSERT_EQ(hk->events.TryPush(HotkeyEvent{"mute", true}), base::PushResult::kOk);
  auto upd = srv->NextOf("self.update", 10s);  // every event before it was handled
  ASSERT_TRUE(upd);
  std::shared_ptr<KeyEngine> made = engines.Last();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Keys(), (std::vector<std::string>{"ptt down", "ptt up", "whisper on 2", "whisper off 2"}));
}

}  // namespace
}  // namespace voxharbor::core::testing
