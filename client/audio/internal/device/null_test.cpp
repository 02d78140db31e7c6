// The null sound system's own behaviour: timer pacing, devices, the data
// hooks.
#include "client/audio/internal/device/null.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/sync.h"

namespace voxharbor::audio::device {
namespace {

using namespace std::chrono_literals;

// 480 frames at 48000 Hz make a period of 10 ms. An empty id selects the default device.
Config cfgOf(int channels, std::string id = "") {
  return Config{.ID = std::move(id), .Channels = channels, .SampleRate = 48000,
                .PeriodFrames = 480, .Periods = 2, .StreamName = "test stream"};
}

// Uses real timer threads, so it waits for a number of callbacks and does not expect exact counts.
TEST(NullSystem, TimerPacedStreamsFeedAndTap) {
  auto sys = std::make_shared<NullSystem>();
  auto be = OpenNull(sys);
  ASSERT_TRUE(be.ok());
  sys->SetCaptureSource([](std::span<float> s) { std::fill(s.begin(), s.end(), 0.25f); });
  // Written on the streams' timer threads and read on the test's, hence atomic.
  std::atomic<int> captured{0}, tapped{0};
  base::Signal enough;
  sys->SetPlaybackTap([&](std::span<const float> s) {
    // 960 samples are 480 stereo frames. The increment comes last, so only buffers of the right
    // size and content count, and the comparison with 5 holds exactly once.
    if (s.size() == 960 && s[0] == 0.5f && ++tapped == 5) enough.Close();
  });
  auto cap = (*be)->Open(Kind::Capture, cfgOf(1), {.Data = [&](std::span<float> s) {
                                                    if (s.size() == 480 && s[0] == 0.25f) ++captured;
                                                  }});
  auto pb = (*be)->Open(Kind::Playback, cfgOf(2), {.Data = [](std::span<float> s) {
                                                     std::fill(s.begin(), s.end(), 0.5f);
                                                   }});
  ASSERT_TRUE(cap.ok() && pb.ok());
  ASSERT_TRUE((*cap)->Start().ok());
  ASSERT_TRUE((*pb)->Start().ok());
  // Five periods take about 50 ms; the long limit only matters on a stalled machine.
  ASSERT_TRUE(enough.WaitFor(5s));
  (*cap)->Close();
  (*pb)->Close();
  EXPECT_GT(captured.load(), 0);
  const int after = tapped.load();
  // Three periods long, enough for a timer thread that was still running to show itself.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(tapped.load(), after);  // nothing after Close
}

// Manual pacing keeps every callback on this thread, so the counts can be exact.
TEST(NullSystem, DevicesComeAndGo) {
  auto sys = std::make_shared<NullSystem>(NullSystem::Pacing::kManual);
  auto be = OpenNull(sys);
  ASSERT_TRUE(be.ok());
  sys->AddDevice(Kind::Playback, "usb", "USB headset");
  auto list = (*be)->Devices(Kind::Playback);
  ASSERT_TRUE(list.ok());
  // The built-in playback device comes first and the added one after it.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].Name, "USB headset");
  EXPECT_FALSE((*list)[1].IsDefault);

  std::atomic<int> stopped{0};
  auto s = (*be)->Open(Kind::Playback, cfgOf(2, (*list)[1].ID),
                       {.Data = [](std::span<float>) {}, .Stopped = [&] { ++stopped; }});
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE((*s)->Start().ok());
  ASSERT_EQ(sys->Streams(Kind::Playback).size(), 1u);
  EXPECT_EQ(sys->Streams(Kind::Playback)[0].device, "usb");
  EXPECT_EQ(sys->Streams(Kind::Playback)[0].name, "test stream");

  // Stalled: no callbacks, no stop.
  sys->StallStreams(Kind::Playback, true);
  EXPECT_EQ(sys->Step(Kind::Playback), 0);
  sys->StallStreams(Kind::Playback, false);
  EXPECT_EQ(sys->Step(Kind::Playback), 1);

  EXPECT_TRUE(sys->RemoveDevice(Kind::Playback, "usb"));
  EXPECT_FALSE(sys->RemoveDevice(Kind::Playback, "usb"));
  // The second removal found nothing listed, so the stream heard of its stop once.
  EXPECT_EQ(stopped.load(), 1);
  (*s)->Close();

  // No device has this id, so the call only clears the flag of the built-in device, which stays
  // listed. The open with an empty id below then finds no default.
  sys->SetDefault(Kind::Playback, "none");
  auto d = (*be)->Open(Kind::Playback, cfgOf(2), {.Data = [](std::span<float>) {}});
  ASSERT_FALSE(d.ok());
  // The null system supplies the text from "null:" on; the part before it is added by the layer
  // above.
  EXPECT_EQ(d.error().Message(), "device: open playback device: null: no such device");
}

}  // namespace
}  // namespace voxharbor::audio::device
