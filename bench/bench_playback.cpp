// links: vh_audio vh_audio_opus vh_audio_ring vh_base
// Cost of one playback pull (the whole receive side: packets handed to the
// jitter buffers, decoding, mixing, sounds, limiter) with 1, 8 and 64
// talking speakers sending 20 ms packets with in-band FEC. "spread": the
// speakers' packets fall due evenly across the 20 ms; "aligned": all
// packets fall due in the same callback, the worst case for the longest
// pull. Arguments: speakers, callback frames (480 = 10 ms, 128), aligned.
// The time is per pull; "p99_us" and "max_us" are per-pull figures.
// Goal: p99 within the callback's period; a pull that runs longer than
// the period makes the device run dry.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/bench_goal.h"
#include "client/audio/rx_test_util.h"

namespace {

namespace audio = voxharbor::audio;

void BM_Pull(benchmark::State& state) {
  const int speakers = static_cast<int>(state.range(0));
  const int period = static_cast<int>(state.range(1));
  const bool aligned = state.range(2) != 0;
  audio::testing::Rx t;
  const auto pkts = audio::testing::tonePackets(200, 960, 0.05);
  std::vector<std::int64_t> due(static_cast<std::size_t>(speakers));
  std::vector<std::uint16_t> seq(static_cast<std::size_t>(speakers));
  for (int i = 0; i < speakers; ++i) due[static_cast<std::size_t>(i)] = aligned ? 0 : i * 960 / speakers;
  std::vector<float> out(static_cast<std::size_t>(2 * period));
  std::vector<double> us;
  us.reserve(1 << 20);
  std::int64_t now = 0;  // frames
  auto step = [&](bool measure) {
    for (int i = 0; i < speakers; ++i) {
      auto& d = due[static_cast<std::size_t>(i)];
      while (d < now + period) {
        auto& s = seq[static_cast<std::size_t>(i)];
        t.push(static_cast<std::uint32_t>(i + 1), s, pkts[s % pkts.size()], s == 0);
        ++s;
        d += 960;
      }
    }
    t.clock.Advance(std::chrono::nanoseconds(static_cast<std::int64_t>(period) * 1'000'000'000 / 48000));
    const auto t0 = std::chrono::steady_clock::now();
    t.play.pull(out);
    const double d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    now += period;
    if (measure) us.push_back(d * 1e6);
    return d;
  };
  for (int i = 0; i < 200; ++i) step(false);  // every speaker playing at its target
  for (auto _ : state) state.SetIterationTime(step(true));
  std::sort(us.begin(), us.end());
  const double periodUs = period * 1e6 / 48000;
  state.counters["period_us"] = periodUs;
  if (us.empty()) return;
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["max_us"] = us.back();
  voxharbor::bench::Goal(state,
                         "pull_" + std::to_string(speakers) + "_speakers_" + std::to_string(period) + "_frames_" +
                             (aligned ? "aligned" : "spread") + "_p99_us",
                         us[us.size() * 99 / 100], voxharbor::bench::AtMost(periodUs), "us");
}

BENCHMARK(BM_Pull)
    ->ArgNames({"speakers", "frames", "aligned"})
    ->Args({1, 480, 0})
    ->Args({8, 480, 0})
    ->Args({64, 480, 0})
    ->Args({64, 480, 1})
    ->Args({64, 128, 0})
    ->Args({64, 128, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2);

}  // namespace
