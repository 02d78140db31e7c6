// CallRunner: runs the page's operations on tracked tasks, at most 64 at
// once and never on the GTK main thread; further calls wait in order.
//
//   CallRunner runner;
//   runner.Submit([=] { answer(service.Call(op, args)); });
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "base/task_group.h"

namespace voxharbor::shell {

class CallRunner {
 public:
  static constexpr int kMaxRunning = 64;
  // kMaxWaiting bounds the calls waiting for a free task; a page that
  // floods the bridge gets errors rather than unbounded memory.
  static constexpr size_t kMaxWaiting = 4096;

  CallRunner() = default;
  ~CallRunner();

  // Submit runs fn on a task; false when the waiting list is full or the
  // runner is closed (fn is then not run).
  bool Submit(std::function<void()> fn);
  // Close stops new calls; running ones finish.
  void Close();
  int Running() const;

 private:
  void loop(std::function<void()> first);

  mutable std::mutex mu_;
  std::deque<std::function<void()>> waiting_;
  int running_ = 0;
  bool closed_ = false;
  base::TaskGroup tasks_;
};

}  // namespace voxharbor::shell
