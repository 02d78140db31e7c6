// The per-link video peer: made when a link on which the server offers
// screen sharing is installed, with one task answering the server's watch
// (down) offers, newest only, and one driving the publish (up)
// negotiation with two retries; keyframe requests for own shares; watched
// tracks handed to the video relay; and the end of it all with the link.
#include "client/core/screen/screen_rules.h"
#include "client/core/screen/screen_sharing.h"
#include "client/rtc/peer_connection.h"
#include "client/signal/address.h"

namespace voxharbor::core {

namespace {

using namespace std::chrono_literals;

// One limit for both halves of an answer: the peer's handling of the offer and the request that
// sends the result.
constexpr base::Duration kDownAnswerLimit = 10s;
constexpr base::Duration kUpNegotiationLimit = 15s;
// The n-th failure in a row waits n times this before the next attempt;
// the third gives up.
constexpr base::Duration kUpRetryStep = 500ms;
constexpr int kUpAttempts = 3;

// twoCauses: an error with its own text that wraps two errors, both
// reachable by Is.
class twoCauses final : public base::ErrorBase {
 public:
  // The text is given separately, so the log shows one message while Is can match either cause.
  twoCauses(std::string text, base::Error a, base::Error b)
      : text_(std::move(text)), a_(std::move(a)), b_(std::move(b)) {}
  std::string Message() const override { return text_; }
  std::vector<base::Error> Causes() const override { return {a_, b_}; }

 private:
  std::string text_;
  base::Error a_, b_;
};

// False for errors that did not come from the server as a proto::Error, whatever their text says.
bool serverCode(const base::Error& err, std::string_view code) {
  const auto* e = base::As<proto::Error>(err);
  return e && e->Code == code;
}

// trackSource: a received track as the relay reads it; the track's read
// time-out also counts as a deadline passing, which is how the relay
// tells silence from the track's end.
class trackSource final : public video::Source {
 public:
  explicit trackSource(std::shared_ptr<rtc::VideoTrack> t) : t_(std::move(t)) {}
  // Only a read time-out that does not already match kErrDeadlineExceeded is wrapped; it keeps its
  // text and its first cause. Packets and other errors pass through unchanged.
  base::Result<size_t> ReadRTP(std::span<uint8_t> buf) override {
    auto n = t_->ReadRTP(buf);
    if (!n.ok() && base::Is(n.error(), rtc::kErrReadTimeout) &&
        !base::Is(n.error(), base::kErrDeadlineExceeded)) {
      const base::Error err = n.error();
      return base::MakeError<twoCauses>(err.Message(), err, base::kErrDeadlineExceeded);
    }
    return n;
  }
  base::Error RequestKeyframe() override { return t_->RequestKeyframe(); }
  base::Error SetReadDeadline(base::MonoTime t) override { return t_->SetReadDeadline(t); }

