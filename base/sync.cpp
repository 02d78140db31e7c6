// Waiters, Select, Signal and Kick.
#include "base/sync.h"

#include <algorithm>
#include <cassert>

#include "base/context.h"

namespace voxharbor::base {

const Error kErrQueueClosed = NewError("queue closed");

namespace {

// deadlineAfter returns now + timeout, saturating at kNoDeadline.
MonoTime deadlineAfter(Duration timeout) {
  MonoTime now = std::chrono::steady_clock::now();
  // A zero or negative timeout gives a deadline already reached, which turns the wait into a poll.
  if (timeout <= Duration::zero()) return now;
  // Compares with the room left before kNoDeadline, because adding first could overflow for a huge
  // timeout.
  if (timeout >= kNoDeadline - now) return kNoDeadline;
  return now + timeout;
}

}  // namespace

// ---- Waitable and Waiter ----

bool Waitable::Ready() const {
  std::lock_guard lk(mu_);
  return ReadyLocked();
}

// A Waiter keeps raw pointers to its sources and locks them again in its destructor, so a source
// must outlive every Waiter registered on it.
Waitable::~Waitable() { assert(waiters_.empty()); }

// The caller holds mu_, which keeps each listed Waiter from unregistering and being destroyed
// during the loop. The lock order is source first, then waiter.
void Waitable::NotifyLocked() const {
  for (internal::Waiter* w : waiters_) w->Notify();
}

namespace internal {

Waiter::Waiter(std::initializer_list<const Waitable*> sources) {
  for (const Waitable* s : sources) {
    if (s) sources_.push_back(s);
  }
  Register();
}

Waiter::Waiter(const std::vector<const Waitable*>& sources) {
  for (const Waitable* s : sources) {
    if (s) sources_.push_back(s);
  }
  Register();
}

void Waiter::Register() {
  // The same object listed twice is registered once.
  std::sort(sources_.begin(), sources_.end());
  // The destructor erases one entry per source, so a double registration would leave a dangling
  // pointer behind.
  sources_.erase(std::unique(sources_.begin(), sources_.end()), sources_.end());
  for (const Waitable* s : sources_) {
    std::lock_guard lk(s->mu_);
    s->waiters_.push_back(this);
  }
}

Waiter::~Waiter() {
  for (const Waitable* s : sources_) {
    std::lock_guard lk(s->mu_);
    auto& ws = s->waiters_;
    ws.erase(std::find(ws.begin(), ws.end(), this));
  }
}

// Returns false only when the deadline passes without a notification. Because notified_ stays set
// until consumed here, a Notify that arrives before the sleep begins still ends it at once.
bool Waiter::SleepUntil(MonoTime deadline) {
  std::unique_lock lk(mu_);
  if (deadline == kNoDeadline) {
    cv_.wait(lk, [&] { return notified_; });
  } else if (!cv_.wait_until(lk, deadline, [&] { return notified_; })) {
    return false;
  }
  notified_ = false;
  return true;
}

void Waiter::Notify() {
  std::lock_guard lk(mu_);
  notified_ = true;
  cv_.notify_one();
}

const Waitable* ContextDone(const Context& ctx) { return &ctx.Done(); }

Error ContextErr(const Context& ctx) { return ctx.Err(); }

}  // namespace internal

// ---- Select ----

namespace {

// firstReady: the lowest index of a ready source. A source listed more
// than once answers with its first place, also when it became ready
// between the checks of two of its places.
int firstReady(const std::vector<const Waitable*>& sources) {
  for (size_t i = 0; i < sources.size(); i++) {
    if (!sources[i] || !sources[i]->Ready()) continue;
    auto first = std::find(sources.begin(), sources.begin() + static_cast<std::ptrdiff_t>(i),
                           sources[i]);
    return static_cast<int>(first - sources.begin());
  }
  return -1;
}

}  // namespace

// The first check avoids registering when something is ready. The second must follow registration:
// a change before it is seen by the check, a later one sets the waiter's flag. Waking is only a
// hint, so the loop checks again, and a timeout gets one last look before -1.
int Select(const std::vector<const Waitable*>& sources, MonoTime deadline) {
  int i = firstReady(sources);
  if (i >= 0) return i;
  internal::Waiter waiter(sources);
  for (;;) {
    i = firstReady(sources);
    if (i >= 0) return i;
    if (!waiter.SleepUntil(deadline)) return firstReady(sources);
  }
}

int Select(std::initializer_list<const Waitable*> sources, MonoTime deadline) {
  return Select(std::vector<const Waitable*>(sources), deadline);
}

int SelectFor(std::initializer_list<const Waitable*> sources, Duration timeout) {
  return Select(std::vector<const Waitable*>(sources), deadlineAfter(timeout));
}

// ---- Signal ----

Signal::~Signal() = default;

// Callbacks are moved out under the lock and run after it is released, in ascending id order, so
// they may call back into this signal without deadlock. A second Close returns false at once, even
// while the first is still running callbacks.
bool Signal::Close() {
  std::map<CallbackId, std::function<void()>> callbacks;
  {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    closed_ = true;
    callbacks.swap(callbacks_);
    NotifyLocked();
  }
  for (auto& [id, fn] : callbacks) fn();
  return true;
}

void Signal::Wait() const { Select({this}); }

bool Signal::WaitFor(Duration timeout) const { return WaitUntil(deadlineAfter(timeout)); }

bool Signal::WaitUntil(MonoTime deadline) const { return Select({this}, deadline) == 0; }

Error Signal::Wait(const ContextPtr& ctx) const {
  // A null ctx becomes a null source, which Select skips, so a nonzero index implies that ctx is
  // set. If both are ready, the signal wins with index 0.
  if (Select({this, ctx ? &ctx->Done() : nullptr}) == 0) return {};
  return ctx->Err();
}

// On a closed signal fn runs at once on the calling thread, outside the lock; nothing is stored
// and the result is 0.
Signal::CallbackId Signal::OnClose(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (!closed_) {
      CallbackId id = next_id_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

// False can also mean that Close has already taken the callback, which may then still be running
// or about to run.
bool Signal::RemoveOnClose(CallbackId id) {
  std::function<void()> dropped;  // destroyed after the lock is released
  std::lock_guard lk(mu_);
  auto it = callbacks_.find(id);
  if (it == callbacks_.end()) return false;
  dropped = std::move(it->second);
  callbacks_.erase(it);
  return true;
}

// ---- Kick ----

void Kick::Notify() {
  std::lock_guard lk(mu_);
  // A flag, not a counter: several notifications before a Take merge into one.
  pending_ = true;
  NotifyLocked();
}

bool Kick::Take() {
  std::lock_guard lk(mu_);
  bool was = pending_;
  pending_ = false;
  return was;
}

Error Kick::Wait(const ContextPtr& ctx) {
  const Waitable* done = ctx ? &ctx->Done() : nullptr;
  std::optional<internal::Waiter> waiter;
  for (;;) {
    // Take comes before the context check, so a pending kick wins over a finished context. After
    // registering, the loop repeats both checks before it sleeps, and if another thread takes the
    // kick first, it sleeps again.
    if (Take()) return {};
    if (done && done->Ready()) return ctx->Err();
    if (!waiter) {
      waiter.emplace(std::initializer_list<const Waitable*>{this, done});
      continue;
    }
    waiter->SleepUntil(kNoDeadline);
  }
}

bool Kick::WaitFor(Duration timeout) {
  const MonoTime deadline = deadlineAfter(timeout);
  std::optional<internal::Waiter> waiter;
  for (;;) {
    if (Take()) return true;
    if (!waiter) {
      waiter.emplace(std::initializer_list<const Waitable*>{this});
      continue;
    }
    // A kick may land just as the deadline passes, so the last Take decides the result.
    if (!waiter->SleepUntil(deadline)) return Take();
  }
}

}  // namespace voxharbor::base
