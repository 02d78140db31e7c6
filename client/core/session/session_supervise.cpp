// The session component's supervision of a session's link: noticing its loss,
// showing the reconnect attempts, and replacing it with backoff.
#include "client/core/session/session_component.h"

namespace voxharbor::core {

void SessionComponent::supervise(SessionPtr s, LinkPtr l) {
  while (l) {
    // 1. The end of the session or of the link's connection.
    (void)base::Select({&s->ctx->Done(), &l->conn->Done()});
    if (s->ctx->IsDone()) {
      teardownLink(s, l);
      return;
    }
    // 2.-3.
    base::Error err = l->conn->Err();
    base::Duration d = ReconnectDelay(opts_.backoff, 1, err);
    bool current = false;
    bool noRetry = false;
    base::Error endErr;
    {
      std::lock_guard lk(mu_);
      current = IsCurrentLocked(s);
      noRetry = s->noRetry;
      endErr = s->endErr;
      if (current && !noRetry) {
        if (s->link == l) s->link.reset();
        setReconnectingLocked(*s, 1, d, err);
      }
    }
    if (!current) {
      teardownLink(s, l);
      return;
    }
    if (noRetry) {
      failSession(s, endErr, true);
      return;
    }
    // 4. The old link closes on its own task so the new attempt need not
    // wait for it.
    host_.emitTalking();
    GoAny([this, s, l] { teardownLink(s, l); });
    log_.Warn("connection lost", {{"server", s->address}, {"err", err}});
    host_.playSound(kSoundDisconnect);
    // 5.
    l = reconnect(s, err, d);
  }
}

LinkPtr SessionComponent::reconnect(const SessionPtr& s, base::Error err, base::Duration d) {
  for (int n = 1;; ++n) {
    // 1. Attempt 1 was announced by supervise.
    if (n > 1) {
      d = ReconnectDelay(opts_.backoff, n, err);
      {
        std::lock_guard lk(mu_);
        if (!IsCurrentLocked(s)) return nullptr;
        setReconnectingLocked(*s, n, d, err);
      }
      host_.emitTalking();
    }
    // 2.
    if (base::SleepFor(s->ctx, d, *clock_)) return nullptr;
    // 3.
    base::Result<LinkPtr> l = establish(s);
    if (l.ok()) return *l;
    // 4.
    if (s->ctx->IsDone()) return nullptr;
    if (!Retryable(l.error())) {
      failSession(s, l.error(), true);
      return nullptr;
    }
    log_.Info("reconnect failed", {{"attempt", n}, {"err", l.error()}});
    err = l.error();
  }
}

void SessionComponent::setReconnectingLocked(const Session& s, int attempt, base::Duration d,
                                   const base::Error& err) {
  auto [code, text] = Classify(err);
  conn_ = ConnState{};
  conn_.Status = kStatusReconnecting;
  conn_.Address = s.address;
  conn_.Attempt = attempt;
  conn_.NextTry =
      clock_->UnixMilli() + std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  conn_.Error = text;
  conn_.ErrCode = code;
  view_.Reset();
  host_.resetTalkLocked();
  host_.markUrgentLocked();
}

}  // namespace voxharbor::core
