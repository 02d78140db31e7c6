// How own shares end: failing (the share stays listed with its error),
// a source that ended, a capture that stopped without error, the user's
// stops, the withdrawal from the server and the video peer, the shares of
// a link that went down, and the offer to share them again.
#include "client/core/screen/screen_rules.h"
#include "client/core/screen/screen_sharing.h"

namespace voxharbor::core {

namespace {

using namespace std::chrono_literals;

// "screen.unpublish" waits at most this for the server, session or not.
constexpr base::Duration kUnpublishLimit = 5s;
// Shares lost with their connection are offered again for this long.
constexpr base::Duration kResumeWindow = 120s;

// Matches only an error that carries a proto::Error; for a closed connection or a time-out without
// one, As gives null and the answer is false.
bool isNotFound(const base::Error& err) {
  const auto* e = base::As<proto::Error>(err);
  return e && e->Code == proto::kCodeNotFound;
}

}  // namespace

// The first failure wins: a share that is no longer registered or already failed keeps its state
// and adds no second note, though the warning is still logged. The effects run only after mu_ is
// released.
void ScreenSharing::shareFailed(const SharePtr& sh, const std::string& code,
                                const base::Error& err) {
  Effects fx;
  {
    std::lock_guard lk(mu_);
    if (registeredLocked(sh) && sh->status != kShareError) {
      failShareLocked(sh, code, ErrorDetail(err), fx);
    }
  }
  log_.Warn("screen share failed", {{"share", sh->local}, {"code", code}, {"err", err}});
  host_.run(std::move(fx));
}

// The caller holds mu_ and has checked that the share has not failed yet, otherwise the user gets
// a second note. The entry stays in shares_ until a stop or the end of its link removes it.
void ScreenSharing::failShareLocked(const SharePtr& sh, const std::string& code,
                                    const std::string& detail, Effects& fx) {
  sh->status = kShareError;
  sh->err = detail;
  sh->errCode = code;
  host_.markUrgentLocked();
  sh->cancel();
  fx.notes.push_back(ShareErrorNote(sh->name, sh->kind, sh->wasLive, code, detail));
}

// Unlike a failure, this takes the share off the list. A share the user stopped first is no longer
// registered, so its ending capture raises no note.
void ScreenSharing::shareEnded(const SharePtr& sh, const base::Error& err) {
  Effects fx;
  {
    std::lock_guard lk(mu_);
    if (registeredLocked(sh)) {
      shares_.erase(sh->local);
      host_.markUrgentLocked();
      fx.notes.push_back(SourceEndedNote(sh->name, sh->kind, ErrorDetail(err)));
    }
  }
  sh->cancel();
  host_.run(std::move(fx));
}

// Removes the share without a note. Calling it again, or after Stop, changes nothing but repeats
// the cancel.
void ScreenSharing::dropShare(const SharePtr& sh) {
  {
    std::lock_guard lk(mu_);
    if (registeredLocked(sh)) {
      shares_.erase(sh->local);
      host_.markUrgentLocked();
    }
  }
  sh->cancel();
}

// The video peer lets go of the share first and a new up negotiation is kicked off; only then is
// the server told.
void ScreenSharing::unpublish(const LinkPtr& l, uint32_t id) {
  if (l->video) {
    l->video->peer->Unpublish(id);
    kickVideoUp(l);
  }
  if (l->done.IsClosed()) return;
  proto::ScreenRef ref;
  ref.ID = id;
  auto uc = base::WithTimeout(base::Background(), kUnpublishLimit);
  base::Error err = l->conn->Request(uc.ctx, proto::kTypeScreenUnpublish, ref);
  uc.cancel();
  // A closed connection or an unknown share means that nothing is left to withdraw, so neither is
  // logged.
  if (err && !base::Is(err, signal::ErrClosed) && !isNotFound(err)) {
    log_.Debug("screen unpublish", {{"share", id}, {"err", err}});
  }
}

// The local pointer keeps the share alive past its erasure, so that cancel can run without mu_. A
// second stop of the same number returns kErrShareNotFound.
base::Error ScreenSharing::Stop(uint32_t local) {
  SharePtr sh;
  {
    std::lock_guard lk(mu_);
    auto it = shares_.find(local);
    if (it == shares_.end()) return kErrShareNotFound;
    sh = it->second;
    shares_.erase(it);
    host_.markUrgentLocked();
  }
  sh->cancel();
  return {};
}

// Also forgets the shares waiting to be offered again, so a later welcome does not bring them
// back. It succeeds when there is nothing to stop.
base::Error ScreenSharing::StopAll() {
  std::map<uint32_t, SharePtr> gone;
  {
    std::lock_guard lk(mu_);
    gone.swap(shares_);
    resume_.clear();
    if (!gone.empty()) host_.markUrgentLocked();
  }
  for (auto& [local, sh] : gone) sh->cancel();
  return {};
}

void ScreenSharing::endLinkSharesLocked(const SessionPtr& s, const LinkPtr& l, Effects& fx) {
  // Shares are kept for a later offer only while their session is still the current one and not
  // ending; otherwise they just go.
  const bool alive = s && host_.currentLocked() == s && !s->ctx->IsDone();
  std::vector<std::string> names;
  for (auto it = shares_.begin(); it != shares_.end();) {
    // A copy of the pointer, not a reference to the map's own, because the share is still read
    // after its entry is erased.
    const SharePtr sh = it->second;
    if (sh->link.lock() != l) {
      ++it;
      continue;
    }
    sh->cancel();
    it = shares_.erase(it);  // ascending local numbers
    host_.markDirtyLocked();
    if (!alive || sh->status == kShareError) continue;
    ResumeEntry e;
    e.sess = s;
    e.at = clock_->Now();
    e.req = sh->req;
    e.name = sh->name.empty() ? ShareFallbackName(sh->kind) : sh->name;
    e.kind = sh->kind;
    names.push_back(e.name);
    resume_.push_back(std::move(e));
  }
  if (!names.empty()) fx.notes.push_back(ConnectionLostNote(names));
}

// The list is emptied before any check, so an entry gets one chance at most. A share lost at 10 s
// is still offered at 130 s, as exactly 120 s passes the test, and dropped at 131 s.
void ScreenSharing::offerResumeLocked(Effects& fx) {
  std::vector<ResumeEntry> entries;
  entries.swap(resume_);
  if (!supported_) return;
  const base::MonoTime now = clock_->Now();
  const SessionPtr cur = host_.currentLocked();
  for (const ResumeEntry& e : entries) {
    // The test of cur matters when there is no session: an expired entry also locks to null and
    // would compare equal.
    if (e.sess.lock() != cur || !cur || now - e.at > kResumeWindow) continue;
    fx.notes.push_back(ResumeNote(e.name, e.kind, e.req));
  }
}

}  // namespace voxharbor::core
