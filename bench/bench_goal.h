// The goal a benchmark's figure is held against, printed beside it:
//
//   bench::Goal(state, "snapshot_ms", ms, bench::AtMost(12), "ms");
//   // -> "goal snapshot_ms 10.4 ms (goal <= 12 ms): met"
//
// A missed goal is reported, never a failed run: timed figures on a loaded
// machine are read by a person, beside the load they were taken under. The
// verdict is also a counter ("snapshot_ms_met" 1 or 0) so that the
// benchmark's JSON output carries it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace voxharbor::bench {

struct Bound {
  double value;
  bool atLeast;  // the figure must reach value (a rate); else stay under it
};
inline Bound AtMost(double v) { return {v, false}; }
inline Bound AtLeast(double v) { return {v, true}; }

inline bool GoalMet(double figure, Bound b) {
  if (!std::isfinite(figure)) return false;
  return b.atLeast ? figure >= b.value : figure <= b.value;
}

inline bool Goal(benchmark::State& state, const std::string& name, double figure, Bound b,
                 const char* unit) {
  const bool met = GoalMet(figure, b);
  std::printf("goal %s %.3g %s (goal %s %g %s): %s\n", name.c_str(), figure, unit,
              b.atLeast ? ">=" : "<=", b.value, unit, met ? "met" : "missed");
  std::fflush(stdout);
  state.counters[name + "_met"] = met ? 1 : 0;
  return met;
}

// Goal of a figure measured outside a benchmark's own timing (a count).
inline bool GoalNote(const std::string& name, double figure, Bound b, const char* unit) {
  const bool met = GoalMet(figure, b);
  std::printf("goal %s %.3g %s (goal %s %g %s): %s\n", name.c_str(), figure, unit,
              b.atLeast ? ">=" : "<=", b.value, unit, met ? "met" : "missed");
  std::fflush(stdout);
  return met;
}

// A figure that has no goal to be held against, printed as plainly as the
// others so that a reader does not take its silence for a verdict:
//   bench::NoGoal("is_through_8_wraps_ns", ns, "ns");
//   // -> "goal is_through_8_wraps_ns 41.2 ns (no goal)"
inline void NoGoal(const std::string& name, double figure, const char* unit) {
  std::printf("goal %s %.3g %s (no goal)\n", name.c_str(), figure, unit);
  std::fflush(stdout);
}

// LoopClock: the wall clock around a benchmark's loop, made just before it.
// The framework's own time per iteration is CPU time for most benchmarks;
// goals are held against the wall clock, what a user waits for.
class LoopClock {
 public:
  explicit LoopClock(const benchmark::State& state)
      : state_(state), start_(std::chrono::steady_clock::now()) {}
  double SecondsPerIteration() const {
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return secs / static_cast<double>(std::max<benchmark::IterationCount>(state_.iterations(), 1));
  }

 private:
  const benchmark::State& state_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace voxharbor::bench
