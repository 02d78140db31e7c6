// The Client's state snapshot and the loop that pushes it as "state":
// at most one event per interval unless a change is urgent, none when
// nothing the user sees changed.
#include "client/core/client.h"

namespace voxharbor::core {

SnapshotSource Client::snapshotSourceLocked() const {
  SnapshotSource src;
  src.rev = rev_;
  src.conn = conn_;
  src.connected = sess_ && conn_.Status == kStatusConnected;
  src.server = view_.server;
  src.limits = view_.limits;
  src.session = view_.session;
  src.role = view_.role;
  src.perms = view_.perms;
  src.channels.reserve(view_.channels.size());
  for (const auto& [id, c] : view_.channels) src.channels.push_back(c);
  src.users.reserve(view_.users.size());
  for (const auto& [sid, u] : view_.users) {
    UserView v;
    v.user = u;
    if (auto it = settings_.Users.find(u.UID); it != settings_.Users.end()) {
      v.Volume = it->second.Volume;
      v.LocalMuted = it->second.Muted;
      v.Note = it->second.Note;
    }
    src.users.push_back(std::move(v));
  }
  src.uid = uid_;
  src.nick = self_.nick;
  src.muted = self_.muted;
  src.deaf = self_.deaf;
  src.away = self_.away;
  src.awayMsg = self_.awayMsg;
  src.status = self_.status;
  src.echo = self_.echo;
  src.micTest = micTestOn_;
  src.transmitMode = settings_.Audio.TransmitMode;
  src.unread = chat_.dm.unread;
  src.mentions = chat_.mentions;
  src.dms = chat_.dm.open;
  src.audio = audioSt_;
  screenSnapshotLocked(src);
  return src;
}

State Client::GetState() {
  SnapshotSource src;
  {
    std::lock_guard lk(mu_);
    src = snapshotSourceLocked();
  }
  return BuildState(std::move(src));
}

void Client::stateLoop() {
  // The timer's wake-up is shared with its callback, which may still run
  // on the clock's thread after the loop has stopped the timer.
  auto fired = std::make_shared<base::Kick>();
  base::Timer timer;
  bool armed = false;
  bool emitted = false;
  base::MonoTime lastEmit{};
  uint64_t lastRev = 0;
  // The last snapshot sent, as text with revision 0: comparing texts costs
  // a fraction of comparing trees, and a snapshot that shows nothing new is
  // never parsed into one.
  std::string last = base::json::Marshal(State{}).value_or(std::string());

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
    State st = GetState();
    if (st.Rev == lastRev) continue;
    // 6. A change that ended where it started is not sent.
    const uint64_t rev = st.Rev;
    st.Rev = 0;
    base::Result<std::string> text = base::json::Marshal(st);
    if (text.ok() && *text == last) {
      lastRev = rev;
      continue;
    }
    base::json::Json body;
    base::Error err = text.ok() ? base::json::Parse(*text, body) : text.error();
    if (err) {
      log_.Error("encode event", {{"event", "state"}, {"err", err}});
      continue;
    }
    body["rev"] = rev;
    lastRev = rev;
    // 7. The next event that is not urgent waits one interval after this
    // one is out, however long building it took.
    last = std::move(*text);
    lastEmit = clock_->Now();
    emitted = true;
    emit("state", body);
  }
}

}  // namespace voxharbor::core
