// links: vh_hotkey vh_base
// Costs on the hotkey manager's polling task: one capture sample over the
// full capture set (taken every 10 ms while the user records a hotkey),
// cleaning a settings-sized bindings map (on every settings change) and
// naming a code for display.
// Goal of the capture sample: one capture step stays within the whole
// per-step budget of the idle manager (0.5 % of a core at one step every
// 5 ms, bench_hotkey_source): 25 us. Cleaning bindings (once per settings
// change) and naming codes (for display) are on no timed path: no goal.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_goal.h"
#include "client/hotkey/binding.h"
#include "client/hotkey/capture_state.h"
#include "client/hotkey/keys.h"

namespace {

namespace hotkey = voxharbor::hotkey;
namespace bench = voxharbor::bench;

void BM_CaptureFeed(benchmark::State& state) {
  hotkey::captureState cs = hotkey::newCaptureState(hotkey::platformKeymap().Codes());
  cs.feed();  // the first sample: nothing held
  cs.down[3] = true;
  cs.down[100] = true;
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    hotkey::feedResult r = cs.feed();
    benchmark::DoNotOptimize(r);
  }
  bench::Goal(state, "capture_feed_us", wall.SecondsPerIteration() * 1e6, bench::AtMost(25), "us");
}
BENCHMARK(BM_CaptureFeed);

void BM_NormalizeBindings(benchmark::State& state) {
  hotkey::Bindings m;
  for (const char* a : {"ptt", "mute", "deafen", "away", "screen_stop"}) {
    for (int i = 0; i < 4; i++) {
      m[a].push_back(hotkey::Binding{{0xE0, static_cast<hotkey::Code>(0x04 + i), 0}});
    }
  }
  for (int w = 0; w < 8; w++) m["whisper:" + std::to_string(w)] = {hotkey::Binding{{0xE2, 0x1E}}};
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    hotkey::Bindings out = hotkey::normalizeBindings(m);
    benchmark::DoNotOptimize(out);
  }
  bench::NoGoal("normalize_bindings_us", wall.SecondsPerIteration() * 1e6, "us");
}
BENCHMARK(BM_NormalizeBindings);

void BM_EnglishName(benchmark::State& state) {
  hotkey::Code c = 0;
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    std::string n = hotkey::englishName(c);
    benchmark::DoNotOptimize(n);
    c = static_cast<hotkey::Code>((c + 37) & 0x2FFF);
  }
  bench::NoGoal("english_name_ns", wall.SecondsPerIteration() * 1e9, "ns");
}
BENCHMARK(BM_EnglishName);

}  // namespace
