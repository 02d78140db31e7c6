// links: vh_audio vh_audio_opus vh_audio_denoise vh_audio_ring vh_audio_rtprio vh_base
// Cost of the capture chain plus Opus encoding per 10 ms frame (one
// capture callback of 480 samples and the worker's drain), in continuous
// transmission of speech-like audio: at complexity 10, at complexity 5 and
// with noise suppression off. "p50_us" and "p99_us" are per-frame
// percentiles over the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "base/clock.h"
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

void run(benchmark::State& state, bool ns, bool lowComplexity) {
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
  if (lowComplexity) cap.tx().costHook = [](double) { return 0.01; };  // looks like 100 % of real time
  const std::vector<float> sig = voice(48000 * 4);
  std::vector<double> us;
  us.reserve(1 << 20);
  std::size_t pos = 0;
  for (auto _ : state) {
    std::span<const float> frame(sig.data() + pos, 480);
    pos = (pos + 480) % sig.size();
    const auto t0 = std::chrono::steady_clock::now();
    cap.onData(frame);
    cap.drain();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
  }
  state.counters["complexity"] = cap.tx().complexity();
  benchmark::DoNotOptimize(packets);
  cap.finish();
}

void BM_CaptureFrame_Complexity10(benchmark::State& s) { run(s, true, false); }
void BM_CaptureFrame_Complexity5(benchmark::State& s) { run(s, true, true); }
void BM_CaptureFrame_NoNS(benchmark::State& s) { run(s, false, false); }

BENCHMARK(BM_CaptureFrame_Complexity10)->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(BM_CaptureFrame_Complexity5)->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(BM_CaptureFrame_NoNS)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
