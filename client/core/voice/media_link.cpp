// The voice component's media link: the per-link worker that answers the
// server's offers, delayed media checks and rate-limited restart requests.
#include <cctype>
#include <chrono>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "client/core/voice/voice_component.h"

namespace voxharbor::core {

using namespace std::chrono_literals;

namespace {

constexpr base::Duration kFirstCheck = 10s;
constexpr base::Duration kOfferCheck = 15s;
constexpr base::Duration kAnswerLimit = 10s;
constexpr base::Duration kRefusedCheck = 250ms;
constexpr base::Duration kFailedCheck = 1500ms;
constexpr base::Duration kRestartWindow = 60s;
constexpr std::size_t kMaxRestarts = 3;

// "connecting" is left out, so the worker's own timer never interrupts an attempt in progress;
// only a forced ScheduleMediaCheck does.
bool needsRestart(const rtc::State& st) { return st == "new" || st == "failed"; }

}  // namespace

// Splits each candidate line at whitespace and reads field 2 as transport, 5 as port and 7 as
// type. Lines with fewer than eight fields, another transport or a bad port are skipped, not
// treated as errors.
int SDPUDPPort(std::string_view sdp) {
  constexpr std::string_view kCandidate = "a=candidate:";
  int other = 0;
  std::size_t at = 0;
  while (at < sdp.size()) {
    std::size_t end = sdp.find('\n', at);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.substr(0, kCandidate.size()) != kCandidate) continue;
    std::vector<std::string_view> f;
    std::string_view rest = line.substr(kCandidate.size());
    std::size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
      std::size_t j = i;
      while (j < rest.size() && !std::isspace(static_cast<unsigned char>(rest[j]))) ++j;
      if (j > i) f.push_back(rest.substr(i, j - i));
      i = j;
    }
    if (f.size() <= 7 || !base::EqualFold(f[2], "udp") || f[6] != "typ") continue;
    // At most five digits keeps the sum below at 99999 or less, so the int cannot overflow before
    // the range check.
    if (f[5].empty() || f[5].size() > 5) continue;
    int port = 0;
    bool digits = true;
    for (char c : f[5]) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      port = port * 10 + (c - '0');
    }
    if (!digits || port < 1 || port > 65535) continue;
    // A host candidate wins even after others: with srflx 40000 listed before host 50000 the
    // result is 50000.
    if (f[7] == "host") return port;
    if (other == 0) other = port;
  }
  return other;
}

bool VoiceComponent::isLinkCurrentLocked(const SessionPtr& s, const LinkPtr& l) const {
  return s && host_.currentLocked() == s && s->link == l;
}

std::pair<SessionPtr, LinkPtr> VoiceComponent::currentLink() const {
  std::lock_guard lk(mu_);
  const SessionPtr& s = host_.currentLocked();
  if (!s || !s->link) return {};
  return {s, s->link};
}

void VoiceComponent::StartMediaWorker(const SessionPtr& s, const LinkPtr& l) {
  host_.goLoop([this, s, l] { mediaWorker(s, l); });
}

void VoiceComponent::mediaWorker(SessionPtr s, LinkPtr l) {
  // The timer callback holds weak pointers, so a pending check does not keep a finished session or
  // link alive. The worker itself holds both until its loop ends.
  std::weak_ptr<Session> ws = s;
  std::weak_ptr<Link> wl = l;
  // A peer that never connects is caught 10 s after the link started, or
  // 15 s after the last offer.
  auto check = [this, ws, wl] {
    SessionPtr cs = ws.lock();
    LinkPtr cl = wl.lock();
    if (!cs || !cl || !cl->peer || cl->done.IsClosed()) return;
    if (needsRestart(cl->peer->State())) requestRestart(cs, cl);
  };
  base::Timer timer = host_.afterFunc(kFirstCheck, check);
  for (;;) {
    // Blocks until an offer arrives; the end of the session's context or a closed inbox makes it
    // fail, which is the loop's only exit.
    base::Result<MediaInbox::Offer> o = l->media.TakeOffer(s->ctx);
    if (!o.ok()) break;
    (void)timer.Reset(kOfferCheck);
    const base::MonoTime took = clock_->Now();
    // One 10 s limit covers both applying the offer and sending the answer.
    auto [ctx, cancel] = base::WithTimeout(s->ctx, kAnswerLimit, *clock_);
    base::Error err;
    // The result is examined only after Applied has run, so the held candidates are released even
    // when the offer fails.
    base::Result<proto::SDP> answer = l->peer->HandleOffer(ctx, o->sdp);
    // Candidates held behind this offer go to the connection it made.
    for (const proto::ICECandidate& c : l->media.Applied(o->seq)) {
      if (base::Error e = l->peer->AddCandidate(c)) log_.Debug("add candidate", {{"err", e}});
    }
    if (answer.ok()) {
      if (l->media.OfferWaiting()) {
        cancel();
        continue;  // a newer offer is answered next
      }
      log_.Debug("answering offer", {{"took", clock_->Now() - took}});
      err = l->conn->Request(ctx, proto::kTypeRTCAnswer, *answer);
    } else {
      err = answer.error();
    }
    cancel();
    if (!err) continue;
    // No check is scheduled when the session, connection or peer has ended, or when a newer offer
    // is about to be negotiated anyway.
    if (s->ctx->IsDone() || base::Is(err, signal::ErrClosed) || base::Is(err, rtc::ErrPeerClosed) ||
        l->media.OfferWaiting()) {
      continue;
    }
    // A proto::Error is the server's refusal and is checked again after 250 ms; other failures
    // wait 1.5 s. Both are forced, so a peer still "connecting" is restarted too.
    if (base::As<proto::Error>(err)) {
      log_.Warn("media answer refused", {{"err", err}});
      ScheduleMediaCheck(s, l, kRefusedCheck, true);
    } else {
      log_.Warn("media negotiation failed", {{"err", err}});
      ScheduleMediaCheck(s, l, kFailedCheck, true);
    }
  }
  (void)timer.Stop();
}

