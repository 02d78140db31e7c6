// links: vh_audio vh_audio_opus vh_audio_denoise vh_audio_ring vh_audio_rtprio vh_base
// Cost of the capture chain plus Opus encoding per 10 ms frame (one
// capture callback of 480 samples and the worker's drain), in continuous
// transmission of speech-like audio: at complexity 10, at complexity 5 and
// with noise suppression off. "p50_us" and "p99_us" are per-frame
// percentiles over the run.
// Goals, per frame at p50 in percent of its 10 ms: the sum of its stages'
// own goals: the high-pass, AGC and limiter 0.5 % (bench_dsp), noise
// suppression 0.5 % (bench_denoise) and Opus at complexity 10 4 %
// (bench_opus): 5 %, and 4.5 % without noise suppression. Complexity 5 is
// held to the same 5 %: the frame's time does not grow with the fallback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "base/clock.h"
#include "bench/bench_goal.h"
#include "client/audio/capture.h"

namespace {

namespace audio = voxharbor::audio;

// A voice-like test signal: a 140 Hz buzz with harmonics under a slow
// syllable envelope, plus a little noise.
std::vector<float> voice(std::size_t n) {
  std::vector<float> v(n);
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0, 0.003f);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 48000;
    double s = 0;
    for (int h = 1; h <= 8; ++h) s += std::sin(2 * std::numbers::pi * 140 * h * t) / h;
    const double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * t);
    v[i] = static_cast<float>(0.08 * env * s) + noise(rng);
  }
  return v;
}

void run(benchmark::State& state, bool ns, bool lowComplexity, const char* goal, double goalPct) {
  audio::Config cfg = audio::DefaultConfig();
  cfg.TransmitMode = std::string(audio::kTransmitContinuous);
  cfg.NoiseSuppression = ns;
  voxharbor::base::FakeClock clock;
  std::size_t packets = 0;
  audio::engineShared sh(audio::Callbacks{.OnFrame = [&](audio::Frame) { ++packets; },
                                          .OnSpeaker = {},
                                          .OnSelfTalking = {},
                                          .OnDeviceChange = {}},
                         &clock, audio::normalizeConfig(cfg).first);
  audio::capture cap(sh, {});
  cap.open();
  // The complexity is pinned: the encoder's cost as the transmitter sees
  // it is 100 % of real time (it falls to 5) or nothing (it stays at 10),
  // so that a loaded machine's slow frames do not switch it mid-run.
  cap.tx().costHook = [lowComplexity](double) { return lowComplexity ? 0.01 : 0.0; };
  const std::vector<float> sig = voice(48000 * 4);
  std::vector<double> us;
  us.reserve(1 << 20);
  std::size_t pos = 0;
  // Frames before the measurement, for the smoothed cost to move the
  // complexity where it is pinned.
  for (int i = 0; i < 100; ++i) {
    cap.onData(std::span<const float>(sig.data() + pos, 480));
    pos = (pos + 480) % sig.size();
    cap.drain();
  }
  for (auto _ : state) {
    std::span<const float> frame(sig.data() + pos, 480);
    pos = (pos + 480) % sig.size();
    const auto t0 = std::chrono::steady_clock::now();
    cap.onData(frame);
    cap.drain();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  const int complexity = cap.tx().complexity();
  state.counters["complexity"] = complexity;
  state.counters["packets"] = static_cast<double>(packets);
  cap.finish();
  // Frames that were not encoded, or encoded at another complexity than
  // the benchmark's name says, would measure something else.
  if (us.empty() || packets == 0) return state.SkipWithError("no frame was encoded");
  if (complexity != (lowComplexity ? 5 : 10)) {
    const std::string why = "the encoder ran at complexity " + std::to_string(complexity);
    return state.SkipWithError(why.c_str());
  }
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  voxharbor::bench::Goal(state, goal, us[us.size() / 2] / 10000 * 100, voxharbor::bench::AtMost(goalPct),
                         "% of real time");
}

void BM_CaptureFrame_Complexity10(benchmark::State& s) {
  run(s, true, false, "capture_frame_complexity10_p50_rt_pct", 5);
}
void BM_CaptureFrame_Complexity5(benchmark::State& s) {
  run(s, true, true, "capture_frame_complexity5_p50_rt_pct", 5);
}
void BM_CaptureFrame_NoNS(benchmark::State& s) { run(s, false, false, "capture_frame_no_ns_p50_rt_pct", 4.5); }

BENCHMARK(BM_CaptureFrame_Complexity10)->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(BM_CaptureFrame_Complexity5)->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(BM_CaptureFrame_NoNS)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
