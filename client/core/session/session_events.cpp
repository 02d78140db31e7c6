// The session component's handler of server events: every event of every link passes
// here, on that link's event task, in arrival order. Media events go to
// the link they came from without the client lock; all others are applied
// to the view of the current link under the lock (view_events.h), and
// what they raise is carried out after unlocking.
#include <cstdlib>
#include <string_view>

#include "client/core/session/session_component.h"
#include "client/core/session/view_events.h"

namespace voxharbor::core {

void SessionComponent::onEvent(const std::weak_ptr<Session>& ws, const std::weak_ptr<Link>& wl,
                     const proto::Envelope& env) {
  SessionPtr s = ws.lock();
  LinkPtr l = wl.lock();
  if (!s || !l) return;
  const std::string& t = env.T;
  // 1. Media events go to their own link, current or not.
  if (t == proto::kTypeRTCCandidate || t == proto::kTypeRTCOffer ||
      t == proto::kTypeVideoDownOffer) {
    onMediaEvent(s, l, env);
    return;
  }

  Effects fx;
  bool unknown = false;
  bool malformed = false;
  std::string reclaimWant;
  signal::CallPtr reclaimCall;
  {
    std::lock_guard lk(mu_);
    // 2. Only the current link of the current session changes the view.
    if (!IsCurrentLocked(s) || s->link != l) return;
    // 3.
    EventContext ctx;
    ctx.settings = &host_.settingsLocked();
    ctx.speakers = &host_.speakersLocked();
    ctx.dms = &host_.openDMsLocked();
    ctx.localNick = self_.nick;
    ctx.wantNick = s->wantNick;
    ctx.nickReq = l->nickReq;
    EventOutcome out = ApplyEvent(view_, ctx, env, fx);
    l->nickReq = ctx.nickReq;
    switch (out.route) {
      case EventRoute::kUnknown:
        unknown = true;
        break;
      case EventRoute::kChat:
        malformed = !host_.chatEventLocked(env, fx);
        break;
      case EventRoute::kScreen:
        host_.screenEventLocked(l, env, fx);
        break;
      case EventRoute::kMedia:
      case EventRoute::kDropped:
      case EventRoute::kHandled:
        break;
    }
    // A user who left took their screens out of the view; their watch
    // entries go with them.
    if (!fx.removed.empty()) host_.usersLeftLocked();
    if (out.urgent) {
      host_.markUrgentLocked();
    } else if (out.dirty) {
      host_.markDirtyLocked();
    }
    if (out.myChannel) noteMyChannelLocked(*s);
    if (out.kicked) {
      s->noRetry = true;
      s->endErr = base::MakeError<EndError>(out.kicked->code, out.kicked->msg, out.kicked->info);
      // The close runs on its own task; its loss then reaches supervise,
      // which ends the session with endErr instead of reconnecting.
      fx.deferred.push_back([this, l] { host_.goLoop([l] { l->conn->Close(); }); });
    }
    if (out.reclaimNick) {
      reclaimWant = *out.reclaimNick;
      proto::SelfUpdate u;
      u.Nick = reclaimWant;
      reclaimCall = l->conn->Go(proto::kTypeSelfUpdate, u);
    }
  }
  if (unknown) log_.Debug("unhandled event", {{"type", t}});
  // The payload is someone's chat: the line names only its type.
  if (malformed) log_.Warn("dropped malformed chat event", {{"type", t}});
  if (reclaimCall) {
    GoAny([this, s, l, reclaimWant, reclaimCall] { reclaimNickDone(s, l, reclaimWant, reclaimCall); });
  }
  // 4. The audio sync passes over every user: a burst of events gets one,
  // once the link's queue is drained.
  if (fx.sync || !fx.removed.empty()) {
    l->audioSyncDue = true;
    fx.sync = false;
    fx.removed.clear();
  }
  host_.run(std::move(fx));
}

void SessionComponent::onEventsDrained(const std::weak_ptr<Link>& wl) {
  LinkPtr l = wl.lock();
  if (!l || !l->audioSyncDue) return;
  l->audioSyncDue = false;
  host_.syncAudio();
}

void SessionComponent::onMediaEvent(const SessionPtr& s, const LinkPtr& l, const proto::Envelope& env) {
  if (env.T == proto::kTypeRTCCandidate) {
    proto::ICECandidate c;
    if (proto::Decode(env, c) || !l->peer) return;
    // A candidate that follows an offer not yet applied waits behind it.
    std::optional<proto::ICECandidate> now = l->media.Candidate(std::move(c));
    if (!now) return;
    if (base::Error err = l->peer->AddCandidate(*now)) log_.Debug("add candidate", {{"err", err}});
  } else if (env.T == proto::kTypeRTCOffer) {
    proto::SDP offer;
    if (proto::Decode(env, offer)) return;
    noteMediaPort(s, l, offer.SDP);
    l->media.PutOffer(std::move(offer));  // the newest offer wins
  } else if (env.T == proto::kTypeVideoDownOffer) {
    host_.videoOffer(l, env);
  }
}

void SessionComponent::noteMediaPort(const SessionPtr& s, const LinkPtr& l, const std::string& sdp) {
  const int64_t port = SDPUDPPort(sdp);
  if (port == 0) return;
  std::lock_guard lk(mu_);
  if (!IsCurrentLocked(s) || s->link != l || conn_.Status != kStatusConnected) return;
  if (conn_.MediaPort == port) return;
  conn_.MediaPort = port;
  host_.markDirtyLocked();
}

void SessionComponent::reclaimNickDone(const SessionPtr& s, const LinkPtr& l, const std::string& want,
                             signal::CallPtr call) {
  base::Error err = call->Err();
  {
    std::lock_guard lk(mu_);
    l->nickReq = false;
    if (!err && IsCurrentLocked(s) && s->link == l && s->wantNick == want) {
      self_.nick = want;
      host_.markUrgentLocked();
    }
  }
  if (err && !base::Is(err, signal::ErrClosed)) {
    log_.Debug("reclaiming nick failed", {{"nick", want}, {"err", err}});
  }
}

void SessionComponent::onMediaState(const std::weak_ptr<Session>& ws, const std::weak_ptr<Link>& wl,
                          const std::string& state) {
  SessionPtr s = ws.lock();
  LinkPtr l = wl.lock();
  if (!s || !l) return;
  {
    std::lock_guard lk(mu_);
    const bool up = state == "connected";
    if (IsCurrentLocked(s) && s->link == l && conn_.MediaUp != up) {
      conn_.MediaUp = up;
      host_.markUrgentLocked();
    }
  }
  log_.Debug("media state", {{"state", state}});
  using namespace std::chrono_literals;
  if (state == "closed" || state == "failed") {
    host_.scheduleMediaCheck(s, l, 1500ms);
  } else if (state == "disconnected") {
    host_.scheduleMediaCheck(s, l, 2500ms);
  }
}

}  // namespace voxharbor::core
