// CallRunner: runs the page's operations on tracked tasks, at most 64 at
// once and never on the GTK main thread; further calls wait in order.
//
//   CallRunner runner;
//   runner.Submit([=] { answer(service.Call(op, args)); });
//
// The tasks stay for a while after their call and take the next one, so
// a page calling in quick succession does not pay for a new thread each
// time.
#pragma once

#include <chrono>
#include <condition_variable>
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
  // kIdleLinger: how long a task without a call waits for the next one.
  static constexpr std::chrono::seconds kIdleLinger{10};

  CallRunner() = default;
  ~CallRunner();

  // Submit runs fn on a task; false when the waiting list is full or the
  // runner is closed (fn is then not run).
  bool Submit(std::function<void()> fn);
  // Close stops new calls and drops waiting ones; running ones finish.
  void Close();
  // Running: the calls being carried out now.
  int Running() const;

 private:
  void worker();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> waiting_;
  int tasks_alive_ = 0;  // tasks started and not ended
  int idle_ = 0;         // of them, waiting for a call
  int running_ = 0;      // calls being carried out
  bool closed_ = false;
  base::TaskGroup tasks_;
};

}  // namespace voxharbor::shell
