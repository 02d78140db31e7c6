/*
 * Exercises one-shot timers, tickers and cancellable sleeps, mostly on a FakeClock that the test
 * moves by hand to just before and then exactly onto a due time. Functions fire inside Advance on
 * the test's own thread there, so plain ints and bools captured by reference need no lock. Where a
 * call blocks, it runs on a second thread, and BlockUntilTimers must return before the test
 * advances or cancels. The system clock cases use real threads and wait on signals or a condition
 * variable with a 10 s limit.
 */
#include "base/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"

namespace voxharbor::base {
namespace {

using namespace std::chrono_literals;

TEST(Timer, FiresOnceAtItsTime) {
  FakeClock clock;
  const MonoTime t0 = clock.Now();
  int runs = 0;
  MonoTime at{};
  Timer t = AfterFunc(clock, 400ms, [&] {
    runs++;
    at = clock.Now();
  });
  ASSERT_TRUE(t);
  clock.Advance(399ms);
  EXPECT_EQ(runs, 0);
  clock.Advance(1ms);
  EXPECT_EQ(runs, 1);
  // Read inside the function, so it shows the clock already stands at the due time while the
  // function runs.
  EXPECT_EQ(at - t0, 400ms);
  clock.Advance(1h);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(t.Stop()) << "already fired";
}

TEST(Timer, StopAndResetTable) {
  struct Case {
    std::string name;
    std::vector<std::string> steps;  // "advance:<ms>", "stop", "reset:<ms>"
    // Advance steps add no entry: "stop before firing" has three steps and one result.
    std::vector<bool> want_results;  // result of each stop/reset, in order
    int want_runs;
  };
  // In "reset while armed postpones" the reset at 90 ms moves the due time from 100 to 190 ms; the
  // advances then reach 180 and 190. A firing left over from the first arming would make two runs
  // instead of one.
  const std::vector<Case> cases = {
      {"stop before firing", {"advance:50", "stop", "advance:1000"}, {true}, 0},
      {"stop twice", {"stop", "stop", "advance:1000"}, {true, false}, 0},
      {"stop after firing", {"advance:100", "stop"}, {false}, 1},
      {"reset while armed postpones", {"advance:90", "reset:100", "advance:90", "advance:10"},
       {true}, 1},
      {"reset after firing re-arms", {"advance:100", "reset:50", "advance:50"}, {false}, 2},
      {"reset after stop re-arms", {"stop", "reset:10", "advance:10"}, {true, false}, 1},
      {"stop after reset", {"reset:10", "stop", "advance:100"}, {true, true}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    int runs = 0;
    Timer t = AfterFunc(clock, 100ms, [&] { runs++; });
    std::vector<bool> results;
    for (const std::string& step : c.steps) {
      if (step == "stop") {
        results.push_back(t.Stop());
      } else if (step.rfind("reset:", 0) == 0) {
        results.push_back(t.Reset(std::chrono::milliseconds(std::stoi(step.substr(6)))));
      } else {
        // Any other step is taken as an advance, so a new kind of step needs its own branch above.
        // The 8 is the length of "advance:".
        clock.Advance(std::chrono::milliseconds(std::stoi(step.substr(8))));
      }
    }
    EXPECT_EQ(results, c.want_results);
    EXPECT_EQ(runs, c.want_runs);
  }
}

// A deadline taken from an earlier reading of the clock keeps its time
// when the clock moved before the timer was armed; a relative delay armed
// then would have moved with it.
TEST(Timer, AtFiresAtTheTimeMeantHoweverLateItIsArmed) {
  FakeClock clock;
  const MonoTime due = clock.Now() + 540s;
  clock.Advance(539s);  // the arming thread ran late
  int runs = 0;
  Timer t = AfterFuncAt(clock, due, [&] { runs++; });
  // The clock stands at 539 s, so one second is left. A 540 s delay armed here would be due at
  // 1079 s instead.
  clock.Advance(999ms);
  EXPECT_EQ(runs, 0);
  clock.Advance(1ms);
  EXPECT_EQ(runs, 1);
  // Already past when armed: due at the next Advance, and Stop still works.
  bool late = false;
  Timer past = AfterFuncAt(clock, due, [&] { late = true; });
  EXPECT_TRUE(past.Stop());
  clock.Advance(1s);
  EXPECT_FALSE(late);
  Timer past2 = AfterFuncAt(clock, due, [&] { late = true; });
  // Moves no time, yet still fires what is already due.
  clock.Advance(0s);
  EXPECT_TRUE(late);
}

TEST(Timer, ZeroDelayFiresOnNextAdvance) {
  FakeClock clock;
  bool ran = false;
  Timer t = AfterFunc(clock, 0s, [&] { ran = true; });
  EXPECT_FALSE(ran);
  clock.Advance(0s);
  EXPECT_TRUE(ran);
}

TEST(Timer, NoTimer) {
  Timer t;
  EXPECT_FALSE(t);
  EXPECT_FALSE(t.Stop());
  EXPECT_FALSE(t.Reset(1s));
}

TEST(Timer, DroppingTheHandleKeepsItRunning) {
  FakeClock clock;
  bool ran = false;
  { AfterFunc(clock, 1s, [&] { ran = true; }); }
  // The temporary handle died at the end of its statement, so the pending timer alone has to keep
  // the function alive.
  clock.Advance(1s);
  EXPECT_TRUE(ran);
}

TEST(Timer, StopReleasesTheFunction) {
  FakeClock clock;
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> weak = held;
  // The move makes the function the sole owner of the int, so `weak` expires exactly when the last
  // copy of the function is destroyed.
  Timer t = AfterFunc(clock, 1h, [held = std::move(held)] { (void)held; });
  EXPECT_TRUE(t.Stop());
  EXPECT_EQ(clock.PendingTimers(), 0u);
  t = Timer();
  EXPECT_TRUE(weak.expired());
}

TEST(Timer, SystemClockFiresOnItsOwnThread) {
  Signal ran;
  std::thread::id where;
  Timer t = AfterFunc(1ms, [&] {
    where = std::this_thread::get_id();
    // Closing comes last, so the test thread reads `where` only after it was written.
    ran.Close();
  });
  ASSERT_TRUE(ran.WaitFor(10s));
  EXPECT_NE(where, std::this_thread::get_id());
  EXPECT_FALSE(t.Stop());
}

TEST(Timer, SlowFunctionDoesNotDelayOtherTimers) {
  // Shared: the slow function may still be leaving Wait when the test ends.
  auto release = std::make_shared<Signal>();
  auto second = std::make_shared<Signal>();
  Timer slow = AfterFunc(0s, [release] { release->Wait(); });
  // Due while the first function is still blocked; if both shared a thread, this one could not run
  // before `release` closes and the wait below would time out.
  Timer fast = AfterFunc(1ms, [second] { second->Close(); });
  EXPECT_TRUE(second->WaitFor(10s));
  release->Close();
}

TEST(Timer, StopRacesFiringExactlyOnce) {
  // For each timer exactly one of "Stop returned true" and "fn ran"
  // happens, with Stop racing the system clock's timer thread.
  constexpr int kTimers = 300;
  // Atomic because each flag is set on a timer's thread without the lock; `stopped` is touched by
  // the test thread alone.
  std::vector<std::atomic<bool>> ran(kTimers);
  std::vector<bool> stopped(kTimers);
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
  std::vector<Timer> timers;
  for (int i = 0; i < kTimers; i++) {
    // Delays cycle through 0 to 49 µs, so firings can overlap both the arming loop and the Stop
    // loop.
    timers.push_back(AfterFunc(std::chrono::microseconds(i % 50), [&, i] {
      ran[i] = true;
      std::lock_guard lk(mu);
      runs++;
      // Notifying under the lock keeps `cv` alive: the waiter needs `mu` to see the last run and
      // end the test.
      cv.notify_all();
    }));
  }
  int stops = 0;
  for (int i = 0; i < kTimers; i++) {
    stopped[i] = timers[i].Stop();
    stops += stopped[i] ? 1 : 0;
  }
  {
    std::unique_lock lk(mu);
    // With 120 successful stops this waits for 180 runs. Each function sets its flag before it
    // counts itself, so the flags are complete afterwards.
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return runs == kTimers - stops; }));
  }
  for (int i = 0; i < kTimers; i++) {
    // Equal values mean a broken promise: both true is a stopped timer that ran, both false a
    // timer that was lost.
    EXPECT_NE(ran[i].load(), stopped[i]) << "timer " << i;
  }
}

