// A microphone the operating system blocks: the engine the core starts
// runs on a back end behind the permission wrapper whose query denies.
// The audio status turns "permission" with one "Microphone blocked" notice
// and one "error" sound (also when the report arrives while the engine is
// still starting), stays so through further failed attempts and
// other device reports, and is reminded when the microphone test starts.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "client/audio/permission.h"
#include "tests/voice/voice_rig.h"

namespace voxharbor::core::testing {
namespace {

using audio::device::Kind;
using audio::device::NullSystem;

// DeniedAudio: the real engine on `sys` behind the permission wrapper
// whose query always denies and counts its questions.
AudioFactory DeniedAudio(std::shared_ptr<NullSystem> sys, std::shared_ptr<std::atomic<int>> asked) {
  return [sys, asked](Callbacks cb, const AudioConfig& cfg) -> base::Result<EnginePtr> {
    audio::EngineOptions o;
    o.backend = [sys, asked]() -> base::Result<std::unique_ptr<audio::device::Backend>> {
      base::Result<std::unique_ptr<audio::device::Backend>> be = audio::device::OpenNull(sys);
      if (!be.ok()) return be;
      return audio::WithPermission(std::move(*be), [asked] {
        ++*asked;
        return std::pair<bool, std::string>(true, "blocked in the privacy settings");
      });
    };
    return EnginePtr(std::make_shared<audio::Engine>(std::move(cb), cfg, o));
  };
}

TEST(VoicePermission, BlockedMicrophoneShowsPermissionOnce) {
  auto sys = std::make_shared<NullSystem>(NullSystem::Pacing::kTimer);
  auto asked = std::make_shared<std::atomic<int>>(0);
  // The engine's start returns 300 ms after its devices were opened, so
  // the report of the blocked microphone arrives while it is starting.
  KeyEngines engines(DeniedAudio(sys, asked), 300ms);
  HarnessOptions o;
  o.audio = engines.Factory();
  Harness h(o);
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Audio.Problem == "permission"; }))
      << "problem: " << h.St().Audio.Problem;
  const State st = h.St();
  EXPECT_NE(st.Audio.Detail.find("audio: microphone access denied by the operating system: "
                                 "blocked in the privacy settings"),
            std::string::npos)
      << st.Audio.Detail;
  EXPECT_EQ(st.Audio.Input, "");
  EXPECT_EQ(st.Audio.Output, audio::device::kNullPlaybackName) << "listening still works";
  EXPECT_TRUE(sys->Streams(Kind::Capture).empty()) << "a denied microphone was opened";
  EXPECT_GE(asked->load(), 1);

  auto blocked = [&] {
    std::vector<base::json::Json> out;
    for (const auto& e : h.emitter->Named("notify")) {
      if (e.payload["code"] == "audio_device") out.push_back(e.payload);
    }
    return out;
  };
  auto errorSounds = [&] {
    int c = 0;
    for (const Sound& s : engines.Last()->Sounds()) c += s == "error";
    return c;
  };
  ASSERT_TRUE(WaitUntil([&] { return blocked().size() == 1; })) << blocked().size() << " notices";
  ASSERT_TRUE(WaitUntil([&] { return errorSounds() == 1; })) << "the notice came without its sound";
  const base::json::Json note = blocked().front();
  EXPECT_EQ(note["title"], "Microphone blocked");
  EXPECT_EQ(note["body"],
            "The system's privacy settings do not allow voxharbor to use the microphone. You can "
            "still listen.");
  EXPECT_EQ(note["level"], "warn");
  EXPECT_EQ(note["params"]["reason"], "permission");

  // The device manager keeps retrying (250 ms, 500 ms, 1 s), asking each
  // time; a failure already reported is not reported again.
  ASSERT_TRUE(WaitUntil([&] { return asked->load() >= 3; })) << "the microphone was not retried";
  EXPECT_TRUE(sys->Streams(Kind::Capture).empty());
  // A report about the other direction (the speakers drop out and are
  // reopened) carries no capture error and leaves the input unavailable:
  // still "permission".
  const size_t before = h.emitter->Named("devices").size();
  sys->StopStreams(Kind::Playback);
  ASSERT_TRUE(WaitUntil([&] { return h.emitter->Named("devices").size() > before; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(h.St().Audio.Problem, "permission");
  EXPECT_EQ(blocked().size(), 1u) << "the standing problem was notified again";
  EXPECT_EQ(errorSounds(), 1);

  // Starting the microphone test reminds of it.
  h.client->SetMicTest(true);
  ASSERT_TRUE(WaitUntil([&] { return blocked().size() == 2; }));
  EXPECT_EQ(blocked().back()["title"], "Microphone blocked");
}

}  // namespace
}  // namespace voxharbor::core::testing