void VoiceComponent::ScheduleMediaCheck(const SessionPtr& s, const LinkPtr& l,
                                        base::Duration delay, bool force) {
  std::weak_ptr<Session> ws = s;
  std::weak_ptr<Link> wl = l;
  std::lock_guard lk(mu_);
  if (!isLinkCurrentLocked(s, l)) return;
  // Each link has one check timer, so a later call replaces the earlier delay and its force flag.
  if (l->checkTimer) (void)l->checkTimer.Stop();
  l->checkTimer = host_.afterFunc(delay, [this, ws, wl, force] {
    SessionPtr cs = ws.lock();
    LinkPtr cl = wl.lock();
    if (!cs || !cl || !cl->peer) return;
    const rtc::State st = cl->peer->State();
    if (st == "connected") return;
    if (st == "connecting" && !force) return;
    requestRestart(cs, cl);
  });
}

// Allows three restarts per link in any 60 s. A request over the limit is not lost: one timer
// retries it when the oldest entry expires. Takes the client lock itself, so callers must not hold
// it.
void VoiceComponent::requestRestart(const SessionPtr& s, const LinkPtr& l) {
  signal::CallPtr call;
  {
    std::lock_guard lk(mu_);
    if (!isLinkCurrentLocked(s, l) || !l->conn) return;
    const base::MonoTime now = clock_->Now();
    std::erase_if(l->restarts, [&](base::MonoTime t) { return now - t >= kRestartWindow; });
    if (l->restarts.size() >= kMaxRestarts) {
      if (!l->restartTimer) {
        std::weak_ptr<Session> ws = s;
        std::weak_ptr<Link> wl = l;
        // Entries are appended in time order, so front is the oldest. With restarts at 0, 5 and 20
        // s, a request at 30 s waits 0 + 60 - 30 = 30 s, when the first entry leaves the window.
        const base::Duration wait = l->restarts.front() + kRestartWindow - now;
        l->restartTimer = host_.afterFunc(wait, [this, ws, wl] {
          SessionPtr cs = ws.lock();
          LinkPtr cl = wl.lock();
          if (!cs || !cl) return;
          {
            // Clearing the timer lets a later request arm a new one. The lock must be released
            // before requestRestart, which locks the same mutex.
            std::lock_guard lk2(mu_);
            cl->restartTimer = base::Timer();
          }
          if (cl->peer && needsRestart(cl->peer->State())) requestRestart(cs, cl);
        });
      }
      return;
    }
    l->restarts.push_back(now);
    call = l->conn->Go(proto::kTypeRTCRestart);
  }
  log_.Info("requesting media restart");
  // The reply is awaited in a separate task, outside the client lock, because ScheduleMediaCheck
  // takes that lock after a refusal.
  host_.goAny([this, s, l, call] {
    base::Error err = call->Err();
    if (!err) return;  // the server answers with a new offer
    if (base::As<proto::Error>(err)) {
      log_.Warn("media restart refused", {{"err", err}});
      ScheduleMediaCheck(s, l, kFailedCheck, true);
    } else if (!base::Is(err, signal::ErrClosed)) {
      log_.Warn("request failed", {{"type", std::string(proto::kTypeRTCRestart)}, {"err", err}});
    }
  });
}

}  // namespace voxharbor::core
