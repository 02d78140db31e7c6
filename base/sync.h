// Waitable hand-over primitives between threads.
//
//   Signal            closes once; every waiter wakes (a "done" channel)
//   Kick              one coalescing slot: many Notify, one Take
//   BoundedQueue<T>   FIFO with a fixed capacity; TryPush never waits
//   SlotQueue<T>      holds one value; the newest Put wins
//   Select            waits until one of several is ready, with a deadline
//
// Blocking calls take a `ContextPtr` (context.h) so that cancellation or a
// deadline ends the wait; a null context waits without limit.
//
//   base::BoundedQueue<std::string> out(256);
//   if (out.TryPush(frame) == base::PushResult::kFull) return kErrQueueFull;
//   ...
//   while (true) {                        // writer task
//     auto item = out.Pop(ctx);
//     if (!item.ok()) return;             // closed and drained, or ctx ended
//     write(*item);
//   }
//
//   switch (base::Select({&closing, &kick, &ctx->Done()})) { ... }
//
// All methods are thread-safe. A Select only reports readiness: another
// consumer may take the item first, so take with TryPop/TryTake/Take and
// loop when nothing was there.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace voxharbor::base {

class Context;
using ContextPtr = std::shared_ptr<Context>;

// kErrQueueClosed: a push to a closed queue, or a pop from a closed queue
// that has nothing left. Text: "queue closed".
extern const Error kErrQueueClosed;

// kNoDeadline: a deadline that never comes.
inline constexpr MonoTime kNoDeadline = MonoTime::max();

namespace internal {
class Waiter;
}  // namespace internal

// Waitable is the base of every object that Select can wait on. Ready
// reports whether a wait would end now (signal closed, kick pending, queue
// holding an item or closed).
class Waitable {
 public:
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  bool Ready() const;

 protected:
  Waitable() = default;
  // REQUIRES: no thread is waiting on this object.
  ~Waitable();
  virtual bool ReadyLocked() const = 0;
  // NotifyLocked wakes every registered waiter so it re-checks its
  // condition. REQUIRES: mu_ held.
  void NotifyLocked() const;

  mutable std::mutex mu_;

 private:
  friend class internal::Waiter;
  mutable std::vector<internal::Waiter*> waiters_;
};

namespace internal {

// Waiter registers itself on a few Waitables for its lifetime; any change
// of one of them wakes SleepUntil. Registration comes before the caller's
// first check, so no wake-up is lost. A thread-local helper, not shared.
class Waiter {
 public:
  // Null sources are skipped.
  Waiter(std::initializer_list<const Waitable*> sources);
  explicit Waiter(const std::vector<const Waitable*>& sources);
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // SleepUntil returns true when woken since the previous call, false when
  // the (real, steady_clock) deadline passed first.
  bool SleepUntil(MonoTime deadline);
  // Notify wakes the sleeper. Called by Waitable::NotifyLocked.
  void Notify();

 private:
  void Register();
  std::mutex mu_;
  std::condition_variable cv_;
  bool notified_ = false;
  std::vector<const Waitable*> sources_;
};

// Access to a context from the templates below without including
// context.h (which includes this file).
const Waitable* ContextDone(const Context& ctx);
Error ContextErr(const Context& ctx);

// WaitOn calls attempt (which takes the owner's lock itself) until it
// yields a result, sleeping between tries until `self` changes or the
// context ends. The waiter registers before the second try, so a change
// between a failed try and the sleep is never missed.
template <class R, class Attempt>
R WaitOn(const Waitable* self, const ContextPtr& ctx, Attempt attempt) {
  const Waitable* done = ctx ? ContextDone(*ctx) : nullptr;
  std::optional<Waiter> waiter;
  for (;;) {
    if (std::optional<R> r = attempt()) return std::move(*r);
    if (done && done->Ready()) return R(ContextErr(*ctx));
    if (!waiter) {
      waiter.emplace(std::initializer_list<const Waitable*>{self, done});
      continue;
    }
    waiter->SleepUntil(kNoDeadline);
  }
}

}  // namespace internal

