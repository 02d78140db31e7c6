// Clocks: where time-based code reads the time and arms its timers.
//
// Code that waits, times out or stamps times takes a `Clock&` (defaulting
// to `SystemClock()`), so tests drive it with a `FakeClock` instead of
// sleeping:
//
//   base::FakeClock clock;
//   auto timer = base::AfterFunc(clock, 5s, [&] { fired = true; });  // timer.h
//   clock.Advance(4s);   // nothing yet
//   clock.Advance(1s);   // fires `fn` here, on this thread
//
// Monotonic time (`MonoTime`) measures intervals and deadlines; wall time
// (`WallTime`) is for stamps shown to people or sent on the wire
// (`UnixMilli`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace voxharbor::base {

using Duration = std::chrono::nanoseconds;
using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// AddSaturated returns t + d held at MonoTime::min() / max() instead of
// overflowing, so that a duration meaning "for ever" (Duration::max())
// stays in the future.
inline MonoTime AddSaturated(MonoTime t, Duration d) {
  using D = MonoTime::duration;
  const D since = t.time_since_epoch();
  const D step = std::chrono::duration_cast<D>(d);
  if (step > D::zero() && since > D::max() - step) return MonoTime::max();
  if (step < D::zero() && since < D::min() - step) return MonoTime::min();
  return t + step;
}

// Clock is the source of time and the scheduler of timers. All methods are
// thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;

  // Now returns the monotonic time.
  virtual MonoTime Now() const = 0;
  // WallNow returns the wall-clock time.
  virtual WallTime WallNow() const = 0;
  // UnixMilli returns the wall-clock time in milliseconds since 1970.
  int64_t UnixMilli() const;

  // Low-level timer scheduling, used by timer.h, context.h and sync.h;
  // other code calls `AfterFunc` or makes a `Ticker` instead.
  //
  // ScheduleAt arranges for `fire` to be called once at or after `when`
  // (monotonic) and returns a non-zero id. `fire` must be short and must not
  // block: the system clock calls it on its one timer thread, a FakeClock
  // inside `Advance`. Callbacks due at the same time run in the order they
  // were scheduled.
  using TimerId = uint64_t;
  virtual TimerId ScheduleAt(MonoTime when, std::function<void()> fire) = 0;
  // Unschedule removes a scheduled callback that has not started yet and
  // reports whether it did. Unknown, fired or removed ids give false.
  virtual bool Unschedule(TimerId id) = 0;
  // Dispatch runs `fn` where a fired user callback (AfterFunc) should run:
  // the system clock starts a thread for it, so slow callbacks never hold up
  // other timers; a FakeClock runs it at once, on the calling thread.
  virtual void Dispatch(std::function<void()> fn) = 0;
};

// SystemClock returns the process-wide real clock (steady_clock and
// system_clock). It lives until the process ends and is never destroyed,
// so tasks left running at exit can still use it.
Clock& SystemClock();

// FakeClock is a clock for tests: time stands still until `Advance` or
// `Set`. Timers scheduled on it fire inside `Advance`, on the calling
// thread, in due order, with `Now()` equal to each one's due time while it
// runs. Callbacks may schedule further timers; those that fall due within
// the same `Advance` fire in it too. Callbacks must not call Advance.
//
//   base::FakeClock clock;
//   std::thread loop([&] { ticker_loop(clock); });
//   clock.BlockUntilTimers(1);   // the loop has armed its ticker
//   clock.Advance(5s);           // one tick
class FakeClock final : public Clock {
 public:
  // Starts at 2026-01-01T00:00:00Z (wall) and an arbitrary monotonic time.
  FakeClock();
  explicit FakeClock(WallTime wall_start);
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  MonoTime Now() const override;
  WallTime WallNow() const override;
  TimerId ScheduleAt(MonoTime when, std::function<void()> fire) override;
  bool Unschedule(TimerId id) override;
  void Dispatch(std::function<void()> fn) override;

  // Advance moves both clocks forward by d (>= 0) and fires every timer
  // that falls due. Advances from several threads are serialised.
  void Advance(Duration d);
  // SetWall changes the wall clock only (a clock jump); no timer fires.
  void SetWall(WallTime t);
  // PendingTimers returns how many callbacks are scheduled and not yet run.
  size_t PendingTimers() const;
  // BlockUntilTimers waits (in real time, at most `real_timeout`) until at
  // least n callbacks are scheduled; reports whether that happened. Tests
  // use it to know that another thread has armed its timer.
  bool BlockUntilTimers(size_t n, Duration real_timeout = std::chrono::seconds(10)) const;

 private:
  struct Key {
    MonoTime when;
    TimerId id;
    bool operator<(const Key& o) const { return when != o.when ? when < o.when : id < o.id; }
  };
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::mutex advance_mu_;  // serialises Advance
  MonoTime mono_;
  WallTime wall_;
  TimerId next_id_ = 1;
  std::map<Key, std::function<void()>> timers_;
  std::map<TimerId, MonoTime> due_;  // id -> due time, for Unschedule
};

}  // namespace voxharbor::base
