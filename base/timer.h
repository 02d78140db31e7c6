// Timers: run a function once after a delay (`AfterFunc`), tick at a
// period (`Ticker`), and sleep in a cancellable way (`SleepFor`).
//
//   base::Timer save = base::AfterFunc(400ms, [this] { saveNow(); });
//   ...
//   if (save.Stop()) saves_pending--;   // stopped before it fired: fn never runs
//
//   base::Ticker tick(5s);
//   while (!tick.Wait(ctx)) ping();     // Wait gives ctx's error when it ends
//
// Every call takes an optional `Clock&`; with a FakeClock the timer fires
// inside FakeClock::Advance, so tests never sleep. On the system clock one
// shared timer thread keeps time and each fired AfterFunc function runs on
// a thread of its own, so a slow function never delays other timers. A
// FakeClock must outlive the timers and tickers made on it.
#pragma once

#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/error.h"
#include "base/sync.h"

namespace voxharbor::base {

// Timer is a handle to a one-shot timer made by AfterFunc; copies share the
// timer. A default-constructed Timer is no timer (`!timer`). Dropping the
// last handle does not stop the timer. Thread-safe.
class Timer {
 public:
  Timer() = default;
  explicit operator bool() const { return state_ != nullptr; }

  // Stop prevents the function from running and reports whether it did:
  // true when the timer was armed and is now stopped (the function will not
  // run for this arming); false when it had already fired (the function
  // runs or ran) or was stopped before. Exactly one of "a Stop returned
  // true" and "fn started" happens for each arming. A no-timer gives false.
  bool Stop();
  // Reset re-arms the timer to fire `d` from now, cancelling a pending
  // firing; true when the timer was armed (pending) before. A function of an
  // earlier arming that already fired may still be running. A no-timer
  // gives false and does nothing.
  bool Reset(Duration d);

  struct State;  // internal

 private:
  friend Timer AfterFunc(Clock&, Duration, std::function<void()>);
  friend Timer AfterFuncAt(Clock&, MonoTime, std::function<void()>);
  explicit Timer(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// AfterFunc runs fn once, `d` from now (at once for d <= 0, still on the
// timer's thread), unless stopped first.
Timer AfterFunc(Duration d, std::function<void()> fn);
Timer AfterFunc(Clock& clock, Duration d, std::function<void()> fn);
// AfterFuncAt runs fn once at `when` on clock's monotonic time. A wait
// computed from an earlier reading of the clock arms at the time it meant,
// however late it is armed (a past `when` is due at once: on a FakeClock,
// at the next Advance).
Timer AfterFuncAt(Clock& clock, MonoTime when, std::function<void()> fn);

// Ticker ticks every `period` into a one-slot Kick: ticks that find the
// slot set are dropped, so a slow reader sees one pending tick, not a
// backlog. The first tick is one period after construction or Reset.
// Destroying the ticker stops it. Thread-safe.
class Ticker {
 public:
  // REQUIRES: period > 0.
  explicit Ticker(Duration period, Clock& clock = SystemClock());
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Ticks is the slot to Select on; Take it after it is ready.
  Kick& Ticks();
  // Wait waits for the next tick and takes it: null error; ctx's error when
  // ctx ends first (a pending tick wins).
  Error Wait(const ContextPtr& ctx);
  // Stop ends ticking; no tick is delivered after it returns (one already
  // in the slot stays there). Idempotent.
  void Stop();
  // Reset stops the ticker and starts it again with a new period.
  // REQUIRES: period > 0.
  void Reset(Duration period);

  struct State;  // internal

 private:
  std::shared_ptr<State> state_;
};

// SleepFor waits `d` on `clock`, or until ctx ends: null error when the
// time passed, ctx's error otherwise. A null ctx waits the full time.
Error SleepFor(const ContextPtr& ctx, Duration d, Clock& clock = SystemClock());

}  // namespace voxharbor::base