// Select waits until one of the sources is ready and returns its index in
// the list (the lowest ready index when several are), or -1 when the
// deadline (steady_clock) passed first. Null entries are never ready.
// For deadlines on another clock, add a context's Done() to the list.
int Select(std::initializer_list<const Waitable*> sources, MonoTime deadline = kNoDeadline);
int Select(const std::vector<const Waitable*>& sources, MonoTime deadline = kNoDeadline);
// SelectFor is Select with a timeout instead of a deadline.
int SelectFor(std::initializer_list<const Waitable*> sources, Duration timeout);

// Signal is a one-time event: it starts open, Close closes it for good,
// and every present and future waiter sees it closed. Callbacks registered
// with OnClose run once, on the closing thread, after the close and
// outside any lock.
class Signal final : public Waitable {
 public:
  using CallbackId = uint64_t;

  Signal() = default;
  ~Signal();

  // Close closes the signal; true for the one call that closed it.
  bool Close();
  bool IsClosed() const { return Ready(); }

  // Wait blocks until closed.
  void Wait() const;
  // WaitFor / WaitUntil block until closed or the time passes; true when
  // closed.
  bool WaitFor(Duration timeout) const;
  bool WaitUntil(MonoTime deadline) const;
  // Wait(ctx) blocks until closed (null error) or until ctx ends (its
  // error). A closed signal wins over an ended context.
  Error Wait(const ContextPtr& ctx) const;

  // OnClose registers fn to run when the signal closes. When it is already
  // closed, fn runs now, on this thread, and the id is 0.
  CallbackId OnClose(std::function<void()> fn);
  // RemoveOnClose unregisters a callback; true when it was removed before
  // it started (so it will never run). False for 0 or a callback that has
  // run, is running or is about to run on a thread that is closing the
  // signal: after false, what fn uses must stay valid until fn is done
  // (capture weak or shared pointers, not raw ones).
  bool RemoveOnClose(CallbackId id);

 private:
  bool ReadyLocked() const override { return closed_; }
  bool closed_ = false;
  CallbackId next_id_ = 1;
  std::map<CallbackId, std::function<void()>> callbacks_;
};

// Kick is a one-slot wake-up: Notify sets the slot (several Notify before a
// Take count as one); Take clears it. The usual "something changed, look
// again" signal between a producer and one consumer loop.
class Kick final : public Waitable {
 public:
  Kick() = default;
  // Notify sets the slot; never blocks.
  void Notify();
  // Take clears the slot and reports whether it was set.
  bool Take();
  bool Pending() const { return Ready(); }
  // Wait blocks until the slot is set, then clears it: null error; or the
  // error of ctx when it ends first. A set slot wins over an ended context.
  Error Wait(const ContextPtr& ctx);
  // WaitFor: as Wait with a real-time limit; true when the kick was taken.
  bool WaitFor(Duration timeout);

 private:
  bool ReadyLocked() const override { return pending_; }
  bool pending_ = false;
};

// PushResult tells how a TryPush went.
enum class PushResult { kOk, kFull, kClosed };

// BoundedQueue is a FIFO of at most `capacity` items. TryPush never waits;
// Push waits for room. After Close, pushes fail and pops drain what is left
// before they report kErrQueueClosed.
template <class T>
class BoundedQueue final : public Waitable {
 public:
  // REQUIRES: capacity >= 1.
  explicit BoundedQueue(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // TryPush appends v when there is room; v is dropped when the result is
  // not kOk.
  PushResult TryPush(T v);
  // Push waits for room, then appends v: null error; kErrQueueClosed when
  // the queue is (or gets) closed; ctx's error when ctx ends first.
  Error Push(T v, const ContextPtr& ctx);
  // TryPop takes the oldest item, if any.
  std::optional<T> TryPop();
  // Pop waits for an item: the item; kErrQueueClosed once closed and
  // empty; ctx's error when ctx ends first (a queued item wins).
  Result<T> Pop(const ContextPtr& ctx);
  // Pop() waits without limit; nullopt once closed and empty.
  std::optional<T> Pop();

  // Close is idempotent; it wakes all waiters.
  void Close();
  bool IsClosed() const;
  size_t Size() const;
  size_t Capacity() const { return capacity_; }

 private:
  bool ReadyLocked() const override { return !items_.empty() || closed_; }
  const size_t capacity_;
  bool closed_ = false;
  std::deque<T> items_;
};

// SlotQueue holds at most one value: Put replaces what is there (newest
// wins), Take removes it. Used for "latest state" hand-overs where only the
// newest value matters.
template <class T>
class SlotQueue final : public Waitable {
 public:
  SlotQueue() = default;
  // Put stores v, replacing an older value; false (v dropped) when closed.
  bool Put(T v);
  std::optional<T> TryTake();
  // Take waits for a value; kErrQueueClosed once closed and empty; ctx's
  // error when ctx ends first (a held value wins).
  Result<T> Take(const ContextPtr& ctx);
  void Close();
  bool IsClosed() const;

