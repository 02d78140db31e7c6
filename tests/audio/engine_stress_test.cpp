// The engine on the timer-paced null sound system, with its own tasks
// running, against callers on other threads: packets, controls,
// configurations, statistics, the meter, the debug snapshot and sounds,
// until Close. No race, no callback after Close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "client/audio/engine.h"
#include "client/audio/internal/device/null.h"
#include "client/audio/rx_test_util.h"

namespace voxharbor::audio {
namespace {

using namespace std::chrono_literals;

// Two threads push packets and a third calls the controls for two seconds, while the engine's own
// tasks run. All three are joined before Close, so what follows tests only that a closed engine
// stays silent.
TEST(EngineStress, CallersAgainstTheRunningEngine) {
  auto sys = std::make_shared<device::NullSystem>(device::NullSystem::Pacing::kTimer);
  sys->SetCaptureSource([](std::span<float> s) {
    // One generator per thread that calls the source, so the noise needs no lock.
    static thread_local std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.2f, 0.2f);
    for (float& v : s) v = d(rng);
  });
  std::atomic<bool> closed{false};
  std::atomic<int> late{0}, frames{0};
  Callbacks cb;
  cb.OnFrame = [&](Frame) {
    // The flag is set only once Close has returned, so a callback still running during Close is
    // not counted as late.
    if (closed.load()) late.fetch_add(1);
    frames.fetch_add(1);
  };
  cb.OnSpeaker = [&](SpeakerState) {
    if (closed.load()) late.fetch_add(1);
  };
  cb.OnSelfTalking = [&](bool, bool) {
    if (closed.load()) late.fetch_add(1);
  };
  cb.OnDeviceChange = [&](base::Error) {
    if (closed.load()) late.fetch_add(1);
  };
  EngineOptions o;
  // The lambda holds its own reference to sys, and the test keeps another to inspect the streams
  // after Close.
  o.backend = [sys]() { return device::OpenNull(sys); };
  o.poll = 50ms;
  Config cfg = DefaultConfig();
  cfg.TransmitMode = std::string(kTransmitContinuous);
  Engine e(cb, cfg, o);
  ASSERT_FALSE(e.Start());

  const auto pkts = testing::tonePackets(50);
  const auto until = std::chrono::steady_clock::now() + 2s;
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k) {
    threads.emplace_back([&, k] {
      std::uint16_t seq = 0;
      while (std::chrono::steady_clock::now() < until) {
        for (std::uint32_t id = 1; id <= 8; ++id) {
          // The first thread feeds speakers 1 to 8 and the second 101 to 108, so no speaker gets
          // packets from both. A step of 960 in the timestamp is 20 ms at 48 kHz, the same as the
          // sleep below.
          e.PushPacket(Packet{.Speaker = id + static_cast<std::uint32_t>(k) * 100, .Seq = seq,
                              .Timestamp = seq * 960u, .Payload = pkts[seq % pkts.size()], .TalkStart = seq == 0});
        }
        ++seq;
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  threads.emplace_back([&] {
    std::mt19937 rng(4);
    // The toggles below add up in this copy, so each SetConfig hands over the changes made so far,
    // not just the latest one.
    Config c = cfg;
    std::vector<SpeakerDebug> dbg;
    while (std::chrono::steady_clock::now() < until) {
      switch (rng() % 12) {
        case 0: c.FrameMs = c.FrameMs == 10 ? 20 : 10; (void)e.SetConfig(c); break;
        case 1: c.Music = !c.Music; (void)e.SetConfig(c); break;
        case 2: e.SetPTT(rng() % 2 == 0); break;
        case 3: e.SetWhisper(rng() % 2 == 0, static_cast<std::uint8_t>(rng() % 8)); break;
        case 4: e.SetLoopback(rng() % 2 == 0); break;
        // Gives 1 to 8, the ids the first packet thread keeps feeding, so a speaker can be removed
        // while its packets still arrive.
        case 5: e.RemoveSpeaker(1 + rng() % 8); break;
        case 6: (void)e.Stats(); (void)e.Meter(); (void)e.Counters(); break;
        case 7: e.DebugSpeakers(dbg); break;
        case 8: e.PlaySound("message"); break;
        case 9: c.CaptureOff = !c.CaptureOff; (void)e.SetConfig(c); break;
        case 10: e.RetryDevices(); break;
        default: e.SetSpeakerVolume(1 + rng() % 8, 0.5f); break;
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_GT(frames.load(), 0);
  EXPECT_FALSE(e.Close());
  closed.store(true);
  // Calls on a closed engine must return normally and raise no callback.
  e.PushPacket(Packet{.Speaker = 1, .Seq = 1, .Timestamp = 0, .Payload = pkts[0]});
  e.PlaySound("poke");
  // Leaves stray callbacks time to show up before late is read.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(late.load(), 0);
  // Close must also have given up both device streams, not merely silenced them.
  EXPECT_TRUE(sys->Streams(device::Kind::Capture).empty());
  EXPECT_TRUE(sys->Streams(device::Kind::Playback).empty());
}

}  // namespace
}  // namespace voxharbor::audio
