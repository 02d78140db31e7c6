// The voice side's paced outputs: the level meter's events on a fake clock
// (every 33 ms tick while the levels move, every 250 ms while they stay),
// and the encoder's expected loss following real down loss on the link.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "proto/audio_meta.h"
#include "tests/voice/voice_rig.h"

namespace voxharbor::core::testing {
namespace {

using audio::device::Kind;
using audio::device::NullSystem;

TEST(VoicePacing, MeterEveryTickWhileMovingAndEvery250msWhileStill) {
  base::FakeClock clock;
  auto sys = std::make_shared<NullSystem>(NullSystem::Pacing::kManual);
  std::atomic<float> amp{0};
  std::atomic<uint64_t> n{0};
  sys->SetCaptureSource([&](std::span<float> s) {
    for (float& x : s) x = amp.load() * static_cast<float>(std::sin(2 * M_PI * 440 * (n++) / 48000.0));
  });
  HarnessOptions o;
  o.clock = &clock;
  o.audio = NullAudio(sys);
  Harness h(o);
  h.client->SetMeter(true);
  ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));
  ASSERT_TRUE(WaitUntil([&] { return !sys->Streams(Kind::Capture).empty() && sys->Streams(Kind::Capture)[0].started; }));
  auto meters = [&] { return h.emitter->Named("meter").size(); };
  // tick: one 33 ms meter tick, the capture having run for it first (and
  // the engine's levels having moved, when they should).
  auto tick = [&](bool moving) {
    EnginePtr eng = SessionPeer::Engine(*h.client);
    const Levels was = eng->Meter();
    if (moving) amp = amp.load() > 0.2f ? 0.05f : 0.5f;
    sys->Step(Kind::Capture, 4);
    if (moving) {
      WaitUntil([&] { return !(eng->Meter() == was); }, 2s);
    } else {
      std::this_thread::sleep_for(2ms);
    }
    const std::size_t before = meters();
    clock.Advance(33ms);
    WaitUntil([&] { return meters() > before; }, moving ? 2000ms : 20ms);
  };
  struct Case {
    const char* name;
    bool moving;
    int ticks;
    std::size_t events;  // -1: not counted (the peak falls back, 0.2 dB per 10 ms)
  };
  // Still: one event in every 8 ticks (264 ms, the first tick at least
  // 250 ms after the last event), whatever the phase; the very first tick
  // emits.
  const Case cases[] = {{"starting", false, 10, std::size_t(-1)},
                        {"still", false, 16, 2},
                        {"moving", true, 10, 10},
                        {"settling", false, 120, std::size_t(-1)},
                        {"still again", false, 16, 2}};
  for (const Case& c : cases) {
    if (c.moving || c.events == std::size_t(-1)) amp = 0;
    const std::size_t before = meters();
    for (int i = 0; i < c.ticks; ++i) tick(c.moving);
    std::this_thread::sleep_for(30ms);  // a late event still counts here
    if (c.events != std::size_t(-1)) {
      EXPECT_EQ(meters() - before, c.events) << c.name;
    }
  }
  h.client->SetMeter(false);
  std::this_thread::sleep_for(50ms);  // a tick already under way may still emit
  const std::size_t off = meters();
  for (int i = 0; i < 10; ++i) clock.Advance(33ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(meters(), off) << "the meter went on after it was switched off";
}

TEST(VoicePacing, TwentyPercentDownLossSetsThirtyWithinTwoTicks) {
  auto sys = std::make_shared<NullSystem>(NullSystem::Pacing::kTimer);
  KeyEngines engines(NullAudio(sys));
  HarnessOptions o;
  o.audio = engines.Factory();
  Harness h(o);
  proto::Welcome wel = BasicWelcome();
  wel.Users.push_back(VoiceUser(7, "bobuid"));
  SrvSession srv = h.Connected(wel);
  ASSERT_TRUE(srv);
  fakeserver::VoiceServer vs;
  ASSERT_NO_FATAL_FAILURE(Offer(srv, vs));
  ASSERT_TRUE(vs.WaitConnected());
  ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));
  auto losses = [&] {
    return engines.Last()->Losses();
  };
  const std::vector<std::vector<uint8_t>> tone = Tone(1000, 1);
  auto stats = [&] { return h.emitter->Named("stats"); };

  // bob talks on; one packet in five is lost on the way down from the
  // first "stats" tick on.
  std::atomic<bool> lossy{false}, stop{false};
  std::thread talker([&] {
    uint16_t seq = 0;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; !stop; ++i) {
      if (lossy && i % 5 == 0) {
        vs.Skip(1);
      } else {
        vs.Forward(7, seq, static_cast<uint32_t>(seq) * 960, tone[0], i == 0 ? proto::kMetaTalkStart : 0);
      }
      ++seq;
      next += 20ms;
      std::this_thread::sleep_until(next);
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return !stats().empty(); }));
  const std::size_t from = stats().size();
  lossy = true;
  ASSERT_TRUE(WaitUntil([&] { return stats().size() >= from + 2; }, 5s));
  std::this_thread::sleep_for(50ms);
  const std::vector<int> set = losses();
  const auto second = stats()[from + 1].payload;
  stop = true;
  talker.join();
  EXPECT_NEAR(second["lossPct"].get<double>(), 20, 4) << "the second tick sees the loss";
  ASSERT_FALSE(set.empty());
  EXPECT_EQ(set.back(), 30) << "20 % loss gives the encoder 30 % expected loss by the second tick";
}

}  // namespace
}  // namespace voxharbor::core::testing
