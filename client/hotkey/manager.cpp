#include "client/hotkey/manager.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "client/hotkey/capture_state.h"

namespace voxharbor::hotkey {

// captureResult: what a capture request is answered with.
struct captureResult {
  Binding b;
  base::Error err;
};

// captureReq: one pending capture. At most one result is ever put into its
// queue (none when its caller withdraws it), so the push never fails.
struct captureReq {
  base::BoundedQueue<captureResult> result{1};
};

// The poll timer fires into `fired`; each arming has a number so that a
// firing of an earlier arming is dropped.
struct Manager::TimerState {
  base::Kick fired;
  std::atomic<uint64_t> arm{0};
};

// actionRT: one compiled action.
struct actionRT {
  std::string name;
  std::vector<std::vector<size_t>> combos;  // positions in the watched codes
  bool want = false;    // a combination is held now
  bool sent = false;    // the last delivered event said Down
  bool orphan = false;  // no longer bound, waits for its release to go out
};

// poller: the working state of the polling task, touched only by it.
class poller {
 public:
  explicit poller(Manager& m) : m_(m), src_(*m.src_) {}

  // step runs one round and returns the delay before the next (0: idle).
  base::Duration step();
  // shutdown gives every held action one try at its release event.
  void shutdown();

 private:
  void compile(const Bindings& bindings);
  void evaluate(bool capturing);
  bool emit();
  void finishCapture(feedResult r);
  bool trySend(actionRT& a, bool down);

  Manager& m_;
  source& src_;
  uint64_t gen_ = 0;
  std::vector<Code> watched_;
  std::vector<bool> down_;
  std::vector<actionRT> actions_;
  bool orphans_ = false;
  std::shared_ptr<captureReq> serving_;
  std::optional<captureState> capture_;
  bool resend_ = false;
};

base::Duration poller::step() {
  uint64_t gen;
  std::optional<Bindings> bindings;
  std::shared_ptr<captureReq> pending;
  {
    std::lock_guard lk(m_.mu_);
    gen = m_.gen_;
    if (gen != gen_) bindings = m_.bindings_;
    pending = m_.capture_;
  }
  if (gen != gen_) {
    gen_ = gen;
    compile(*bindings);
    resend_ = true;
  }
  if (pending != serving_) {
    serving_ = std::move(pending);
    capture_.reset();
    if (serving_) capture_.emplace(src_.captureCodes());
    resend_ = true;
  }
  if (resend_) {
    src_.watch(capture_ ? capture_->codes : watched_);
    resend_ = false;
  }

  const bool capturing = capture_.has_value();
  if (capture_) {
    src_.poll(capture_->down);
    feedResult r = capture_->feed();
    if (r.done) finishCapture(std::move(r));
  } else if (!watched_.empty()) {
    src_.poll(down_);
  }
  evaluate(capturing);
  const bool failed = emit();

  base::Duration delay = capture_ ? kCapturePollInterval
                         : !watched_.empty() ? kPollInterval
                                             : base::Duration::zero();
  if (failed && (delay == base::Duration::zero() || delay > kSendRetryInterval)) {
    delay = kSendRetryInterval;
  }
  return delay;
}

void poller::compile(const Bindings& bindings) {
  watched_.clear();
  for (const auto& [name, list] : bindings) {
    for (const Binding& b : list) watched_.insert(watched_.end(), b.Keys.begin(), b.Keys.end());
  }
  std::sort(watched_.begin(), watched_.end());
  watched_.erase(std::unique(watched_.begin(), watched_.end()), watched_.end());

  std::map<std::string, actionRT> index;
  for (actionRT& a : actions_) index.emplace(a.name, std::move(a));

  std::vector<actionRT> next;
  next.reserve(bindings.size() + index.size());
  for (const auto& [name, list] : bindings) {
    actionRT a;
    a.name = name;
    if (auto it = index.find(name); it != index.end()) {
      a.sent = it->second.sent;
      index.erase(it);
    }
    for (const Binding& b : list) {
      std::vector<size_t> combo;
      combo.reserve(b.Keys.size());
      for (Code c : b.Keys) {
        combo.push_back(std::lower_bound(watched_.begin(), watched_.end(), c) - watched_.begin());
      }
      a.combos.push_back(std::move(combo));
    }
    next.push_back(std::move(a));
  }
  orphans_ = false;
  for (auto& [name, old] : index) {
    if (!old.sent) continue;
    actionRT a;
    a.name = name;
    a.sent = true;
    a.orphan = true;
    next.push_back(std::move(a));
    orphans_ = true;
  }
  actions_ = std::move(next);
  down_.assign(watched_.size(), false);
}

void poller::evaluate(bool capturing) {
  for (actionRT& a : actions_) {
    a.want = false;
    if (capturing) continue;
    for (const auto& combo : a.combos) {
      if (std::all_of(combo.begin(), combo.end(), [&](size_t i) { return down_[i]; })) {
        a.want = true;
        break;
      }
    }
  }
}

bool poller::trySend(actionRT& a, bool down) {
  if (m_.events_.TryPush(Event{a.name, down}) != base::PushResult::kOk) return false;
  a.sent = down;
  return true;
}

bool poller::emit() {
  bool failed = false;
  for (actionRT& a : actions_) {
    if (!a.want && a.sent && !trySend(a, false)) failed = true;
  }
  for (actionRT& a : actions_) {
    if (a.want && !a.sent && !trySend(a, true)) failed = true;
  }
  if (orphans_) {
    std::erase_if(actions_, [](const actionRT& a) { return a.orphan && !a.sent; });
    orphans_ = std::any_of(actions_.begin(), actions_.end(),
                           [](const actionRT& a) { return a.orphan; });
  }
  return failed;
}

void poller::finishCapture(feedResult r) {
  {
    std::lock_guard lk(m_.mu_);
    if (m_.capture_ == serving_) {
      m_.capture_.reset();
      (void)serving_->result.TryPush(captureResult{std::move(r.b), r.err});
    }
  }
  serving_.reset();
  capture_.reset();
  resend_ = true;
  m_.signal();
}

void poller::shutdown() {
  for (actionRT& a : actions_) {
    if (a.sent) trySend(a, false);
  }
}

Manager::Manager(std::unique_ptr<source> src, base::Clock& clock)
    : src_(std::move(src)),
      clock_(clock),
      events_(kEventCapacity),
      timer_state_(std::make_shared<TimerState>()) {}

std::unique_ptr<Manager> newManager(std::unique_ptr<source> src, base::Clock& clock) {
  std::unique_ptr<Manager> m(new Manager(std::move(src), clock));
  m->start();
  return m;
}

void Manager::start() {
  task_ = std::thread([this] { run(); });
}

Manager::~Manager() { IgnoreError(Close()); }

void Manager::run() {
  poller p(*this);
  // On the system clock the wait itself carries the poll deadline: one
  // wake-up per poll instead of two (the clock's timer thread, then this
  // one). Other clocks (tests) drive the polls through their timers.
  const bool realTime = &clock_ == &base::SystemClock();
  for (;;) {
    const base::Duration delay = p.step();
    base::MonoTime deadline = base::kNoDeadline;
    if (realTime) {
      if (delay > base::Duration::zero()) deadline = clock_.Now() + delay;
    } else {
      armTimer(delay);
    }
    setParked(true);
    const int which = base::Select({&quit_, &wake_, &timer_state_->fired}, deadline);
    setParked(false);
    if (which == 0) break;
    // One step serves a wake-up and a timer that are ready together.
    wake_.Take();
    timer_state_->fired.Take();
  }
  p.shutdown();
  armTimer(base::Duration::zero());
}

void Manager::armTimer(base::Duration d) {
  // The clock runs the callback itself (it only raises a flag) rather than
  // on a thread of its own per firing, as a timer would.
  if (timer_id_) {
    clock_.Unschedule(*timer_id_);
    timer_id_.reset();
  }
  const uint64_t arm = ++timer_state_->arm;
  if (d <= base::Duration::zero()) return;
  timer_id_ = clock_.ScheduleAt(clock_.Now() + d, [ts = timer_state_, arm] {
    if (ts->arm.load() == arm) ts->fired.Notify();
  });
}

void Manager::setParked(bool parked) {
  {
    std::lock_guard lk(idle_mu_);
    parked_ = parked;
  }
  idle_cv_.notify_all();
}

bool Manager::WaitIdle(base::Duration timeout) {
  std::unique_lock lk(idle_mu_);
  return idle_cv_.wait_for(lk, timeout, [&] {
    return (parked_ && !wake_.Pending() && !timer_state_->fired.Pending()) || quit_.IsClosed();
  });
}

void Manager::SetBindings(const Bindings& m) {
  Bindings clean = normalizeBindings(m);
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    bindings_ = std::move(clean);
    gen_++;
  }
  signal();
}

