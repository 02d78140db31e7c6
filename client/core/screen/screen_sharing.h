// ScreenSharing: the core's side of screen sharing, one per client.
//
//   ScreenSharing screen({&mu, &host, log, clock, newScreen, newRelay, origins, gate});
//   auto local = screen.Share(req);         // the share's local number
//   screen.Watch({7, 9});                   // the remote screens to receive
//   screen.Close();                         // at shutdown
//
// It owns the capture back end (made on its own thread from the start) and
// the video relay, the own shares with their tasks, the watch list, the
// shares offered again after a lost link, and each link's video peer with
// its two negotiation tasks (made by the session through NewLinkVideo).
//
// It needs of the rest of the core only ScreenHost: the current session,
// the server view (whose screens its events and the welcome fill), the
// settings' screen section, the own nick, the state marks, the shutdown
// flag, the task starter and the carrying out of Effects.
//
// Locks: its state is guarded by the one client lock (Options::mu), which
// it never holds while it calls the back end, the server or the host's
// run. Methods ending in Locked run with that lock held by the caller; the
// others take it themselves and must be called without it. The back end
// and support flag are set once when the probe ends and are read without
// the lock only after Ready has closed; the relay is fixed at construction.
// The video peers' callbacks run under the event gate (Options::gate) held
// shared.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "base/sync.h"
#include "client/core/effects.h"
#include "client/core/errors.h"
#include "client/core/event_gate.h"
#include "client/core/screen/screen.h"
#include "client/core/screen/screen_state.h"
#include "client/core/session/session.h"
#include "client/core/session/snapshot.h"
#include "client/core/session/view.h"
#include "client/rtc/video_peer.h"
#include "client/screen/backend.h"
#include "proto/messages.h"

namespace voxharbor::core {

// The error of the source checks (the other screen errors are in screen.h).
extern const base::Error kErrInvalidSource;  // "invalid source"

// ScreenHost: what screen sharing reaches of the rest of the core.
class ScreenHost {
 public:
  virtual ~ScreenHost() = default;
  // With the client lock held:
  // currentLocked: the current session; null without one.
  virtual SessionPtr currentLocked() const = 0;
  // viewLocked: the connected server as the client sees it.
  virtual View& viewLocked() = 0;
  virtual const ScreenSettings& screenSettingsLocked() const = 0;
  // ownNickLocked: the own user's nick, shown on the own screens.
  virtual const std::string& ownNickLocked() const = 0;
  // markDirtyLocked / markUrgentLocked: the state changed; urgent sends it
  // at once.
  virtual void markDirtyLocked() = 0;
  virtual void markUrgentLocked() = 0;
  // Without it:
  // closed: the client is shut down.
  virtual bool closed() const = 0;
  // goLoop starts a task that shutdown waits for; false once the task
  // starter is closed. goAny runs it here in that case.
  virtual bool goLoop(std::function<void()> fn) = 0;
  virtual void goAny(std::function<void()> fn) = 0;
  // run carries out what handlers collected under the lock.
  virtual void run(Effects fx) = 0;
};

class ScreenSharing {
 public:
  struct Options {
    std::mutex* mu = nullptr;     // the client lock
    ScreenHost* host = nullptr;
    base::Logger log;
    base::Clock* clock = nullptr;
    ScreenFactory newScreen;      // none: sharing is not supported
    RelayFactory newRelay;        // none: the built-in relay hub
    std::vector<std::string> videoOrigins;
    // The gate of the client's event handlers; the video peers' callbacks
    // pass it.
    std::shared_ptr<EventGate> gate;
  };

  // The constructor starts making the back end and makes the relay.
  explicit ScreenSharing(Options o);
  // Waits for the probe's thread when Close did not (a client whose
  // construction failed after this part was made).
  ~ScreenSharing();
  ScreenSharing(const ScreenSharing&) = delete;
  ScreenSharing& operator=(const ScreenSharing&) = delete;

  // ---- the client's operations (see Client) ----
  base::Result<std::vector<ScreenSource>> Sources(bool thumbnails);
  base::Error Forget(const std::string& sourceID);
  base::Result<uint32_t> Share(const ScreenShareRequest& req);
  base::Error Stop(uint32_t local);
  base::Error StopAll();
  base::Error Watch(const std::vector<uint32_t>& ids);
  base::Result<IPCInfo> VideoIPC();
  const base::Signal& Ready() const;
  // Close ends every own share (waiting for their tasks up to 2 s in all)
  // and the relay; a probe still running finds the client gone.
  void Close();

