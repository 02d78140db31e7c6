// The tracked task starter.
#include "base/task_group.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"

namespace voxharbor::base {

// State is shared by the group and its tasks, so a task that ends after
// the group is gone still finds it.
struct TaskGroup::State {
  mutable std::mutex mu;
  mutable std::condition_variable idle;
  bool closed = false;
  size_t running = 0;

  void done() {
    std::lock_guard lk(mu);
    // Wakes waiters only when the last task ends, as they all wait for a count of zero.
    if (--running == 0) idle.notify_all();
  }
};

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() { Close(); }

bool TaskGroup::Go(std::function<void()> fn) {
  {
    // Checking closed and counting the task under one lock means that no Go can add a task after
    // Close has returned.
    std::lock_guard lk(state_->mu);
    if (state_->closed) return false;
    state_->running++;
  }
  try {
    // The thread holds its own reference to the state, not to the group, which may be destroyed
    // first.
    std::thread([state = state_, fn = std::move(fn)]() mutable {
      try {
        fn();
      } catch (const std::exception& e) {
        DefaultLogger().Error("background task failed", {{"err", e.what()}});
      } catch (...) {
        DefaultLogger().Error("background task failed", {{"err", "unknown exception"}});
      }
      // What fn holds is released before the task counts as ended.
      fn = nullptr;
      state->done();
    }).detach();
  } catch (const std::system_error&) {
    // No thread started, so the count taken above is given back; otherwise Wait would never
    // return.
    state_->done();
    return false;
  }
  return true;
}

void TaskGroup::Close() {
  std::lock_guard lk(state_->mu);
  state_->closed = true;
}

bool TaskGroup::IsClosed() const {
  std::lock_guard lk(state_->mu);
  return state_->closed;
}

bool TaskGroup::WaitFor(Duration timeout) const {
  std::unique_lock lk(state_->mu);
  auto idle = [&] { return state_->running == 0; };
  if (timeout <= Duration::zero()) return idle();
  const MonoTime now = std::chrono::steady_clock::now();
  // Adding such a large timeout to now would overflow MonoTime, so the wait has no limit instead.
  if (timeout >= MonoTime::max() - now) {
    state_->idle.wait(lk, idle);
    return true;
  }
  // The predicate's value is returned, so a group that falls idle right at the deadline still
  // gives true.
  return state_->idle.wait_until(lk, now + timeout, idle);
}

void TaskGroup::Wait() const {
  std::unique_lock lk(state_->mu);
  state_->idle.wait(lk, [&] { return state_->running == 0; });
}

size_t TaskGroup::Running() const {
  std::lock_guard lk(state_->mu);
  return state_->running;
}

}  // namespace voxharbor::base
