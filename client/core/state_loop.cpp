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
  base::json::Json last = base::json::Encode(State{}).value_or(base::json::Json());

  for (;;) {
    // 1.-2.
    (void)base::Select({&ctx_->Done(), &stateKick_, fired.get()});
    if (ctx_->IsDone()) {
      if (armed) (void)timer.Stop();
      return;
    }
    // 3.
    if (stateKick_.Take()) {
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
      (void)fired->Take();
    } else if (fired->Take()) {
      armed = false;
    } else {
      continue;
    }
    // 4.-5.
    stateUrgent_.store(false);
    State st = GetState();
    if (st.Rev == lastRev) continue;
    // 6. A change that ended where it started is not sent.
    base::Result<base::json::Json> tree = base::json::Encode(st);
    if (!tree.ok()) {
      log_.Error("encode event", {{"event", "state"}, {"err", tree.error()}});
      continue;
    }
    base::json::Json& body = *tree;
    base::json::Json cmp = body;
    cmp["rev"] = 0;
    lastRev = st.Rev;
    if (cmp == last) continue;
    // 7. The next event that is not urgent waits one interval after this
    // one is out, however long building it took.
    last = std::move(cmp);
    lastEmit = clock_->Now();
    emitted = true;
    emit("state", body);
  }
}

}  // namespace voxharbor::core