base::Result<Binding> Manager::Capture(const base::ContextPtr& ctx) {
  if (ctx && ctx->IsDone()) return base::Result<Binding>(ctx->Err());
  if (!src_->status().Supported) return base::Result<Binding>(kErrHotkeysUnsupported);
  auto req = std::make_shared<captureReq>();
  {
    std::lock_guard lk(mu_);
    if (closed_) return base::Result<Binding>(kErrManagerClosed);
    if (capture_) (void)capture_->result.TryPush(captureResult{{}, kErrCaptureCanceled});
    capture_ = req;
  }
  signal();

  base::Result<captureResult> r = req->result.Pop(ctx);
  if (r.ok()) {
    if (r->err) return base::Result<Binding>(r->err);
    return base::Result<Binding>(std::move(r->b));
  }
  {
    std::lock_guard lk(mu_);
    if (capture_ == req) capture_.reset();
  }
  signal();
  return base::Result<Binding>(r.error());
}

hotkey::Status Manager::Status() { return src_->status(); }

void Manager::RequestPermission() { src_->requestPermission(); }

base::Error Manager::Close() {
  std::call_once(close_once_, [this] {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      if (capture_) {
        (void)capture_->result.TryPush(captureResult{{}, kErrManagerClosed});
        capture_.reset();
      }
    }
    quit_.Close();
    if (task_.joinable()) task_.join();
    close_err_ = src_->close();
  });
  return close_err_;
}

}  // namespace voxharbor::hotkey
