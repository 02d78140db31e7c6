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

}  // namespace voxharbor::bench