 private:
  std::shared_ptr<rtc::VideoTrack> t_;
};

}  // namespace

// Returns null unless the server gives both a screen limit and the screen feature; the other
// methods take a null video as a link without screen sharing.
std::shared_ptr<LinkVideo> ScreenSharing::NewLinkVideo(const SessionPtr& s, const LinkPtr& l,
                                                       const std::string& address,
                                                       const proto::Welcome& w) {
  if (!w.Limits.Screen || !proto::HasFeature(w.Features, proto::kFeatureScreen)) return nullptr;
  auto lv = std::make_shared<LinkVideo>();
  // Weak pointers, because the peer keeps the callbacks and is itself held through the link's
  // video; strong ones would keep the link alive in a circle.
  std::weak_ptr<Session> ws = s;
  std::weak_ptr<Link> wl = l;
  std::shared_ptr<EventGate> gate = gate_;
  rtc::VideoConfig vc;
  vc.Logger = log_.With({{"component", "video-rtc"}});
  vc.ServerAddr = address;
  vc.IncludeLoopback = signal::IsLoopback(address);
  vc.ICEServers = w.ICEServers;
  // The peer's callbacks pass the gate, so none outlives the client.
  vc.OnTrack = [this, gate](std::shared_ptr<rtc::VideoTrack> t) {
    // The shared lock is held for as long as receiveTrack runs, so whoever takes the gate
    // exclusively waits until the track or the relay has ended.
    std::shared_lock g(gate->mu);
    if (gate->alive) receiveTrack(std::move(t));
  };
  vc.OnKeyframeRequest = [this, gate](uint32_t id) {
    std::shared_lock g(gate->mu);
    if (gate->alive) OnKeyframeRequest(id);
  };
  vc.OnUpState = [this, gate, ws, wl](const rtc::State& st) {
    std::shared_lock g(gate->mu);
    if (gate->alive) onVideoUpState(ws, wl, st);
  };
  // Captures a copy of the logger and not this, so it needs no gate.
  vc.OnDownState = [log = log_](const rtc::State& st) { log.Debug("video down state", {{"state", st}}); };
  lv->peer = rtc::VideoPeer::NewVideo(std::move(vc));
  return lv;
}

// The link's video must be set before this call. Both tasks hold the session and the link by
// shared pointer, so these live at least until the workers return.
void ScreenSharing::StartLinkVideo(const SessionPtr& s, const LinkPtr& l) {
  if (!l->video) return;
  host_.goLoop([this, s, l] { videoDownWorker(s, l); });
  host_.goLoop([this, s, l] { videoUpWorker(s, l); });
}

// An offer that does not decode is dropped silently, as is one for a link without video.
void ScreenSharing::OnVideoOffer(const LinkPtr& l, const proto::Envelope& env) {
  proto::VideoSDP offer;
  if (proto::Decode(env, offer) || !l->video) return;
  l->video->offers.Put(std::move(offer));  // replaces one not yet taken
}

// Runs until the link is done; a failed answer is logged and the next offer is awaited. If offer 2
// arrives while offer 1 is being handled, the answer to 1 is thrown away unsent and the loop takes
// 2.
void ScreenSharing::videoDownWorker(SessionPtr s, LinkPtr l) {
  LinkVideo& v = *l->video;
  for (;;) {
    // 1.
    if (base::Select({&l->done, &v.offers}) == 0) return;
    std::optional<proto::VideoSDP> offer = v.offers.TryTake();
    // Waking up does not guarantee an offer, so an empty take goes back to waiting.
    if (!offer) continue;
    // 2.
    auto dc = base::WithTimeout(s->ctx, kDownAnswerLimit);
    auto answer = v.peer->HandleDownOffer(dc.ctx, *offer);
    base::Error err;
    if (answer.ok()) {
      // 3. A newer offer gets the answer instead.
      if (v.offers.Ready()) {
        dc.cancel();
        continue;
      }
      // 4.
      err = l->conn->Request(dc.ctx, proto::kTypeVideoDownAnswer, *answer);
    } else {
      err = answer.error();
    }
    dc.cancel();
    // 5.
    if (!err || s->ctx->IsDone() || base::Is(err, signal::ErrClosed) ||
        base::Is(err, rtc::ErrPeerClosed)) {
      continue;
    }
    // This refusal is expected when offers overtake each other, hence only a debug line. The
    // generation comes from the answer, or from the offer if no answer was made.
    if (serverCode(err, "invalid")) {
      log_.Debug("video answer refused as stale", {{"gen", answer.ok() ? answer->Gen : offer->Gen}});
    } else {
      log_.Warn("video negotiation failed", {{"err", err}});
    }
  }
}

// Negotiates when a share change kicks negKick or when the retry timer fires. With each retry
// failing, the waits are 500 ms and 1000 ms, and the third failure fails the link's shares. A kick
// during a wait negotiates at once and its failure counts too.
void ScreenSharing::videoUpWorker(SessionPtr s, LinkPtr l) {
  LinkVideo& v = *l->video;
  // Shared with the timer's callback, which may still hold it when this worker has returned.
  auto retry = std::make_shared<base::Kick>();
  base::Timer timer;  // made stopped: nothing armed
  // Stops the timer on every way out of the loop. It is declared after the timer, so it is
  // destroyed before it.
  struct StopTimer {
    base::Timer& t;
    ~StopTimer() { t.Stop(); }
  } stopTimer{timer};
  const rtc::Exchange exchange = [l](const base::ContextPtr& ctx,
                                     const proto::VideoSDP& offer) -> base::Result<proto::VideoSDP> {
    proto::VideoSDP answer;
    base::Error err = l->conn->Request(ctx, proto::kTypeVideoUpOffer, offer, &answer);
    // The server has lost its side of the up connection. The wrapped error lets the peer recognise
    // this by ErrServerDroppedUp, while the server's own error stays reachable.
    if (err && serverCode(err, "restart")) {
      return base::MakeError<twoCauses>(rtc::ErrServerDroppedUp.Message() + ": " + err.Message(),
                                        rtc::ErrServerDroppedUp, err);
    }
    if (err) return err;
    return answer;
  };
  int attempt = 0;
  for (;;) {
    // 1.
    const int which = base::Select({&l->done, retry.get(), &v.negKick});
    if (which == 0) return;
    // Both kicks are taken before negotiating: several changes merge into one round, and a kick
    // that comes during the round is kept for the next one.
    retry->Take();
    v.negKick.Take();
    // This round replaces a retry that is still pending.
    timer.Stop();
    // 2.
    auto uc = base::WithTimeout(s->ctx, kUpNegotiationLimit);
    base::Error err = v.peer->NegotiateUp(uc.ctx, exchange);
    uc.cancel();
    // 3.-4.
    if (!err) {
      // Only failures in a row count towards giving up.
      attempt = 0;
      continue;
    }
    if (s->ctx->IsDone() || base::Is(err, signal::ErrClosed) || base::Is(err, rtc::ErrPeerClosed)) {
      return;
    }
    // 5.
    ++attempt;
    log_.Warn("screen share negotiation failed", {{"err", err}, {"attempt", attempt}});
    // 6.
    if (attempt >= kUpAttempts) {
      // The shares are failed before the peer is reset, and no timer is armed. The worker then
      // waits for a new kick, which starts again with all its attempts.
      failLinkShares(l, kCodeNegotiation, "could not set up the video connection: " + ErrorDetail(err));
      v.peer->ResetUp();
      attempt = 0;
      continue;
    }
    // 7.
    timer = base::AfterFunc(*clock_, kUpRetryStep * attempt, [retry] { retry->Notify(); });
  }
}

// Only "closed" and "failed" need action. The reset is handed to a task instead of being done
// inside the peer's callback, and a new negotiation starts only if the link still has shares that
// have not failed.
void ScreenSharing::onVideoUpState(const std::weak_ptr<Session>&, const std::weak_ptr<Link>& wl,
                                   const std::string& state) {
  log_.Debug("video up state", {{"state", state}});
  if (state != "closed" && state != "failed") return;
  LinkPtr l = wl.lock();
  if (!l || !l->video) return;
  host_.goLoop([this, l] {
    // The link may have ended between the callback and the start of this task.
    if (l->done.IsClosed()) return;
    l->video->peer->ResetUp();
    if (ownSharesOn(l)) kickVideoUp(l);
  });
}

// The stream pointer is copied under mu_ and used after its release. An unknown id, or a share
// that has no stream yet, is ignored.
void ScreenSharing::OnKeyframeRequest(uint32_t id) {
  screen::StreamPtr st;
  {
    std::lock_guard lk(mu_);
    if (SharePtr sh = shareByIDLocked(id)) st = sh->stream;
  }
  if (st) st->RequestKeyframe();
}

// One track can carry different shares in turn: when the relay reports ErrTrackChanged, the id is
// read again, so packets first relayed as share 7 can go on as share 9. A track without an id, or
// any other result, ends the loop.
void ScreenSharing::receiveTrack(std::shared_ptr<rtc::VideoTrack> track) {
  trackSource src(track);
  for (;;) {
    std::optional<uint32_t> id = track->ShareID();
    if (!id) return;
    base::Error err = relay_->Receive(*id, src);
    if (!base::Is(err, rtc::ErrTrackChanged)) return;
  }
}

// Failed shares stay listed but send nothing, so they do not count.
bool ScreenSharing::ownSharesOn(const LinkPtr& l) {
  std::lock_guard lk(mu_);
  for (const auto& [local, sh] : shares_) {
    if (sh->link.lock() == l && sh->status != kShareError) return true;
  }
  return false;
}

// failShareLocked leaves the entries in shares_, which keeps this loop's iterator valid. The notes
// are collected and run together once mu_ is free.
void ScreenSharing::failLinkShares(const LinkPtr& l, const std::string& code,
                                   const std::string& detail) {
  Effects fx;
  {
    std::lock_guard lk(mu_);
    for (const auto& [local, sh] : shares_) {
      if (sh->link.lock() == l && sh->status != kShareError) failShareLocked(sh, code, detail, fx);
    }
  }
  host_.run(std::move(fx));
}

void ScreenSharing::kickVideoUp(const LinkPtr& l) {
  if (l && l->video) l->video->negKick.Notify();
}

// The shares leave the list before the peer closes, so a "closed" state reported by the peer finds
// none on this link and starts no new negotiation. Closing the peer and running the effects happen
// without mu_.
void ScreenSharing::CloseLinkVideo(const SessionPtr& s, const LinkPtr& l) {
  Effects fx;
  {
    std::lock_guard lk(mu_);
    endLinkSharesLocked(s, l, fx);
  }
  if (l->video) l->video->peer->Close();
  host_.run(std::move(fx));
}

}  // namespace voxharbor::core
