// One-shot timers, tickers and cancellable sleeps on a Clock.
#include "base/timer.h"

#include <mutex>
#include <utility>

#include "base/context.h"

namespace voxharbor::base {

// A timer's arming is numbered: a scheduled callback acts only when its
// number is still the current one and the timer is still armed, and it
// disarms the timer under the same lock that Stop takes. So exactly one of
// "Stop returned true" and "fn started" happens for each arming.
struct Timer::State {
  Clock* clock = nullptr;
  std::function<void()> fn;  // never changes after AfterFunc
  std::mutex mu;
  bool armed = false;
  uint64_t gen = 0;
  Clock::TimerId id = 0;
};

namespace {

void fireTimer(const std::shared_ptr<Timer::State>& s, uint64_t gen) {
  {
    std::lock_guard lk(s->mu);
    if (!s->armed || s->gen != gen) return;
    s->armed = false;
    s->id = 0;
  }
  s->clock->Dispatch([s] { s->fn(); });
}

// armAtLocked schedules a new arming at `when`. REQUIRES: s->mu held.
void armAtLocked(const std::shared_ptr<Timer::State>& s, MonoTime when) {
  s->armed = true;
  uint64_t gen = ++s->gen;
  s->id = s->clock->ScheduleAt(when, [s, gen] { fireTimer(s, gen); });
}

// dueIn: the time `d` from now on clock (now for d <= 0).
MonoTime dueIn(Clock& clock, Duration d) {
  const MonoTime now = clock.Now();
  return d <= Duration::zero() ? now : AddSaturated(now, d);
}

}  // namespace

Timer AfterFunc(Clock& clock, Duration d, std::function<void()> fn) {
  return AfterFuncAt(clock, dueIn(clock, d), std::move(fn));
}

Timer AfterFuncAt(Clock& clock, MonoTime when, std::function<void()> fn) {
  auto s = std::make_shared<Timer::State>();
  s->clock = &clock;
  s->fn = std::move(fn);
  std::lock_guard lk(s->mu);
  armAtLocked(s, when);
  return Timer(s);
}

Timer AfterFunc(Duration d, std::function<void()> fn) {
  return AfterFunc(SystemClock(), d, std::move(fn));
}

bool Timer::Stop() {
  if (!state_) return false;
  Clock::TimerId id;
  {
    std::lock_guard lk(state_->mu);
    if (!state_->armed) return false;
    state_->armed = false;
    id = state_->id;
    state_->id = 0;
  }
  // Releases the scheduled callback (and what fn holds) now rather than at
  // its due time. Should it run meanwhile, it finds the timer disarmed.
  state_->clock->Unschedule(id);
  return true;
}

bool Timer::Reset(Duration d) {
  if (!state_) return false;
  bool was_armed;
  Clock::TimerId old_id;
  {
    std::lock_guard lk(state_->mu);
    was_armed = state_->armed;
    old_id = state_->id;
    armAtLocked(state_, dueIn(*state_->clock, d));
  }
  if (old_id != 0) state_->clock->Unschedule(old_id);
  return was_armed;
}

// ---- Ticker ----

struct Ticker::State {
  Clock* clock = nullptr;
  Kick kick;
  std::mutex mu;
  bool running = false;
  uint64_t gen = 0;
  Duration period{};
  MonoTime next{};
  Clock::TimerId id = 0;
};

namespace {

void scheduleTickLocked(const std::shared_ptr<Ticker::State>& s, uint64_t gen);

void tick(const std::shared_ptr<Ticker::State>& s, uint64_t gen) {
  std::lock_guard lk(s->mu);
  if (!s->running || s->gen != gen) return;
  s->kick.Notify();
  // Keep the phase; ticks missed while the clock ran late are dropped.
  MonoTime now = s->clock->Now();
  s->next = AddSaturated(s->next, s->period);
  if (s->next <= now) {
    auto behind = (now - s->next) / s->period + 1;
    s->next = AddSaturated(s->next, s->period * behind);
  }
  scheduleTickLocked(s, gen);
}

void scheduleTickLocked(const std::shared_ptr<Ticker::State>& s, uint64_t gen) {
  s->id = s->clock->ScheduleAt(s->next, [s, gen] { tick(s, gen); });
}

// startLocked begins ticking with the state's period. REQUIRES: s->mu held.
void startLocked(const std::shared_ptr<Ticker::State>& s) {
  s->running = true;
  uint64_t gen = ++s->gen;
  s->next = AddSaturated(s->clock->Now(), s->period);
  scheduleTickLocked(s, gen);
}

// stopTicker ends ticking and unschedules the pending tick.
void stopTicker(const std::shared_ptr<Ticker::State>& s) {
  Clock::TimerId id;
  {
    std::lock_guard lk(s->mu);
    s->running = false;
    id = s->id;
    s->id = 0;
  }
  if (id != 0) s->clock->Unschedule(id);
}

}  // namespace

Ticker::Ticker(Duration period, Clock& clock) : state_(std::make_shared<State>()) {
  state_->clock = &clock;
  state_->period = period > Duration::zero() ? period : Duration(1);
  std::lock_guard lk(state_->mu);
  startLocked(state_);
}

Ticker::~Ticker() { stopTicker(state_); }

Kick& Ticker::Ticks() { return state_->kick; }

Error Ticker::Wait(const ContextPtr& ctx) { return state_->kick.Wait(ctx); }

void Ticker::Stop() { stopTicker(state_); }

void Ticker::Reset(Duration period) {
  stopTicker(state_);
  std::lock_guard lk(state_->mu);
  state_->period = period > Duration::zero() ? period : Duration(1);
  startLocked(state_);
}

// ---- SleepFor ----

Error SleepFor(const ContextPtr& ctx, Duration d, Clock& clock) {
  if (ctx && ctx->IsDone()) return ctx->Err();
  if (d <= Duration::zero()) return {};
  auto elapsed = std::make_shared<Signal>();
  Clock::TimerId id = clock.ScheduleAt(AddSaturated(clock.Now(), d), [elapsed] { elapsed->Close(); });
  int which = Select({elapsed.get(), ctx ? &ctx->Done() : nullptr});
  clock.Unschedule(id);
  if (which == 0) return {};
  return ctx->Err();
}

}  // namespace voxharbor::base