  // ---- the session's part ----
  // NewLinkVideo: the video state of a new link; null when the server
  // offers no screen sharing on it.
  std::shared_ptr<LinkVideo> NewLinkVideo(const SessionPtr& s, const LinkPtr& l,
                                          const std::string& address, const proto::Welcome& w);
  // StartLinkVideo starts the link's down and up negotiation tasks.
  void StartLinkVideo(const SessionPtr& s, const LinkPtr& l);
  // CloseLinkVideo ends the link's own shares (offered again when the
  // session lives on) and its video peer.
  void CloseLinkVideo(const SessionPtr& s, const LinkPtr& l);
  // OnVideoOffer hands the server's down offer to the link's task.
  void OnVideoOffer(const LinkPtr& l, const proto::Envelope& env);
  // WelcomeLocked takes the welcome's features and screens, offers the
  // lost shares again and restores the watch list by the screens' keys.
  void WelcomeLocked(const LinkPtr& l, const proto::Welcome& w, Effects& fx);
  // OnEventLocked: "screen.add", "screen.update", "screen.remove",
  // "screen.viewers".
  void OnEventLocked(const LinkPtr& l, const proto::Envelope& env, Effects& fx);
  // PruneWatchLocked drops watch entries whose screen is gone;
  // ClearWatchLocked drops them all (the session ended).
  void PruneWatchLocked();
  void ClearWatchLocked() { watch_.clear(); }
  // SnapshotLocked fills the snapshot's screens, own shares and support.
  void SnapshotLocked(SnapshotSource& src) const;
  // OnKeyframeRequest: the server asks for a keyframe of share id.
  void OnKeyframeRequest(uint32_t id);
  // WatchLocked: the watch list in order.
  const std::vector<WatchEntry>& WatchLocked() const { return watch_; }

 private:
  // ---- the back end (screen_lifecycle.cpp) ----
  // screenProbed takes the back end once it is made; screenBackend waits
  // for that.
  void screenProbed(screen::BackendPtr b);
  const screen::BackendPtr& screenBackend();

  // ---- own shares (screen_share.cpp) ----
  void runShare(SessionPtr s, LinkPtr l, SharePtr sh);
  std::optional<screen::Source> findSource(const std::string& id);
  void shareResized(const LinkPtr& l, const SharePtr& sh, const screen::StreamPtr& st);
  // registeredLocked: sh is still the share under its local number.
  bool registeredLocked(const SharePtr& sh) const;
  SharePtr shareByIDLocked(uint32_t id) const;

  // ---- endings and resume offers (screen_endings.cpp) ----
  void shareFailed(const SharePtr& sh, const std::string& code, const base::Error& err);
  void failShareLocked(const SharePtr& sh, const std::string& code, const std::string& detail,
                       Effects& fx);
  void shareEnded(const SharePtr& sh, const base::Error& err);
  void dropShare(const SharePtr& sh);
  void unpublish(const LinkPtr& l, uint32_t id);
  void endLinkSharesLocked(const SessionPtr& s, const LinkPtr& l, Effects& fx);
  void offerResumeLocked(Effects& fx);

  // ---- remote screens and watching (screen_remote.cpp) ----
  bool screenAvailableLocked() const;

  // ---- the per-link video peer (screen_link.cpp) ----
  void videoDownWorker(SessionPtr s, LinkPtr l);
  void videoUpWorker(SessionPtr s, LinkPtr l);
  void onVideoUpState(const std::weak_ptr<Session>& ws, const std::weak_ptr<Link>& wl,
                      const std::string& state);
  void receiveTrack(std::shared_ptr<rtc::VideoTrack> track);
  bool ownSharesOn(const LinkPtr& l);
  void failLinkShares(const LinkPtr& l, const std::string& code, const std::string& detail);
  static void kickVideoUp(const LinkPtr& l);

  std::mutex& mu_;
  ScreenHost& host_;
  base::Logger log_;
  base::Clock* clock_;
  std::shared_ptr<EventGate> gate_;

  // Set once when the probe ends (under mu_), read without it after
  // probe_->done.
  screen::BackendPtr backend_;
  bool supported_ = false;
  std::shared_ptr<ScreenProbe> probe_;
  std::thread probeThread_;  // joined by Close
  VideoRelayPtr relay_;  // fixed at construction

  // Guarded by mu_.
  uint32_t nextLocal_ = 0;
  std::map<uint32_t, SharePtr> shares_;
  std::vector<WatchEntry> watch_;
  std::vector<ResumeEntry> resume_;
};

}  // namespace voxharbor::core
