// The state publisher's snapshot and its loop: at most one "state" event
// per interval unless a change is urgent, none when nothing the user sees
// changed.
#include "client/core/session/state_publisher.h"

#include <memory>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/timer.h"
#include "client/core/session/state_text.h"

namespace voxharbor::core {

StatePublisher::StatePublisher(Options o)
    : mu_(*o.mu), host_(*o.host), log_(std::move(o.log)), clock_(o.clock), ctx_(std::move(o.ctx)) {}

void StatePublisher::MarkDirtyLocked() {
  ++rev_;
  kick_.Notify();
}

void StatePublisher::MarkUrgentLocked() {
  urgent_.store(true);
  MarkDirtyLocked();
}

void StatePublisher::SnapshotLocked(SnapshotSource& src) const {
  src.rev = rev_;
  host_.snapshotSourceLocked(src);
}

State StatePublisher::Get() const {
  SnapshotSource src;
  {
    std::lock_guard lk(mu_);
    SnapshotLocked(src);
  }
  return BuildState(std::move(src));
}

namespace {
// withoutRev: a snapshot's text from just after its revision, the first
// member ({"rev":12,"conn":... gives ,"conn":...): what two snapshots are
// compared by.
std::string_view withoutRev(std::string_view text) {
  const size_t comma = text.find(',');
  return comma == std::string_view::npos ? std::string_view() : text.substr(comma);
}
}  // namespace

void StatePublisher::Loop() {
  // The timer's wake-up is shared with its callback, which may still run
  // on the clock's thread after the loop has stopped the timer.
  auto fired = std::make_shared<base::Kick>();
  base::Timer timer;
  bool armed = false;
  bool emitted = false;
  base::MonoTime lastEmit{};
  uint64_t lastRev = 0;
  // The snapshot goes out as text, written straight from the record (a
  // tree of 10,000 users costs several times the snapshot itself), and is
  // compared as text without its revision with the last one sent. The two
  // buffers swap and keep their capacity, so a large snapshot's memory is
  // allocated once.
  std::string last, next;
  SnapshotSource src;
  // The records that did not change since the last snapshot are copied
  // from their kept text (a 10,000-user text is mostly unchanged records).
  StateText writer;
  if (base::Error err = base::json::MarshalInto(State{}, last)) {
    log_.Error("encode event", {{"event", "state"}, {"err", err}});
  }

  for (;;) {
    settled_.store(armed ? 0 : lastRev);
    // 1.-2.
    (void)base::Select({&ctx_->Done(), &kick_, fired.get()});
    if (ctx_->IsDone()) {
      if (armed) (void)timer.Stop();
      return;
    }
    // 3. A timer's fire can come after its Stop (the callback was already
    // on its way) and so early: it then waits out the interval like a
    // wake-up does.
    const bool kicked = kick_.Take();
    const bool fire = fired->Take();
    if (!kicked && !fire) continue;
    if (fire) armed = false;
    const base::MonoTime now = clock_->Now();
    if (!urgent_.load() && emitted && now - lastEmit < kInterval) {
      if (!armed) {
        settled_.store(0);  // before the timer is seen armed
        timer = base::AfterFunc(*clock_, lastEmit + kInterval - now, [fired] { fired->Notify(); });
        armed = true;
      }
      continue;
    }
    if (armed) (void)timer.Stop();
    armed = false;
    // 4.-5.
    urgent_.store(false);
    bool changed = false;
    {
      std::lock_guard lk(mu_);
      changed = rev_ != lastRev;
      if (changed) SnapshotLocked(src);
    }
    if (!changed) continue;
    State st = BuildState(std::move(src));
    const base::Error err = writer.Write(st, next);
    // The lists go back to the source, records and all, for the next copy.
    TakeBack(st, src);
    if (err) {
      log_.Error("encode event", {{"event", "state"}, {"err", err}});
      continue;
    }
    lastRev = st.Rev;
    // 6. A change that ended where it started is not sent.
    if (withoutRev(next) == withoutRev(last)) continue;
    // 7. The next event that is not urgent waits one interval after this
    // one is out, however long building it took.
    last.swap(next);
    lastEmit = clock_->Now();
    emitted = true;
    host_.emitText("state", last);
  }
}

}  // namespace voxharbor::core
