// The whole hotkey path under a real X server: keys pressed with xdotool
// go through the Linux key source and the core's default hotkey manager to
// the core's push-to-talk action and the real audio engine on a null sound
// system, while the client is logged in to the fake server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <span>
#include <future>
#include <memory>

#include "client/hotkey/linux_source.h"
#include "proto/audio_meta.h"
#include "tests/fakeserver/voice_server.h"
#include "tests/fixtures/xvfb.h"
#include "tests/session/harness.h"

namespace voxharbor::core::testing {
namespace {

constexpr uint16_t kA = 0x04, kD = 0x07, kK = 0x0E, kM = 0x10, kY = 0x1C, kLeftCtrl = 0xE0;

class WholePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = fixtures::Xvfb::Start();
    ASSERT_TRUE(x.ok()) << x.error().Message();
    xvfb_ = std::move(*x);
    ::setenv("DISPLAY", xvfb_->Display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
    // A microphone that always hears a tone, paced in real time.
    auto sys = std::make_shared<audio::device::NullSystem>(audio::device::NullSystem::Pacing::kTimer);
    sys->SetCaptureSource([n = uint64_t{0}](std::span<float> out) mutable {
      for (float& x : out) x = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(n++) / 48000.0));
    });
    engines_ = std::make_unique<KeyEngines>(NullAudio(sys));
    HarnessOptions o;  // the core's own hotkey manager
    o.audio = engines_->Factory();
    h_ = std::make_unique<Harness>(o);
    Settings s = h_->client->GetSettings();
    s.Audio.TransmitMode = std::string(audio::kTransmitPTT);
    s.Audio.NoiseSuppression = false;
    s.Hotkeys.PushToTalk = {Binding{{kLeftCtrl, kA}}};
    s.Hotkeys.ToggleMute = {Binding{{kLeftCtrl, kM}}};
    s.Hotkeys.ToggleDeafen = {Binding{{kLeftCtrl, kD}}};
    ASSERT_FALSE(h_->client->UpdateSettings(s));
    srv_ = h_->Connected();
    ASSERT_TRUE(srv_);
    ASSERT_TRUE(WaitUntil([&] { return keys() != nullptr; }));
    // The server's voice side: its offer answered, the link up.
    ASSERT_TRUE(srv_->Event("rtc.offer", voice_.OfferJSON()));
    auto ans = srv_->NextOf("rtc.answer", 10s);
    ASSERT_TRUE(ans) << "the media worker answered no offer";
    ASSERT_FALSE(voice_.Answer(ans->d));
    srv_->Reply(ans->id);
    ASSERT_TRUE(voice_.WaitConnected());
    EXPECT_EQ(h_->client->Info().Hotkeys.Backend, "x11");
  }
  void TearDown() override {
    if (HasFailure() && xvfb_) xvfb_->KeepLog();
    srv_.reset();  // before the fake server goes with the harness
    h_.reset();
    xvfb_.reset();
  }

  // toggleSounds: the mute and deafen sounds the engine was asked to play,
  // in order (the connection's own sounds left out).
  std::vector<Sound> toggleSounds() {
    std::vector<Sound> out;
    for (const Sound& s : keys()->Sounds()) {
      if (s == "mute" || s == "unmute" || s == "deafen" || s == "undeafen") out.push_back(s);
    }
    return out;
  }
  std::shared_ptr<KeyEngine> keys() {
    return engines_->Last();
  }
  static void xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(fixtures::Run(args), base::Error()) << args[1];
  }
  // hold presses Left Ctrl + A until the engine hears push-to-talk; the
  // manager takes up the bindings on its own loop, so a press made before
  // that is released and made again.
  bool hold() {
    for (int tries = 0; tries < 5; ++tries) {
      xdo({"keydown", "ctrl", "keydown", "a"});
      if (WaitUntil([&] { return !keys()->Keys().empty(); }, 2s)) return true;
      xdo({"keyup", "a", "keyup", "ctrl"});
    }
    return false;
  }

  std::unique_ptr<fixtures::Xvfb> xvfb_;
  std::unique_ptr<KeyEngines> engines_;
  std::unique_ptr<Harness> h_;
  SrvSession srv_;
  fakeserver::VoiceServer voice_;
};

TEST_F(WholePathTest, PushToTalkHeldAndReleased) {
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(voice_.Received().empty()) << "voice went out without the key";
  ASSERT_TRUE(hold());
  ASSERT_TRUE(voice_.WaitReceived(10)) << "no voice reached the server while the key was held";
  std::vector<fakeserver::UpPacket> up = voice_.Received();
  ASSERT_TRUE(up.front().hasMeta);
  EXPECT_TRUE(up.front().flags & proto::kMetaTalkStart);
  EXPECT_EQ(keys()->Keys(), (std::vector<std::string>{"ptt down"}));  // held over many polls: one press

  const std::size_t beforeRelease = voice_.Received().size();
  xdo({"keyup", "a", "keyup", "ctrl"});
  EXPECT_TRUE(WaitUntil([&] { return keys()->Keys().size() == 2; }, 5s));
  EXPECT_EQ(keys()->Keys(), (std::vector<std::string>{"ptt down", "ptt up"}));
  // The spurt goes on for the release tail (150 ms: 7 or 8 packets of
  // 20 ms) and ends with a talk end.
  std::size_t end = 0;
  ASSERT_TRUE(WaitUntil([&] {
    up = voice_.Received();
    for (std::size_t i = beforeRelease; i < up.size(); ++i) {
      if (up[i].flags & proto::kMetaTalkEnd) {
        end = i;
        return true;
      }
    }
    return false;
  })) << "no talk end after the release";
  EXPECT_GE(end - beforeRelease, 6u);
  std::this_thread::sleep_for(200ms);
  // After it only bare end markers (no voice) may follow.
  up = voice_.Received();
  for (std::size_t i = end + 1; i < up.size(); ++i) {
    EXPECT_TRUE(up[i].payload.empty() && (up[i].flags & proto::kMetaTalkEnd)) << "voice after the talk end";
  }
}

