// links: vh_audio vh_base
// Cost of the capture chain's signal blocks on one 10 ms frame (480 mono
// samples at 48 kHz). "rt_pct" is the share of the frame's real time that
// one call takes, measured on the wall clock around the loop: the
// high-pass + AGC + limiter chain must stay under 0.5 %; each block alone
// and the sounds are parts of a path with its own goal: no goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "bench/bench_goal.h"
#include "client/audio/agc.h"
#include "client/audio/biquad.h"
#include "client/audio/crossfader.h"
#include "client/audio/fx_mixer.h"
#include "client/audio/limiter.h"
#include "client/audio/sounds.h"

namespace {

using namespace voxharbor::audio;

constexpr size_t kFrame = 480;

// frameTimer reports the per-call time as a percentage of 10 ms when it
// goes out of scope after the benchmark loop, with its goal when it has one
// (a negative goalPct: none).
class frameTimer {
 public:
  explicit frameTimer(benchmark::State& state, const char* name, double goalPct = -1)
      : state_(state), goal_(name), goalPct_(goalPct), start_(std::chrono::steady_clock::now()) {}
  ~frameTimer() {
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double iters = static_cast<double>(std::max<benchmark::IterationCount>(state_.iterations(), 1));
    state_.counters["rt_pct"] = secs / iters / 0.010 * 100;
    if (goalPct_ >= 0) {
      voxharbor::bench::Goal(state_, goal_, secs / iters / 0.010 * 100, voxharbor::bench::AtMost(goalPct_),
                             "% of real time");
    } else {
      voxharbor::bench::NoGoal(goal_, secs / iters / 0.010 * 100, "% of real time");
    }
  }

 private:
  benchmark::State& state_;
  const char* goal_;
  double goalPct_;
  std::chrono::steady_clock::time_point start_;
};

// voiceLike is a 200 Hz tone with harmonics at about -26 dBFS, refreshed
// into the work buffer before every call so the blocks see real signal.
std::vector<float> voiceLike() {
  std::vector<float> v(kFrame);
  for (size_t i = 0; i < kFrame; ++i) {
    const double t = static_cast<double>(i) / 48000;
    v[i] = static_cast<float>(0.05 * std::sin(2 * std::numbers::pi * 200 * t) +
                              0.02 * std::sin(2 * std::numbers::pi * 600 * t));
  }
  return v;
}

void BM_HighPass(benchmark::State& state) {
  const std::vector<float> src = voiceLike();
  std::vector<float> buf(kFrame);
  biquad hp = highPass(80, 0.7071);
  const frameTimer timer(state, "high_pass_rt_pct");
  for (auto _ : state) {
    hp.process(src, buf);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_HighPass);

void BM_AGC(benchmark::State& state) {
  const std::vector<float> src = voiceLike();
  std::vector<float> buf(kFrame);
  agc gc;
  const frameTimer timer(state, "agc_rt_pct");
  for (auto _ : state) {
    std::copy(src.begin(), src.end(), buf.begin());
    gc.process(buf, true);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_AGC);

void BM_Limiter(benchmark::State& state) {
  std::vector<float> src = voiceLike();
  for (float& x : src) x *= 30;  // drive it into limiting
  std::vector<float> buf(kFrame);
  limiter lim = newLimiter(-1, 0.08);
  const frameTimer timer(state, "limiter_rt_pct");
  for (auto _ : state) {
    std::copy(src.begin(), src.end(), buf.begin());
    lim.processMono(buf);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_Limiter);

void BM_Crossfade(benchmark::State& state) {
  const std::vector<float> a = voiceLike();
  std::vector<float> b = voiceLike(), out(kFrame);
  crossfader x;
  bool on = false;
  const frameTimer timer(state, "crossfade_rt_pct");
  for (auto _ : state) {
    on = !on;  // a switch every frame, the costlier path
    x.mix(a, b, on, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Crossfade);

// The chain as the capture worker runs it with every stage on.
void BM_CaptureChain(benchmark::State& state) {
  const std::vector<float> src = voiceLike();
  std::vector<float> buf(kFrame), dry(kFrame);
  biquad hp = highPass(80, 0.7071);
  crossfader hpFade;
  agc gc;
  limiter lim = newLimiter(-1, 0.08);
  const frameTimer timer(state, "capture_chain_rt_pct", 0.5);
  for (auto _ : state) {
    std::copy(src.begin(), src.end(), dry.begin());
    hp.process(dry, buf);
    hpFade.mix(dry, buf, true, buf);
    gc.process(buf, true);
    lim.processMono(buf);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_CaptureChain);

// Four sounds overlaid into a 10 ms stereo block.
void BM_SoundMixer(benchmark::State& state) {
  const SoundBank& bank = soundBank();
  std::vector<float> out(2 * kFrame);
  fxMixer fx;
  const frameTimer timer(state, "sound_mixer_rt_pct");
  for (auto _ : state) {
    if (!fx.active()) {
      for (int i = 0; i < 4; ++i) fx.start(bank[static_cast<size_t>(i)]);
    }
    fx.mix(out, kFrame, 0.5f);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SoundMixer);

void BM_RenderBank(benchmark::State& state) {
  // Rendering once per process: what the first Start pays, outside the
  // audio callbacks.
  const voxharbor::bench::LoopClock wall(state);
  for (auto _ : state) {
    std::vector<tone> t = {{0, 0.16, 523.25, 523.25, 0.8, 0.12, 0, 0.22, 0.06, 0.02},
                           {0.09, 0.24, 783.99, 783.99, 1, 0.14, 0, 0.22, 0.06, 0.02}};
    benchmark::DoNotOptimize(synth(t, 0.35));
  }
  voxharbor::bench::NoGoal("render_two_tones_ms", wall.SecondsPerIteration() * 1e3, "ms");
}
BENCHMARK(BM_RenderBank)->Unit(benchmark::kMillisecond);

}  // namespace
