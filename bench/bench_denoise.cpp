// links: vh_audio_denoise vh_base
// Cost of noise suppression of one 10 ms microphone frame, as the capture
// worker runs it for every frame while noise suppression is on. The
// "rt_pct" counter is the share of real time one frame costs. Goal: 0.5 %,
// the share an audio stage of the capture chain gets on one frame
// (bench_dsp's high-pass, AGC and limiter together).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "bench/bench_goal.h"
#include "client/audio/denoise/denoiser.h"

namespace {

namespace denoise = voxharbor::audio::denoise;

void BM_DenoiseProcess(benchmark::State& state) {
  auto d = denoise::New();
  // One second of a quiet voice-like tone in noise, processed in place.
  std::vector<float> sig(48000);
  unsigned seed = 1;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    sig[i] = 0.1f * std::sin(static_cast<float>(i) * 0.0196f) +
             0.01f * (static_cast<float>(seed >> 8) / (1 << 24) - 0.5f);
  }
  std::vector<float> frame(denoise::FrameSize);
  std::size_t at = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::copy_n(sig.begin() + static_cast<std::ptrdiff_t>(at), frame.size(), frame.begin());
    auto p = d->Process(frame, frame);
    benchmark::DoNotOptimize(p);
    at = (at + denoise::FrameSize) % sig.size();
  }
  const double perCall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["rt_pct"] = 100 * perCall / 0.010;  // of a 10 ms frame
  voxharbor::bench::Goal(state, "denoise_frame_rt_pct", 100 * perCall / 0.010, voxharbor::bench::AtMost(0.5),
                         "% of real time");
}
BENCHMARK(BM_DenoiseProcess);

}  // namespace
