#include "client/shell/call_runner.h"

namespace voxharbor::shell {

CallRunner::~CallRunner() {
  Close();
  // Running calls use this object; they are bounded by their operations.
  tasks_.Wait();
}

bool CallRunner::Submit(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  if (closed_ || waiting_.size() >= kMaxWaiting) return false;
  waiting_.push_back(std::move(fn));
  if (static_cast<int>(waiting_.size()) <= idle_) {
    cv_.notify_one();
    return true;
  }
  if (tasks_alive_ >= kMaxRunning) return true;  // taken by the next free task
  ++tasks_alive_;
  lock.unlock();
  if (!tasks_.Go([this] { worker(); })) {
    std::lock_guard relock(mu_);
    --tasks_alive_;
    // Nobody else may come for it: a closed runner, or no thread to be had.
    if (tasks_alive_ == 0) {
      waiting_.clear();
      return false;
    }
  }
  return true;
}

void CallRunner::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (waiting_.empty() && !closed_) {
      ++idle_;
      cv_.wait_for(lock, kIdleLinger, [&] { return !waiting_.empty() || closed_; });
      --idle_;
    }
    if (waiting_.empty() || closed_) {
      --tasks_alive_;
      return;
    }
    std::function<void()> fn = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    lock.unlock();
    fn();
    fn = nullptr;  // what the call holds goes before it counts as done
    lock.lock();
    --running_;
  }
}

void CallRunner::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  waiting_.clear();
  tasks_.Close();
  cv_.notify_all();
}

int CallRunner::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace voxharbor::shell
