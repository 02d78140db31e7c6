// The state loop's pacing on a fake clock: changes that are not urgent
// are spaced 33 ms apart and coalesced, urgent ones go at once, and
// nothing is sent when nothing the user sees changed.
#include <gtest/gtest.h>

#include "tests/session/harness.h"

namespace voxharbor::core::testing {
namespace {

std::string joinOf(uint32_t sid) {
  proto::User u;
  u.Session = sid;
  u.Nick = "user" + std::to_string(sid);
  u.Channel = 2;
  return J(u);
}

TEST(StateLoop, PacesCoalescesAndSkipsUnchangedSnapshots) {
  base::FakeClock clock;
  HarnessOptions o;
  o.clock = &clock;
  Harness h(o);
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.Status == "connected"; }));
  // The connected snapshot went out (urgent); wait for it.
  auto states = [&] { return h.emitter->Named("state").size(); };
  for (;;) {
    auto all = h.emitter->Named("state");
    if (!all.empty() && all.back().payload["conn"]["status"] == "connected") break;
    ASSERT_TRUE(h.emitter->WaitForMore("state", all.size(), 10s));
  }
  // Nothing else is on its way once the loop has dealt with every change
  // and holds no event back.
  const auto settled = [&] {
    return WaitUntil([&] {
      return ClientPeer::Publisher(*h.client).SettledRevision() == ClientPeer::Rev(*h.client);
    });
  };
  // A change that came after the connected snapshot is held back for the
  // interval, and goes out when the clock moves: the last emission is then
  // 100 ms ago only once the clock has moved again.
  clock.Advance(100ms);
  ASSERT_TRUE(settled());
  clock.Advance(100ms);
  ASSERT_TRUE(settled());
  const size_t base = states();

  // A change 100 ms after the last emission goes at once.
  uint64_t rev = ClientPeer::Rev(*h.client);
  srv->Event("user.join", joinOf(20));
  ASSERT_TRUE(h.emitter->WaitFor("state", base + 1));
  ASSERT_EQ(states(), base + 1);

  // One 5 ms later waits for the rest of the interval.
  clock.Advance(5ms);
  const size_t timers = clock.PendingTimers();
  rev = ClientPeer::Rev(*h.client);
  srv->Event("user.join", joinOf(21));
  srv->Event("user.join", joinOf(22));  // coalesced with it
  ASSERT_TRUE(WaitUntil([&] { return ClientPeer::Rev(*h.client) >= rev + 2; }));
  ASSERT_TRUE(clock.BlockUntilTimers(timers + 1));
  clock.Advance(27ms);
  // Still held back: the interval's timer has not fired.
  EXPECT_EQ(ClientPeer::Publisher(*h.client).SettledRevision(), 0u);
  EXPECT_EQ(states(), base + 1);
  clock.Advance(1ms);  // 28 ms after the change, 33 ms after the emission
  ASSERT_TRUE(h.emitter->WaitFor("state", base + 2));
  ASSERT_EQ(states(), base + 2);
  EXPECT_EQ(h.emitter->Named("state").back().payload["users"].size(), 4u);
  // The event is the snapshot's own text, with its real revision.
  EXPECT_EQ(h.emitter->Named("state").back().json, base::json::Marshal(h.St()).value());

  // An urgent change 5 ms after an emission goes at once.
  clock.Advance(5ms);
  auto muted = std::async(std::launch::async, [&] { return h.client->SetMuted(true); });
  auto upd = srv->NextOf("self.update", 10s);
  ASSERT_TRUE(upd);
  srv->Reply(upd->id);
  ASSERT_FALSE(muted.get());
  ASSERT_TRUE(h.emitter->WaitFor("state", base + 3));
  ASSERT_EQ(states(), base + 3);
  EXPECT_EQ(h.emitter->Named("state").back().payload["self"]["muted"], true);

  // A change that ends where it started within the interval sends
  // nothing: the revision grew but the content is what was last sent.
  clock.Advance(5ms);
  const size_t armedBefore = clock.PendingTimers();
  rev = ClientPeer::Rev(*h.client);
  srv->Event("user.update", R"({"sid":20,"nick":"user20","ch":2,"away":true})");
  srv->Event("user.update", R"({"sid":20,"nick":"user20","ch":2})");
  ASSERT_TRUE(WaitUntil([&] { return ClientPeer::Rev(*h.client) >= rev + 2; }));
  ASSERT_TRUE(clock.BlockUntilTimers(armedBefore + 1));
  clock.Advance(28ms);
  ASSERT_TRUE(settled());
  EXPECT_EQ(states(), base + 3);
  EXPECT_GT(ClientPeer::Rev(*h.client), rev);

  // And a wake-up without a change sends nothing either.
  clock.Advance(100ms);
  ASSERT_TRUE(settled());
  EXPECT_EQ(states(), base + 3);
}

