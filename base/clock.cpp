// The system clock with its one timer thread, and the fake clock for tests.
#include "base/clock.h"

#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"

namespace voxharbor::base {

int64_t Clock::UnixMilli() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(WallNow().time_since_epoch())
      .count();
}

namespace {

// runGuarded calls fn and keeps an escaping exception from ending the
// process; the failure is logged instead.
void runGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    DefaultLogger().Error("timer function failed", {{"err", e.what()}});
  } catch (...) {
    DefaultLogger().Error("timer function failed", {{"err", "unknown exception"}});
  }
}

// realClock keeps the scheduled callbacks in due order and runs them on
// one thread, started on first use. It is never destroyed: the thread may
// still wait when the process exits, which is harmless.
class realClock final : public Clock {
 public:
  MonoTime Now() const override { return std::chrono::steady_clock::now(); }
  WallTime WallNow() const override { return std::chrono::system_clock::now(); }

  TimerId ScheduleAt(MonoTime when, std::function<void()> fire) override {
    std::lock_guard lk(mu_);
    if (!started_) {
      // Throws std::system_error when no thread can be had; the next
      // ScheduleAt tries again.
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
    TimerId id = next_id_++;
    timers_.emplace(Key{when, id}, std::move(fire));
    due_.emplace(id, when);
    // Wake the thread only when it would sleep past the new callback.
    if (when < sleeping_until_) wake_.notify_one();
    return id;
  }

  bool Unschedule(TimerId id) override {
    std::function<void()> dropped;  // destroyed after the lock is released
    std::lock_guard lk(mu_);
    auto it = due_.find(id);
    if (it == due_.end()) return false;
    auto node = timers_.find(Key{it->second, id});
    dropped = std::move(node->second);
    timers_.erase(node);
    due_.erase(it);
    return true;
  }

  void Dispatch(std::function<void()> fn) override {
    try {
      std::thread([fn = std::move(fn)] { runGuarded(fn); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: run it here rather than lose it.
      runGuarded(fn);
    }
  }

 private:
  struct Key {
    MonoTime when;
    TimerId id;
    bool operator<(const Key& o) const { return when != o.when ? when < o.when : id < o.id; }
  };

  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (timers_.empty()) {
        sleeping_until_ = MonoTime::max();
        wake_.wait(lk);
        continue;
      }
      auto first = timers_.begin();
      MonoTime when = first->first.when;
      if (std::chrono::steady_clock::now() < when) {
        sleeping_until_ = when;
        wake_.wait_until(lk, when);
        continue;
      }
      sleeping_until_ = MonoTime::min();  // busy: it looks again before sleeping
      std::function<void()> fire = std::move(first->second);
      due_.erase(first->first.id);
      timers_.erase(first);
      lk.unlock();
      runGuarded(fire);
      fire = nullptr;
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  bool started_ = false;
  // When the thread wakes up next by itself; a callback due earlier must
  // wake it. min() while it is running callbacks.
  MonoTime sleeping_until_ = MonoTime::min();
  TimerId next_id_ = 1;
  std::map<Key, std::function<void()>> timers_;
  std::map<TimerId, MonoTime> due_;
};

// 2026-01-01T00:00:00Z.
constexpr std::chrono::seconds kFakeWallStart{1767225600};

}  // namespace

Clock& SystemClock() {
  static Clock* clock = new realClock();  // never destroyed, see realClock
  return *clock;
}

FakeClock::FakeClock() : FakeClock(WallTime(kFakeWallStart)) {}

FakeClock::FakeClock(WallTime wall_start)
    : mono_(MonoTime(std::chrono::hours(1000))), wall_(wall_start) {}

FakeClock::~FakeClock() = default;

MonoTime FakeClock::Now() const {
  std::lock_guard lk(mu_);
  return mono_;
}

WallTime FakeClock::WallNow() const {
  std::lock_guard lk(mu_);
  return wall_;
}

Clock::TimerId FakeClock::ScheduleAt(MonoTime when, std::function<void()> fire) {
  std::lock_guard lk(mu_);
  TimerId id = next_id_++;
  timers_.emplace(Key{when, id}, std::move(fire));
  due_.emplace(id, when);
  changed_.notify_all();
  return id;
}

bool FakeClock::Unschedule(TimerId id) {
  std::function<void()> dropped;  // destroyed after the lock is released
  std::lock_guard lk(mu_);
  auto it = due_.find(id);
  if (it == due_.end()) return false;
  auto node = timers_.find(Key{it->second, id});
  dropped = std::move(node->second);
  timers_.erase(node);
  due_.erase(it);
  changed_.notify_all();
  return true;
}

void FakeClock::Dispatch(std::function<void()> fn) { runGuarded(fn); }

void FakeClock::Advance(Duration d) {
  if (d < Duration::zero()) d = Duration::zero();
  std::lock_guard serial(advance_mu_);
  std::unique_lock lk(mu_);
  const MonoTime target = AddSaturated(mono_, d);
  for (;;) {
    auto first = timers_.begin();
    if (first == timers_.end() || first->first.when > target) break;
    if (first->first.when > mono_) {
      wall_ += first->first.when - mono_;
      mono_ = first->first.when;
    }
    std::function<void()> fire = std::move(first->second);
    due_.erase(first->first.id);
    timers_.erase(first);
    changed_.notify_all();
    lk.unlock();
    runGuarded(fire);
    fire = nullptr;
    lk.lock();
  }
  wall_ += target - mono_;
  mono_ = target;
}

void FakeClock::SetWall(WallTime t) {
  std::lock_guard lk(mu_);
  wall_ = t;
}

size_t FakeClock::PendingTimers() const {
  std::lock_guard lk(mu_);
  return timers_.size();
}

bool FakeClock::BlockUntilTimers(size_t n, Duration real_timeout) const {
  std::unique_lock lk(mu_);
  return changed_.wait_for(lk, real_timeout, [&] { return timers_.size() >= n; });
}

}  // namespace voxharbor::base
