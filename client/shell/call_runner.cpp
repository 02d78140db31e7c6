#include "client/shell/call_runner.h"

namespace voxharbor::shell {

CallRunner::~CallRunner() {
  Close();
  // Running calls use this object; they are bounded by their operations.
  tasks_.Wait();
}

bool CallRunner::Submit(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  if (closed_) return false;
  if (running_ >= kMaxRunning) {
    if (waiting_.size() >= kMaxWaiting) return false;
    waiting_.push_back(std::move(fn));
    return true;
  }
  ++running_;
  lock.unlock();
  if (!tasks_.Go([this, f = std::move(fn)]() mutable { loop(std::move(f)); })) {
    std::lock_guard relock(mu_);
    --running_;
    return false;
  }
  return true;
}

void CallRunner::loop(std::function<void()> fn) {
  for (;;) {
    fn();
    std::lock_guard lock(mu_);
    if (waiting_.empty()) {
      --running_;
      return;
    }
    fn = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

void CallRunner::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  waiting_.clear();
  tasks_.Close();
}

int CallRunner::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace voxharbor::shell
