/*
 * Starts threads through a task group, with a process-wide count of starts that are to fail first.
 */
#include "client/rtc/internal/task_start.h"

#include <atomic>

namespace voxharbor::rtc {

namespace {
std::atomic<int> gFailures{0};
}  // namespace

void FailTaskStartsForTest(int n) { gFailures.store(n); }

bool StartTask(base::TaskGroup& group, std::function<void()> fn) {
  for (int left = gFailures.load(); left > 0;) {
    // A failed exchange reloads left, so racing callers use up exactly n failures.
    if (gFailures.compare_exchange_weak(left, left - 1)) return false;
  }
  return group.Go(std::move(fn));
}

}  // namespace voxharbor::rtc