 private:
  bool ReadyLocked() const override { return slot_.has_value() || closed_; }
  bool closed_ = false;
  std::optional<T> slot_;
};

// ---- implementation of the templates ----

template <class T>
PushResult BoundedQueue<T>::TryPush(T v) {
  std::lock_guard lk(mu_);
  if (closed_) return PushResult::kClosed;
  if (items_.size() >= capacity_) return PushResult::kFull;
  items_.push_back(std::move(v));
  NotifyLocked();
  return PushResult::kOk;
}

template <class T>
Error BoundedQueue<T>::Push(T v, const ContextPtr& ctx) {
  return internal::WaitOn<Error>(this, ctx, [&]() -> std::optional<Error> {
    std::lock_guard lk(mu_);
    if (closed_) return kErrQueueClosed;
    if (items_.size() >= capacity_) return std::nullopt;
    items_.push_back(std::move(v));
    NotifyLocked();
    return Error{};
  });
}

template <class T>
std::optional<T> BoundedQueue<T>::TryPop() {
  std::lock_guard lk(mu_);
  if (items_.empty()) return std::nullopt;
  std::optional<T> v(std::move(items_.front()));
  items_.pop_front();
  NotifyLocked();
  return v;
}

template <class T>
Result<T> BoundedQueue<T>::Pop(const ContextPtr& ctx) {
  return internal::WaitOn<Result<T>>(this, ctx, [&]() -> std::optional<Result<T>> {
    std::lock_guard lk(mu_);
    if (!items_.empty()) {
      T v(std::move(items_.front()));
      items_.pop_front();
      NotifyLocked();
      return Result<T>(std::move(v));
    }
    if (closed_) return Result<T>(kErrQueueClosed);
    return std::nullopt;
  });
}

template <class T>
std::optional<T> BoundedQueue<T>::Pop() {
  Result<T> r = Pop(ContextPtr());
  if (!r.ok()) return std::nullopt;
  return std::optional<T>(std::move(*r));
}

template <class T>
void BoundedQueue<T>::Close() {
  std::lock_guard lk(mu_);
  if (closed_) return;
  closed_ = true;
  NotifyLocked();
}

template <class T>
bool BoundedQueue<T>::IsClosed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

template <class T>
size_t BoundedQueue<T>::Size() const {
  std::lock_guard lk(mu_);
  return items_.size();
}

template <class T>
bool SlotQueue<T>::Put(T v) {
  std::lock_guard lk(mu_);
  if (closed_) return false;
  slot_ = std::move(v);
  NotifyLocked();
  return true;
}

template <class T>
std::optional<T> SlotQueue<T>::TryTake() {
  std::lock_guard lk(mu_);
  std::optional<T> v = std::move(slot_);
  slot_.reset();
  return v;
}

template <class T>
Result<T> SlotQueue<T>::Take(const ContextPtr& ctx) {
  return internal::WaitOn<Result<T>>(this, ctx, [&]() -> std::optional<Result<T>> {
    std::lock_guard lk(mu_);
    if (slot_) {
      T v(std::move(*slot_));
      slot_.reset();
      return Result<T>(std::move(v));
    }
    if (closed_) return Result<T>(kErrQueueClosed);
    return std::nullopt;
  });
}

template <class T>
void SlotQueue<T>::Close() {
  std::lock_guard lk(mu_);
  if (closed_) return;
  closed_ = true;
  NotifyLocked();
}

template <class T>
bool SlotQueue<T>::IsClosed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

}  // namespace voxharbor::base
