// TaskGroup: the tracked task starter.
//
// Every background task of an object is started through its group; when
// the object shuts down it closes the group (nothing new starts) and waits
// a bounded time for the tasks that run:
//
//   base::TaskGroup tasks;
//   tasks.Go([this] { tickLoop(); });
//   ...
//   cancel();                        // loops watch the context and return
//   tasks.Close();
//   if (!tasks.WaitFor(3s)) log.Warn("shutdown: background work still busy ...");
//
// Each task is its own detached thread. The group's bookkeeping is shared
// with the tasks, so a task that outlives the group (or runs on while the
// process exits) finishes harmlessly and never blocks exit. An exception
// that escapes a task is caught and logged at error level as
// "background task failed" with "err"; the process goes on.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "base/clock.h"

namespace voxharbor::base {

class TaskGroup {
 public:
  TaskGroup();
  // The destructor closes the group and does not wait.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Go starts fn on a new thread and reports whether it started: false once
  // the group is closed, or when the system refused a thread (fn is then
  // not run). Thread-safe.
  bool Go(std::function<void()> fn);
  // Close makes every later Go do nothing; running tasks go on. Idempotent.
  void Close();
  bool IsClosed() const;
  // WaitFor waits at most `timeout` (real time) until no task runs;
  // true when none does. Tasks started during the wait count too.
  bool WaitFor(Duration timeout) const;
  // Wait waits without limit until no task runs.
  void Wait() const;
  // Running is the number of tasks that have started and not yet ended.
  size_t Running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace voxharbor::base
