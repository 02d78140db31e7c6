// Cancellation contexts.
#include "base/context.h"

namespace voxharbor::base {

// Callers tell these apart by identity, so a context must end with a copy of one of them; a new
// error with the same text would not match.
const Error kErrCanceled = NewError("context canceled");
const Error kErrDeadlineExceeded = NewError("context deadline exceeded");

Context::Context(PrivateTag, ContextPtr parent, std::optional<MonoTime> deadline, Clock* clock)
    : parent_(std::move(parent)), deadline_(deadline), clock_(clock) {}

Context::~Context() {
  // Not ended: nobody else holds us, so take our callback out of the parent
  // and our timer off the clock.
  if (parent_cb_ != 0) parent_->done_.RemoveOnClose(parent_cb_);
  if (timer_ != 0) clock_->Unschedule(timer_);
}

Error Context::Err() const {
  std::lock_guard lk(mu_);
  return err_;
}

Context::CallbackId Context::OnDone(std::function<void()> fn) {
  return done_.OnClose(std::move(fn));
}

bool Context::RemoveOnDone(CallbackId id) { return done_.RemoveOnClose(id); }

void Context::cancel(const Error& err) {
  CallbackId parent_cb;
  Clock::TimerId timer;
  {
    // The lock covers only the change of state. Done closes after it is released, because
    // callbacks may call Err, which takes mu_ again and would deadlock.
    std::lock_guard lk(mu_);
    if (err_ || never_ends_) return;
    err_ = err;
    parent_cb = parent_cb_;
    timer = timer_;
    // Zeroed so that the destructor does not release them a second time.
    parent_cb_ = 0;
    timer_ = 0;
  }
  // err_ is set before Done closes, so whoever sees Done sees the error.
  done_.Close();
  if (parent_cb != 0) parent_->done_.RemoveOnClose(parent_cb);
  if (timer != 0) clock_->Unschedule(timer);
}

ContextPtr Background() {
  static ContextPtr* root = [] {
    auto c = std::make_shared<Context>(Context::PrivateTag{}, nullptr, std::nullopt, nullptr);
    c->never_ends_ = true;
    return new ContextPtr(std::move(c));  // never destroyed: usable at exit
  }();
  return *root;
}

CancelableContext WithDeadline(const ContextPtr& parent_in, MonoTime deadline, Clock& clock) {
  ContextPtr parent = parent_in ? parent_in : Background();
  std::optional<MonoTime> own;
  if (deadline != kNoDeadline) own = deadline;
  std::optional<MonoTime> effective = parent->Deadline();
  bool own_timer = false;
  // An equal or later deadline needs no timer, since the parent's end reaches the child. Under a
  // parent at 10 s, a child at 20 s gets 10 s and no timer, while a child at 5 s gets its own.
  if (own && (!effective || *own < *effective)) {
    effective = own;
    own_timer = true;
  }
  auto ctx = std::make_shared<Context>(Context::PrivateTag{}, parent, effective,
                                       own_timer ? &clock : nullptr);
  // A strong pointer in the callbacks would keep a dropped child alive until its parent ends or
  // its timer fires.
  std::weak_ptr<Context> weak = ctx;

  if (!parent->never_ends_) {
    // Runs at once when the parent has already ended.
    Context::CallbackId id = parent->done_.OnClose([weak] {
      if (auto c = weak.lock()) c->cancel(c->parent_->Err());
    });
    if (id != 0) {
      bool ended;
      {
        // The parent may end on another thread before the id is stored. cancel then saw parent_cb_
        // as 0 and removed nothing, so the id is dropped here instead.
        std::lock_guard lk(ctx->mu_);
        ended = static_cast<bool>(ctx->err_);
        if (!ended) ctx->parent_cb_ = id;
      }
      if (ended) parent->done_.RemoveOnClose(id);
    }
  }

  if (own_timer && !ctx->IsDone()) {
    if (*own <= clock.Now()) {
      ctx->cancel(kErrDeadlineExceeded);
    } else {
      Clock::TimerId id = clock.ScheduleAt(*own, [weak] {
        if (auto c = weak.lock()) c->cancel(kErrDeadlineExceeded);
      });
      bool ended;
      {
        // The same gap exists for the timer: if cancel ran before timer_ was set, only this code
        // still knows the id.
        std::lock_guard lk(ctx->mu_);
        ended = static_cast<bool>(ctx->err_);
        if (!ended) ctx->timer_ = id;
      }
      if (ended) clock.Unschedule(id);
    }
  }

  CancelFunc cancel = [weak] {
    if (auto c = weak.lock()) c->cancel(kErrCanceled);
  };
  return {std::move(ctx), std::move(cancel)};
}

CancelableContext WithCancel(const ContextPtr& parent) {
  // kNoDeadline leaves own empty, so no timer is armed and this clock is never used.
  return WithDeadline(parent, kNoDeadline, SystemClock());
}

CancelableContext WithTimeout(const ContextPtr& parent, Duration timeout, Clock& clock) {
  MonoTime now = clock.Now();
  // A timeout too large to represent means no deadline at all.
  MonoTime deadline = timeout <= Duration::zero() ? now : AddSaturated(now, timeout);
  return WithDeadline(parent, deadline, clock);
}

}  // namespace voxharbor::base
