// The microphone going away under a running session: "no_capture_device",
// one "No microphone found" notice and one "error" sound; its return clears
// the problem without a further notice or sound.
#include <gtest/gtest.h>

#include <memory>

#include "tests/voice/voice_rig.h"

namespace voxharbor::core::testing {
namespace {

using audio::device::Kind;
using audio::device::NullSystem;

// Devices are removed and added on the shared null system, while the outcome is read from the
// client's state, the emitted events and the engine's sounds.
TEST(VoiceDevices, LostMicrophoneNotifiesOnceAndItsReturnClearsSilently) {
  auto sys = std::make_shared<NullSystem>(NullSystem::Pacing::kTimer);
  // Declared before the harness, so it is destroyed after the client that uses its factory.
  KeyEngines engines(NullAudio(sys));
  HarnessOptions o;
  o.audio = engines.Factory();
  Harness h(o);
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));
  // The loss must hit an open capture stream; removing the device earlier would test a start
  // without a microphone instead.
  ASSERT_TRUE(WaitUntil([&] { return !sys->Streams(Kind::Capture).empty(); }));
  // Counts from the harness's start, so a total still at 1 after the return means the return added
  // none.
  auto notes = [&] {
    int c = 0;
    for (const auto& e : h.emitter->Named("notify")) {
      c += e.payload["code"] == "audio_device";
    }
    return c;
  };
  // Needs the engine wait above, as the last engine is dereferenced unchecked.
  auto errorSounds = [&] {
    int c = 0;
    for (const Sound& s : engines.Last()->Sounds()) c += s == "error";
    return c;
  };
  ASSERT_EQ(notes(), 0);

  ASSERT_TRUE(sys->RemoveDevice(Kind::Capture, audio::device::kNullCaptureID));
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Audio.Problem == "no_capture_device"; }))
      << "the lost microphone was not reported";
  ASSERT_TRUE(WaitUntil([&] { return notes() == 1 && errorSounds() == 1; }));
  // The wait above ends at the first match, so a repeated notice or sound gets half a second to
  // show up.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(notes(), 1) << "the loss was notified more than once";
  EXPECT_EQ(errorSounds(), 1);
  for (const auto& e : h.emitter->Named("notify")) {
    if (e.payload["code"] == "audio_device") {
      EXPECT_EQ(e.payload["title"], "No microphone found");
    }
  }

  sys->AddDevice(Kind::Capture, std::string(audio::device::kNullCaptureID),
                 std::string(audio::device::kNullCaptureName), true);
  // The input name must return too, since an empty problem alone would not show which device is in
  // use.
  ASSERT_TRUE(h.WaitState([](const State& st) {
    return st.Audio.Problem.empty() && st.Audio.Input == audio::device::kNullCaptureName;
  })) << "the returned microphone was not reopened";
  EXPECT_FALSE(sys->Streams(Kind::Capture).empty());
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(h.St().Audio.Problem, "");
  EXPECT_EQ(notes(), 1) << "the return was notified";
  EXPECT_EQ(errorSounds(), 1);
}

}  // namespace
}  // namespace voxharbor::core::testing
