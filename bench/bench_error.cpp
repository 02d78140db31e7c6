// links: vh_base
// Cost of testing an error chain by identity, the check on every failure path.
#include <benchmark/benchmark.h>

#include "base/error.h"

namespace {
const voxharbor::base::Error kTarget = voxharbor::base::NewError("target");

void BM_IsThroughWraps(benchmark::State& state) {
  voxharbor::base::Error e = kTarget;
  for (int i = 0; i < 8; ++i) e = voxharbor::base::Wrap("layer", e);
  for (auto _ : state) benchmark::DoNotOptimize(voxharbor::base::Is(e, kTarget));
}
BENCHMARK(BM_IsThroughWraps);
}  // namespace