TEST_F(WholePathTest, MuteAndDeafenKeysReachTheServer) {
  ASSERT_TRUE(hold());  // the manager has the bindings
  xdo({"keyup", "a", "keyup", "ctrl"});
  struct Row {
    const char* key;
    const char* update;  // the "self.update" payload the press sends
    bool muted, deaf;    // the own state after it
    const char* sound;   // the sound the engine is asked to play
  };
  const Row rows[] = {
      {"m", R"({"muted":true})", true, false, "mute"},
      {"d", R"({"deaf":true})", true, true, "deafen"},
      {"m", R"({"muted":false,"deaf":false})", false, false, "undeafen"},
      {"d", R"({"deaf":true})", false, true, "deafen"},
      {"d", R"({"deaf":false})", false, false, "undeafen"},
  };
  std::vector<Sound> want;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.update);
    xdo({"keydown", "ctrl", "keydown", row.key});
    std::this_thread::sleep_for(100ms);  // held across several polls
    xdo({"keyup", row.key, "keyup", "ctrl"});
    auto req = srv_->NextOf("self.update", 10s);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->d, row.update);
    srv_->Reply(req->id, "{}");
    EXPECT_TRUE(h_->WaitState([&](const State& st) { return st.Self.Muted == row.muted && st.Self.Deaf == row.deaf; }));
    // One toggle sound per press, the one its change calls for.
    want.push_back(row.sound);
    EXPECT_TRUE(WaitUntil([&] { return toggleSounds() == want; }, 5s)) << ::testing::PrintToString(toggleSounds());
  }
}

TEST_F(WholePathTest, CaptureThroughTheCore) {
  ASSERT_TRUE(hold());  // the manager runs on the display
  xdo({"keyup", "a", "keyup", "ctrl"});
  auto cap = std::async(std::launch::async, [&] { return h_->client->CaptureHotkey(); });
  // The capture starts on the manager's loop; a press made before it
  // begins polling is part of the held state it waits out, so press once
  // it has had time to start, and again if nothing came.
  for (int tries = 0; tries < 5; ++tries) {
    std::this_thread::sleep_for(200ms);
    xdo({"keydown", "ctrl", "keydown", "k"});
    std::this_thread::sleep_for(80ms);  // held across several capture samples
    xdo({"keyup", "k", "keyup", "ctrl"});
    if (cap.wait_for(2s) == std::future_status::ready) break;
  }
  ASSERT_EQ(cap.wait_for(15s), std::future_status::ready);
  base::Result<Binding> b = cap.get();
  ASSERT_TRUE(b.ok()) << b.error().Message();
  EXPECT_EQ(b->Keys, (std::vector<Code>{kLeftCtrl, kK}));
  ASSERT_TRUE(h_->emitter->WaitFor("hotkey:capture", 1));
  EXPECT_EQ(h_->emitter->Named("hotkey:capture").at(0).payload.dump(), R"({"keys":[224,14]})");
}

TEST_F(WholePathTest, XServerGoneWhilePushToTalkIsHeld) {
  ASSERT_EQ(fixtures::Run({"setxkbmap", "de"}), base::Error());
  ASSERT_TRUE(hold());
  EXPECT_EQ(h_->client->HotkeyName(kY), "Z");  // the German layout's name
  xvfb_->Stop();
  EXPECT_TRUE(WaitUntil([&] { return keys()->Keys().size() == 2; }, 5s));
  std::this_thread::sleep_for(200ms);  // no second release
  EXPECT_EQ(keys()->Keys(), (std::vector<std::string>{"ptt down", "ptt up"}));
  EXPECT_EQ(h_->client->Info().Hotkeys,
            (HotkeyStatus{false, "none", true,
                          std::string(hotkey::kHintNothing) + hotkey::kHintTail}));
  // Without the display the names are the English ones.
  EXPECT_EQ(h_->client->HotkeyName(kY), "Y");
  EXPECT_EQ(h_->client->HotkeyNames({kLeftCtrl, kA}), (std::vector<std::string>{"Left Ctrl", "A"}));
  // The client lives on and still talks to the server.
  auto muted = std::async(std::launch::async, [&] { return h_->client->SetMuted(true); });
  auto req = srv_->NextOf("self.update", 10s);
  ASSERT_TRUE(req);
  srv_->Reply(req->id, "{}");
  EXPECT_FALSE(muted.get());
}

}  // namespace
}  // namespace voxharbor::core::testing