// ---- Ticker ----

TEST(Ticker, TicksEveryPeriodAndCoalesces) {
  FakeClock clock;
  Ticker tk(5s, clock);
  EXPECT_FALSE(tk.Ticks().Pending());
  clock.Advance(4999ms);
  EXPECT_FALSE(tk.Ticks().Pending());
  clock.Advance(1ms);
  EXPECT_TRUE(tk.Ticks().Take());
  clock.Advance(20s);  // four ticks, one pending
  EXPECT_TRUE(tk.Ticks().Take());
  EXPECT_FALSE(tk.Ticks().Take());
  // The clock stands at 25 s, itself a tick time, so the next tick is due at 30 s even though
  // three were dropped.
  clock.Advance(5s);  // keeps its phase
  EXPECT_TRUE(tk.Ticks().Take());
}

TEST(Ticker, StopAndReset) {
  FakeClock clock;
  Ticker tk(1s, clock);
  tk.Stop();
  tk.Stop();
  EXPECT_EQ(clock.PendingTimers(), 0u);
  clock.Advance(10s);
  EXPECT_FALSE(tk.Ticks().Pending());
  tk.Reset(2s);
  // Reset at 10 s puts the first tick at 12 s; the old 1 s period would show here, at 11 s.
  clock.Advance(1s);
  EXPECT_FALSE(tk.Ticks().Pending());
  clock.Advance(1s);
  EXPECT_TRUE(tk.Ticks().Take());
}

