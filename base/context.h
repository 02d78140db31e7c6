// Cancellation contexts: a token that ends once, by cancel or by deadline,
// and tells which.
//
// A context has an optional parent; it ends when its parent ends (with the
// parent's error), when its cancel function is called ("context canceled")
// or when its deadline passes ("context deadline exceeded"), whichever is
// first. The first reason sticks.
//
//   auto [ctx, cancel] = base::WithTimeout(parent, 5s);
//   auto reply = queue.Pop(ctx);                     // sync.h
//   if (base::Is(reply.error(), base::kErrDeadlineExceeded)) ...
//   cancel();                                        // releases the timer
//
// Waits elsewhere are woken on cancellation by waiting on `ctx->Done()`
// (a Waitable for Select) or by a callback registered with `OnDone`:
//
//   auto id = ctx->OnDone([sock] { sock->cancel(); });
//   ...
//   ctx->RemoveOnDone(id);
//
// Deadlines run on a `Clock` (SystemClock by default), so a FakeClock can
// end them in tests; such a clock must outlive the context. All methods are
// thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "base/sync.h"

namespace voxharbor::base {

// kErrCanceled: the context's cancel function was called.
extern const Error kErrCanceled;          // "context canceled"
// kErrDeadlineExceeded: the context's deadline passed.
extern const Error kErrDeadlineExceeded;  // "context deadline exceeded"

class Context;
using ContextPtr = std::shared_ptr<Context>;

// CancelFunc ends its context with kErrCanceled. Safe to call many times
// and from any thread; calls after the first do nothing. Calling it also
// releases what the context holds in its parent and its clock.
using CancelFunc = std::function<void()>;

// The result of WithCancel / WithTimeout / WithDeadline; unpack it with
// `auto [ctx, cancel] = ...`.
struct CancelableContext {
  ContextPtr ctx;
  CancelFunc cancel;
};

class Context : public std::enable_shared_from_this<Context> {
 public:
  using CallbackId = Signal::CallbackId;

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Done closes when the context ends. Wait on it or pass it to Select.
  const Signal& Done() const { return done_; }
  bool IsDone() const { return done_.IsClosed(); }
  // Err is null while the context runs, then kErrCanceled or
  // kErrDeadlineExceeded (or the error of the ancestor that ended first).
  Error Err() const;
  // Deadline is the earliest deadline of this context and its ancestors
  // (meaningful when they share one clock); none without any.
  std::optional<MonoTime> Deadline() const { return deadline_; }

  // Wait blocks until the context ends.
  void Wait() const { done_.Wait(); }
  // Wait(timeout) blocks until the context ends or `timeout` of real time
  // passes; true when it ended.
  bool Wait(Duration timeout) const { return done_.WaitFor(timeout); }

  // OnDone registers fn to run once when the context ends, on the thread
  // that ends it, outside any lock of the context. When it has already
  // ended, fn runs now on this thread and the id is 0. fn must not block.
  CallbackId OnDone(std::function<void()> fn);
  // RemoveOnDone unregisters; true when removed before fn started. False
  // means fn has run, or runs now or soon on the thread that ended the
  // context, so fn must not capture what the caller frees next.
  bool RemoveOnDone(CallbackId id);

 private:
  friend ContextPtr Background();
  friend CancelableContext WithDeadline(const ContextPtr&, MonoTime, Clock&);
  friend CancelableContext WithCancel(const ContextPtr& parent);
  struct PrivateTag {};

 public:
  // Use Background / WithCancel / WithTimeout / WithDeadline.
  Context(PrivateTag, ContextPtr parent, std::optional<MonoTime> deadline, Clock* clock);

 private:
  // cancel ends the context with err (first call wins) and detaches it
  // from its parent and its timer.
  void cancel(const Error& err);
  void detach();

  const ContextPtr parent_;
  const std::optional<MonoTime> deadline_;
  Clock* const clock_;  // null when there is no deadline of our own
  Signal done_;
  mutable std::mutex mu_;
  Error err_;
  CallbackId parent_cb_ = 0;     // our callback in parent_->done_
  Clock::TimerId timer_ = 0;     // our deadline timer on clock_
  bool never_ends_ = false;      // Background
};

// Background returns the root context: it never ends and has no deadline.
ContextPtr Background();

// WithCancel returns a child of parent (Background when null) that also
// ends when cancel is called.
CancelableContext WithCancel(const ContextPtr& parent);

// WithDeadline returns a child that also ends at `deadline` on `clock`
// (the parent's earlier deadline still applies). A deadline already past
// gives a context that has ended with kErrDeadlineExceeded.
CancelableContext WithDeadline(const ContextPtr& parent, MonoTime deadline,
                               Clock& clock = SystemClock());

// WithTimeout is WithDeadline at clock.Now() + timeout.
CancelableContext WithTimeout(const ContextPtr& parent, Duration timeout,
                              Clock& clock = SystemClock());

}  // namespace voxharbor::base
