// Own screen shares: ScreenShare's checks and registration, and the task
// of one share (runShare): find the source, start the capture, publish
// it on the server and on the link's video peer, then write every access
// unit to the track until the share ends.
#include "base/text.h"
#include "client/core/screen/screen_rules.h"
#include "client/core/screen/screen_sharing.h"

namespace voxharbor::core {

namespace {

using namespace std::chrono_literals;

// The first access unit must come within this of publishing.
constexpr base::Duration kFirstFrameTimeout = 5s;
// "screen.publish" waits at most this for the server.
constexpr base::Duration kPublishLimit = 10s;

}  // namespace

// The caller holds mu_. Comparing the pointer as well as the number tells a task whether its own
// share is still listed, since others may have removed it while mu_ was free.
bool ScreenSharing::registeredLocked(const SharePtr& sh) const {
  auto it = shares_.find(sh->local);
  return it != shares_.end() && it->second == sh;
}

// The caller holds mu_. Id 0 marks a share without a server id, so it must not match; runShare
// refuses 0 as a published id for the same reason. The map is keyed by local number, hence the
// scan.
SharePtr ScreenSharing::shareByIDLocked(uint32_t id) const {
  if (id == 0) return nullptr;
  for (const auto& [local, sh] : shares_) {
    if (sh->id == id) return sh;
  }
  return nullptr;
}

// Returns the local number as soon as the task is launched, so a failure to capture or publish is
// reported later through the share's state and not by this result.
base::Result<uint32_t> ScreenSharing::Share(const ScreenShareRequest& req) {
  // 1.-2.
  screenBackend();
  if (!supported_) return kErrScreenUnsupported;
  if (req.SourceID.empty() || req.SourceID.size() > kMaxSourceIDBytes) return kErrInvalidSource;
  SessionPtr s;
  LinkPtr l;
  SharePtr sh;
  {
    // One lock spans the checks and the registration. Otherwise two calls could both see the last
    // free place and exceed MaxSources.
    std::lock_guard lk(mu_);
    if (host_.closed()) return kErrShutDown;
    // 3.-4.
    s = host_.currentLocked();
    if (!s || !s->link) return kErrNotConnected;
    l = s->link;
    if (!screenAvailableLocked() || !l->video) return kErrScreenUnavailable;
    // 5. Failed shares do not count.
    const proto::ScreenLimits lim = *host_.viewLocked().limits.Screen;
    int64_t active = 0;
    // Adds 1 for each share not in error: with a limit of 2, one live and one failed share still
    // leave a place.
    for (const auto& [local, other] : shares_) active += other->status != kShareError;
    if (lim.MaxSources > 0 && active >= lim.MaxSources) return kErrTooManyShares;
    // 6.-7.
    sh = std::make_shared<LocalShare>();
    sh->local = ++nextLocal_;
    sh->link = l;
    sh->sourceID = req.SourceID;
    sh->req = req;
    sh->opts = ScreenOptions(req, lim, host_.screenSettingsLocked());
    sh->maxKbps = lim.MaxKbps;
    sh->status = kShareStarting;
    // Derived from the session's context, while sh->cancel ends this share alone.
    auto cc = base::WithCancel(s->ctx);
    sh->ctx = cc.ctx;
    sh->cancel = cc.cancel;
    // 8.-9.
    resume_.clear();
    shares_[sh->local] = sh;
    host_.markUrgentLocked();
  }
  // 10. Once shutdown closed the starter, the share cannot run.
  if (!host_.goLoop([this, s, l, sh] { runShare(s, l, sh); })) {
    {
      std::lock_guard lk(mu_);
      // mu_ was free since the registration, so the entry may already be gone.
      if (registeredLocked(sh)) shares_.erase(sh->local);
    }
    sh->cancel();
    // runShare did not run, so its guard cannot close done; without this a waiter would hang.
    sh->done->Close();
    return kErrShutDown;
  }
  return sh->local;
}

// A failed listing, an unknown id and the picker entry all give nullopt. That is no error for
// runShare, which starts the capture anyway and just lacks an early name and kind.
std::optional<screen::Source> ScreenSharing::findSource(const std::string& id) {
  auto list = backend_->Sources(false);
  if (!list.ok()) return std::nullopt;
  for (screen::Source& src : *list) {
    if (src.ID != id) continue;
    if (src.Kind == screen::kKindPortal) return std::nullopt;  // the picker entry
    return std::move(src);
  }
  return std::nullopt;
}

// Runs as the share's own task and takes mu_ only for short updates, not across the capture start
// or the server request. Local guards clean up on every return, in reverse order of declaration:
// timer, publication, stream, then done.
void ScreenSharing::runShare(SessionPtr s, LinkPtr l, SharePtr sh) {
  // Declared first so that it is destroyed last: whoever waits on done finds the publication
  // withdrawn and the stream closed.
  struct DoneLast {
    SharePtr sh;
    ~DoneLast() { sh->done->Close(); }
  } doneLast{sh};

  // 1.
  std::string foundName;
  std::string kind = std::string(proto::kSourceMonitor);
  if (auto src = findSource(sh->sourceID)) {
    std::lock_guard lk(mu_);
    foundName = base::CleanText(src->Name, kShareNameChars);
    if (src->Kind == screen::kKindWindow) kind = std::string(proto::kSourceWindow);
    sh->name = foundName;
    sh->kind = kind;
    host_.markDirtyLocked();
  }

  // 2.
  base::Result<screen::StreamPtr> started = kErrNoStream;
  // A back end with this interface gets the share's context, so a cancel can reach a start in
  // progress. The plain Start cannot see it, which is one reason the context is checked again
  // afterwards.
  if (auto* cs = dynamic_cast<screen::ContextStarter*>(backend_.get())) {
    started = cs->StartContext(sh->ctx, sh->sourceID, sh->opts);
  } else {
    started = backend_->Start(sh->sourceID, sh->opts);
  }
  // A success that holds a null stream is turned into an error, so the code below may dereference
  // it.
  if (started.ok() && !*started) started = kErrNoStream;

  // 3.
  if (!started.ok()) {
    const base::Error err = started.error();
    // Filled under mu_ but run after the lock is released.
    Effects fx;
    bool failed = false;
    {
      std::lock_guard lk(mu_);
      if (registeredLocked(sh)) {
        // A cancelled start is not a failure: the share is removed without an error note.
        if (!base::Is(err, screen::kErrCanceled) && !sh->ctx->IsDone()) {
          failShareLocked(sh, ShareErrorCode(err), ErrorDetail(err), fx);
          failed = true;
        } else {
          shares_.erase(sh->local);
          host_.markUrgentLocked();
        }
      }
    }
    if (failed) {
      log_.Warn("screen capture failed", {{"source", sh->sourceID}, {"err", err}});
      host_.run(std::move(fx));
    }
    return;
  }
  screen::StreamPtr stream = *started;
  // 4.
  if (sh->ctx->IsDone()) {
    // The closing guard does not exist yet, so the stream is closed by hand.
    stream->Close();
    return;
  }
  // 5. From here the stream is closed when the task ends.
  struct CloseStream {
    screen::StreamPtr st;
    ~CloseStream() { st->Close(); }
  } closeStream{stream};
  screen::Info info = stream->Info();
  std::string name = base::CleanText(info.Name, kShareNameChars);
  if (name.empty()) name = foundName;
  // Other kinds, such as the portal's, keep the kind found in the source list or the monitor
  // default.
  if (info.Kind == screen::kKindWindow || info.Kind == screen::kKindMonitor) kind = info.Kind;
  if (name.empty()) name = ShareFallbackName(kind);
  {
    std::lock_guard lk(mu_);
    if (sh->ctx->IsDone()) return;
    sh->stream = stream;
    sh->info = info;
    sh->name = name;
    sh->kind = kind;
    host_.markDirtyLocked();
  }

  // 6.-7.
  proto::ScreenPublished pub;
  base::Error perr;
  {
    // Built on the session's context, not the share's: cancelling the share does not abort the
    // request, so the id still arrives and step 8 can withdraw the publication.
    auto pc = base::WithTimeout(s->ctx, kPublishLimit);
    perr = l->conn->Request(pc.ctx, proto::kTypeScreenPublish,
                            PublishRequest(sh->local, kind, name, info, sh->opts, sh->maxKbps), &pub);
    pc.cancel();
  }
  if (!perr && pub.ID == 0) perr = kErrNoShareID;
  if (perr) {
    if (!sh->ctx->IsDone()) shareFailed(sh, kCodePublish, perr);
    return;
  }
  const uint32_t id = pub.ID;
  // 8.
  if (sh->ctx->IsDone()) {
    unpublish(l, id);
    return;
  }
  // 9.
  auto track = l->video->peer->Publish(id);
  if (!track.ok()) {
    // The guard that unpublishes is declared further down, so this path withdraws the id itself.
    unpublish(l, id);
    shareFailed(sh, kCodeNegotiation, track.error());
    return;
  }
  std::shared_ptr<rtc::UpTrack> up = *track;
  // 10. From here the publication is withdrawn before the stream closes.
  {
    std::lock_guard lk(mu_);
    sh->id = id;
    sh->up = up;
    host_.markDirtyLocked();
  }
  // Holds a plain pointer to the ScreenSharing, which therefore has to outlive this task.
  struct Unpublish {
    ScreenSharing* c;
    LinkPtr l;
    uint32_t id;
    ~Unpublish() { c->unpublish(l, id); }
  };
  // Declared after closeStream, so it runs first.
  Unpublish unpub{this, l, id};
  kickVideoUp(l);
  log_.Info("screen share started", {{"share", id},
                                     {"name", name},
                                     {"w", info.W},
                                     {"h", info.H},
                                     {"fps", info.FPS},
                                     {"kbps", info.Kbps},
                                     {"encoder", info.Encoder},
                                     {"hw", info.HW}});

  // 11.
  auto timedOut = std::make_shared<base::Kick>();
  // The callback owns a share of timedOut, so it stays valid even if it fires as the task returns.
  base::Timer firstFrame = base::AfterFunc(*clock_, kFirstFrameTimeout, [timedOut] { timedOut->Notify(); });
  struct StopTimer {
    base::Timer& t;
    ~StopTimer() { t.Stop(); }
  } stopTimer{firstFrame};
  bool first = true;
  base::Duration prevPTS{};
  int knownW = info.W, knownH = info.H;
  auto& frames = stream->Frames();
  for (;;) {
    // Frames first: a unit that is waiting wins over a timer that fires
    // at the same moment.
    const int which = base::Select({&frames, &sh->ctx->Done(), timedOut.get()});
    // The result is the position in the list: 0 frames, 1 cancelled, 2 first-frame timeout.
    if (which == 1) {
      log_.Info("screen share stopped", {{"share", id}});
      return;
    }
    if (which == 2) {
      timedOut->Take();
      if (!first) continue;  // fired while the first unit was on its way
      shareFailed(sh, kCodeNoFrames, kErrNoFrames);
      return;
    }
    std::optional<screen::AU> au = frames.TryPop();
    if (!au) {
      // An empty queue ends the share only once it is closed, so units still waiting are written
      // first.
      if (!frames.IsClosed()) continue;
      const base::Error err = stream->Err();
      // A source that went away ends the share, another error fails it with a code, and a close
      // without error drops it.
      if (err && base::Is(err, screen::kErrSourceEnded)) {
        shareEnded(sh, err);
      } else if (err) {
        shareFailed(sh, ShareErrorCode(err), err);
      } else {
        dropShare(sh);
      }
      log_.Info("screen capture ended", {{"share", id}, {"err", err}});
      return;
    }
    base::Duration dur;
    // The first unit has no predecessor, so its length comes from the rate: 60 fps gives 16666666
    // ns. Later ones use the PTS step, so units at 100 ms and 140 ms give 40 ms.
    if (first) {
      dur = FirstAUDuration(info.FPS);
      firstFrame.Stop();
      first = false;
    } else {
      dur = NextAUDuration(au->PTS, prevPTS);
    }
    prevPTS = au->PTS;
    // A size of 0 is ignored. Remembering the new size sends one resize per change, ahead of the
    // first unit that has it.
    if (au->W > 0 && au->H > 0 && (au->W != knownW || au->H != knownH)) {
      shareResized(l, sh, stream);
      knownW = au->W;
      knownH = au->H;
    }
    // A failed write is logged and the loop goes on; one lost unit does not end the share.
    if (base::Error err = up->WriteAU(au->Data, dur)) {
      log_.Debug("screen write", {{"share", id}, {"err", err}});
    }
  }
}

void ScreenSharing::shareResized(const LinkPtr& l, const SharePtr& sh,
                                 const screen::StreamPtr& st) {
  const screen::Info info = st->Info();
  signal::CallPtr call;
  uint32_t id = 0;
  {
    std::lock_guard lk(mu_);
    sh->info = info;
    id = sh->id;
    host_.markDirtyLocked();
    // Reuses the publish rules so that a resize gets the same clamps, then copies just the sides
    // and the rate.
    const proto::ScreenPublish p = PublishRequest(sh->local, sh->kind, sh->name, info, sh->opts, sh->maxKbps);
    proto::ScreenResize r;
    r.ID = id;
    r.W = p.W;
    r.H = p.H;
    r.FPS = p.FPS;
    call = l->conn->Go(proto::kTypeScreenResize, r);
  }
  if (!call) return;
  // The reply is only logged; the call ends with the link at the latest.
  host_.goAny([log = log_, call, id] {
    base::Error err = call->Err();
    // ErrClosed is what an ending link leaves behind, so it is not worth a log line.
    if (err && !base::Is(err, signal::ErrClosed)) log.Debug("screen resize", {{"share", id}, {"err", err}});
  });
}

}  // namespace voxharbor::core