TEST(Ticker, DestroyedTickerLeavesNoTimer) {
  FakeClock clock;
  { Ticker tk(1s, clock); }
  EXPECT_EQ(clock.PendingTimers(), 0u);
  clock.Advance(5s);
}

TEST(Ticker, LoopOnAnotherThread) {
  // A ping-style loop: counts ticks until its context ends.
  FakeClock clock;
  auto [ctx, cancel] = WithCancel(Background());
  // Hands each counted tick back to the test; advancing again before the loop took the last one
  // could merge two ticks in the slot.
  Kick ticked;
  std::atomic<int> ticks{0};
  std::thread loop([&, ctx = ctx] {
    Ticker tk(5s, clock);
    while (!tk.Wait(ctx)) {
      ticks++;
      ticked.Notify();
    }
  });
  // The ticker is made on the loop's thread, and its first period starts then; advancing earlier
  // would leave the tick still 5 s away.
  ASSERT_TRUE(clock.BlockUntilTimers(1));
  for (int i = 1; i <= 3; i++) {
    clock.Advance(5s);
    ASSERT_TRUE(ticked.WaitFor(10s));
    EXPECT_EQ(ticks, i);
  }
  cancel();
  loop.join();
}

// ---- SleepFor ----

TEST(SleepFor, Outcomes) {
  {
    FakeClock clock;
    // Starts as an error so that the null checked below must have come from SleepFor.
    Error err = Error(NewError("not set"));
    std::thread t([&] { err = SleepFor(Background(), 100ms, clock); });
    ASSERT_TRUE(clock.BlockUntilTimers(1));
    clock.Advance(100ms);
    t.join();
    EXPECT_FALSE(err);
    EXPECT_EQ(clock.PendingTimers(), 0u);
  }
  {
    FakeClock clock;
    auto [ctx, cancel] = WithCancel(Background());
    Error err;
    std::thread t([&, ctx = ctx] { err = SleepFor(ctx, 1h, clock); });
    ASSERT_TRUE(clock.BlockUntilTimers(1));
    cancel();
    t.join();
    EXPECT_EQ(err, kErrCanceled);
    EXPECT_EQ(clock.PendingTimers(), 0u) << "the sleep's timer is released";
  }
  {
    auto [ctx, cancel] = WithCancel(Background());
    cancel();
    EXPECT_EQ(SleepFor(ctx, 1h), kErrCanceled) << "an ended context returns at once";
    EXPECT_FALSE(SleepFor(nullptr, 0s));
  }
}

TEST(SleepFor, EndlessDurationWaitsForTheContext) {
  // Duration::max() means "until the context ends"; added to the clock's
  // time it must not wrap round into the past and end the sleep at once.
  FakeClock clock;
  auto [ctx, cancel] = WithCancel(Background());
  Error err;
  std::thread t([&, ctx = ctx] { err = SleepFor(ctx, Duration::max(), clock); });
  ASSERT_TRUE(clock.BlockUntilTimers(1));
  // A due time wrapped into the past would fire here and give a null error instead of the
  // cancellation.
  clock.Advance(24h);
  cancel();
  t.join();
  EXPECT_EQ(err, kErrCanceled);
}

TEST(Timer, EndlessDelaysStayInTheFuture) {
  FakeClock clock;
  bool fired = false;
  Timer timer = AfterFunc(clock, Duration::max(), [&] { fired = true; });
  Ticker ticker(Duration::max(), clock);
  auto [ctx, cancel] = WithTimeout(Background(), Duration::max(), clock);
  // The opposite extreme: the deadline must stay in the past, not wrap into the future, so this
  // context has ended.
  auto [past, cancel_past] = WithTimeout(Background(), Duration::min(), clock);
  clock.Advance(24h);
  EXPECT_FALSE(fired);
  EXPECT_FALSE(ticker.Ticks().Pending());
  EXPECT_FALSE(ctx->IsDone());
  EXPECT_EQ(past->Err(), kErrDeadlineExceeded);
  // True only for a timer still armed, so the endless delay was kept, not dropped.
  EXPECT_TRUE(timer.Stop());
  cancel();
  cancel_past();
}

}  // namespace
}  // namespace voxharbor::base
