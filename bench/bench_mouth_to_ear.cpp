// links: vh_audio vh_audio_device vh_audio_opus vh_audio_denoise vh_audio_ring vh_audio_rtprio vh_audio_micperm vh_base
// Mouth-to-ear delay at the default settings (continuous transmission) on
// the null sound system, counted in null's samples so that machine load
// stays out unless something underruns: a sample enters one period before
// its capture callback and leaves Periods - 1 periods after its pull. A
// 5 ms tone burst every 300 ms; its onset is found in the playback output.
// The playback callbacks run at a phase of 0-9 ms after the capture
// callbacks. Two routes: OnFrame handed straight to PushPacket (a 0 ms
// hop), and the engine's own loopback. Counters in ms: p50 (goal 45 ms,
// the whole budget but the round trip), p99, and the parts that explain
// them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "bench/bench_goal.h"
#include "client/audio/engine.h"
#include "client/audio/internal/device/null.h"

namespace {

namespace audio = voxharbor::audio;
namespace device = voxharbor::audio::device;
using namespace std::chrono_literals;

struct phaseRun {
  std::vector<double> delays;  // ms, one per burst
  double targetMs = 0, depthMs = 0;
};

phaseRun measure(bool loopback, int phaseMs, double seconds) {
  voxharbor::base::FakeClock clock;
  auto sys = std::make_shared<device::NullSystem>(device::NullSystem::Pacing::kManual);
  const std::int64_t burstEvery = 300 * 48, burstLen = 5 * 48;
  std::int64_t inPos = 0, outPos = 0;
  std::vector<std::int64_t> pullAt;  // ms of each pull
  sys->SetCaptureSource([&](std::span<float> s) {
    for (float& v : s) {
      const std::int64_t k = inPos % burstEvery;
      v = k < burstLen ? static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(k) / 48000)) : 0.0f;
      ++inPos;
    }
  });
  std::vector<std::int64_t> onsets;  // output sample indexes of burst onsets
  bool quiet = true;
  std::int64_t quietRun = 0;
  sys->SetPlaybackTap([&](std::span<const float> s) {
    for (std::size_t i = 0; i + 1 < s.size(); i += 2, ++outPos) {
      const bool loud = std::fabs(s[i]) > 0.05f;
      if (loud && quiet && quietRun > 100 * 48) onsets.push_back(outPos);
      quiet = !loud;
      quietRun = loud ? 0 : quietRun + 1;
    }
  });
  audio::Engine* self = nullptr;
  audio::Callbacks cb;
  cb.OnFrame = [&](audio::Frame f) {
    static std::uint16_t seq = 0;
    static std::uint32_t ts = 0;
    self->PushPacket(audio::Packet{.Speaker = 5, .Seq = seq++, .Timestamp = ts, .Payload = std::move(f.Payload),
                                   .TalkStart = f.TalkStart, .TalkEnd = f.TalkEnd});
    ts += static_cast<std::uint32_t>(f.Samples);
  };
  audio::Config cfg = audio::DefaultConfig();
  cfg.TransmitMode = std::string(audio::kTransmitContinuous);
  audio::EngineOptions o;
  o.clock = &clock;
  o.backend = [sys, &clock]() { return device::OpenNull(sys, clock); };
  audio::Engine e(cb, cfg, o);
  self = &e;
  e.SetLoopback(loopback);
  (void)e.Start();
  while (e.shared().frameSeq.load() < 2) std::this_thread::yield();
  std::uint64_t frames = 0;
  const std::uint64_t seq0 = e.shared().frameSeq.load();
  const auto steps = static_cast<std::int64_t>(seconds * 1000);
  for (std::int64_t t = 1; t <= steps; ++t) {
    clock.Advance(1ms);
    if (t % 10 == 0) {
      sys->Step(device::Kind::Capture);
      ++frames;
      while (e.shared().frameSeq.load() < seq0 + 2 * frames) std::this_thread::yield();
    }
    if (t % 10 == phaseMs) {
      pullAt.push_back(t);
      sys->Step(device::Kind::Playback);
    }
  }
  phaseRun r;
  std::vector<audio::SpeakerDebug> dbg;
  e.DebugSpeakers(dbg);
  if (!dbg.empty()) {
    r.targetMs = dbg[0].TargetMs;
    r.depthMs = dbg[0].DepthMs;
  }
  (void)e.Close();
  // Burst b entered at b × 300 ms (its first sample; the capture callback
  // that delivers it comes one period later). Output sample m left at its
  // pull's time plus one period plus its place in the pull.
  for (std::size_t b = 0; b < onsets.size(); ++b) {
    const std::int64_t m = onsets[b];
    const std::size_t pull = static_cast<std::size_t>(m / 480);
    if (pull >= pullAt.size()) break;
    const double leave = static_cast<double>(pullAt[pull]) + 10.0 + static_cast<double>(m % 480) / 48.0;
    // The onset belongs to the last burst that entered before it left.
    const double burst = std::floor((leave - 1) / 300.0) * 300.0;
    r.delays.push_back(leave - burst);
  }
  return r;
}

void run(benchmark::State& state, bool loopback) {
  std::vector<double> all;
  double target = 0, depth = 0;
  for (auto _ : state) {
    for (int phase = 0; phase < 10; ++phase) {
      phaseRun r = measure(loopback, phase, 6);
      // The first bursts fall into the start of the stream.
      all.insert(all.end(), r.delays.begin() + std::min<std::size_t>(2, r.delays.size()), r.delays.end());
      target += r.targetMs / 10;
      depth += r.depthMs / 10;
    }
  }
  std::sort(all.begin(), all.end());
  if (all.empty()) return;
  state.counters["p50_ms"] = all[all.size() / 2];
  state.counters["p99_ms"] = all[all.size() * 99 / 100];
  state.counters["min_ms"] = all.front();
  state.counters["max_ms"] = all.back();
  state.counters["jb_target_ms"] = target;
  state.counters["jb_depth_ms"] = depth;
  auto enc = audio::opus::NewEncoder(48000, 1, audio::opus::Application::AppVoIP);
  state.counters["lookahead_ms"] = *enc->Lookahead() / 48.0;
  state.counters["bursts"] = static_cast<double>(all.size());
  // The engine's share of the mouth-to-ear budget: all of it but the
  // network's round trip.
  voxharbor::bench::Goal(state, loopback ? "engine_loopback_p50_ms" : "engine_hop0_p50_ms",
                         all[all.size() / 2], voxharbor::bench::AtMost(45), "ms");
}

void BM_MouthToEar_Hop0(benchmark::State& s) { run(s, false); }
void BM_MouthToEar_Loopback(benchmark::State& s) { run(s, true); }
BENCHMARK(BM_MouthToEar_Hop0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MouthToEar_Loopback)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
