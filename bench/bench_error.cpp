// links: vh_base
// Cost of testing an error chain by identity, the check on every failure
// path. Failure paths are on no timed path: no goal.
#include <benchmark/benchmark.h>

#include "base/error.h"
#include "bench/bench_goal.h"

namespace {
const voxharbor::base::Error kTarget = voxharbor::base::NewError("target");

void BM_IsThroughWraps(benchmark::State& state) {
  voxharbor::base::Error e = kTarget;
  for (int i = 0; i < 8; ++i) e = voxharbor::base::Wrap("layer", e);
  const voxharbor::bench::LoopClock wall(state);
  for (auto _ : state) benchmark::DoNotOptimize(voxharbor::base::Is(e, kTarget));
  voxharbor::bench::NoGoal("is_through_8_wraps_ns", wall.SecondsPerIteration() * 1e9, "ns");
}
BENCHMARK(BM_IsThroughWraps);
}  // namespace
