// The Client's state snapshot and the loop that pushes it as "state":
// at most one event per interval unless a change is urgent, none when
// nothing the user sees changed.
#include "client/core/client.h"
#include "client/core/session/snapshot_copy.h"
#include "client/core/session/state_text.h"

namespace voxharbor::core {

void Client::snapshotSourceLocked(SnapshotSource& src) const {
  src.rev = rev_;
  src.conn = connLocked();
  src.connected = currentLocked() && connLocked().Status == kStatusConnected;
  // The view's records: those changed since the last snapshot, when src
  // holds its lists.
  CopyView(viewLocked(), settingsLocked(), config_->PrefsRevLocked(), src);
  src.uid = uidLocked();
  src.nick = selfLocked().nick;
  src.muted = selfLocked().muted;
  src.deaf = selfLocked().deaf;
  src.away = selfLocked().away;
  src.awayMsg = selfLocked().awayMsg;
  src.status = selfLocked().status;
  src.echo = selfLocked().echo;
  src.micTest = voice_->MicTestLocked();
  src.transmitMode = settingsLocked().Audio.TransmitMode;
  chat_->SnapshotLocked(src);
  src.audio = voice_->ShownAudioLocked();
  src.screens.clear();
  src.myShares.clear();
  screen_->SnapshotLocked(src);
}

State Client::GetState() {
  SnapshotSource src;
  {
    std::lock_guard lk(mu_);
    snapshotSourceLocked(src);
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

void Client::stateLoop() {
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
    // 1.-2.
    (void)base::Select({&ctx_->Done(), &stateKick_, fired.get()});
    if (ctx_->IsDone()) {
      if (armed) (void)timer.Stop();
      return;
    }
    // 3. A timer's fire can come after its Stop (the callback was already
    // on its way) and so early: it then waits out the interval like a
    // wake-up does.
    const bool kicked = stateKick_.Take();
    const bool fire = fired->Take();
    if (!kicked && !fire) continue;
    if (fire) armed = false;
    const base::MonoTime now = clock_->Now();
    if (!stateUrgent_.load() && emitted && now - lastEmit < kStateInterval) {
      if (!armed) {
        timer = base::AfterFunc(*clock_, lastEmit + kStateInterval - now,
                                [fired] { fired->Notify(); });
        armed = true;
      }
      continue;
    }
    if (armed) (void)timer.Stop();
    armed = false;
    // 4.-5.
    stateUrgent_.store(false);
    bool changed = false;
    {
      std::lock_guard lk(mu_);
      changed = rev_ != lastRev;
      if (changed) snapshotSourceLocked(src);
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
    emitText("state", last);
  }
}

}  // namespace voxharbor::core