// The loop copies each record back to its place in the last snapshot and
// sorts only when an order changed: after joins, a rename that reorders,
// a move, a preference change, a leave and a change that keeps every
// order, it sends what a fresh snapshot shows.
TEST(StateLoop, KeptPlacesFollowRenamesMovesPreferencesAndLeaves) {
  Harness h;
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  // The last "state" once it carries the client's current revision, and
  // a fresh snapshot's text.
  auto sent = [&]() -> std::string {
    const uint64_t rev = ClientPeer::Rev(*h.client);
    for (;;) {
      auto all = h.emitter->Named("state");
      if (!all.empty() && all.back().payload["rev"] == rev) return all.back().json;
      if (!h.emitter->WaitForMore("state", all.size(), 10s)) {
        return "no state of revision " + std::to_string(rev);
      }
    }
  };
  auto fresh = [&] { return base::json::Marshal(h.St()).value(); };
  auto applied = [&](uint64_t rev) {
    return WaitUntil([&] { return ClientPeer::Rev(*h.client) >= rev; });
  };

  uint64_t rev = ClientPeer::Rev(*h.client);
  for (uint32_t sid = 20; sid <= 25; ++sid) {
    proto::User u;
    u.Session = sid;
    u.UID = "uid" + std::to_string(sid);
    u.Nick = "user" + std::to_string(sid);
    u.Channel = 2;
    srv->Event("user.join", J(u));
  }
  ASSERT_TRUE(applied(rev + 6));
  EXPECT_EQ(sent(), fresh());

  rev = ClientPeer::Rev(*h.client);
  srv->Event("user.update", R"({"sid":24,"uid":"uid24","nick":"Aaron","ch":2})");
  ASSERT_TRUE(applied(rev + 1));
  const std::string renamed = sent();
  EXPECT_EQ(renamed, fresh());
  EXPECT_LT(renamed.find("\"Aaron\""), renamed.find("\"user20\""));

  rev = ClientPeer::Rev(*h.client);
  srv->Event("user.move", R"({"sid":21,"from":2,"to":1})");
  ASSERT_TRUE(applied(rev + 1));
  EXPECT_EQ(sent(), fresh());

  ASSERT_FALSE(h.client->SetUserVolume("uid23", 0.5f));
  const std::string volume = sent();
  EXPECT_EQ(volume, fresh());
  EXPECT_NE(volume.find("\"volume\":0.5"), std::string::npos) << volume;

  rev = ClientPeer::Rev(*h.client);
  srv->Event("user.leave", R"({"sid":22})");
  ASSERT_TRUE(applied(rev + 1));
  EXPECT_EQ(sent(), fresh());

  rev = ClientPeer::Rev(*h.client);
  srv->Event("user.update",
             R"({"sid":25,"uid":"uid25","nick":"user25","ch":2,"status":"here"})");
  ASSERT_TRUE(applied(rev + 1));
  const std::string status = sent();
  EXPECT_EQ(status, fresh());
  EXPECT_NE(status.find("\"status\":\"here\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"volume\":0.5"), std::string::npos) << status;
}

TEST(StateLoop, SnapshotOutsideASession) {
  Harness h;
  ASSERT_FALSE(h.client->SetMuted(true));
  State st = h.St();
  base::json::Json j = base::json::Encode(st).value_or(base::json::Json());
  EXPECT_EQ(j["conn"]["status"], "disconnected");
  EXPECT_FALSE(j.contains("server"));
  EXPECT_EQ(j["self"]["session"], 0);
  EXPECT_EQ(j["self"]["role"], "");
  EXPECT_EQ(j["self"]["channel"], 0);
  EXPECT_EQ(j["self"]["echoTest"], false);
  EXPECT_EQ(j["self"]["muted"], true);
  EXPECT_EQ(j["self"]["nick"], "Speaker");
  EXPECT_EQ(j["self"]["transmitMode"], "vad");
  EXPECT_FALSE(j["self"]["uid"].get<std::string>().empty());
  EXPECT_EQ(j["channels"], base::json::Json::array());
  EXPECT_EQ(j["users"], base::json::Json::array());
  EXPECT_EQ(j["openDms"], base::json::Json::array());
  EXPECT_EQ(j["unread"], base::json::Json::object());
  EXPECT_EQ(j["mentions"], base::json::Json::object());
  EXPECT_EQ(j["conn"]["mediaUp"], false);
}

}  // namespace
}  // namespace voxharbor::core::testing
