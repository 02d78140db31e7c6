// The records of the core's screen sharing: one own share (LocalShare),
// the entries of the watch and resume lists, the per-link video state
// (LinkVideo) and the making of the capture back end (ScreenProbe); they
// are held by ScreenSharing (screen_sharing.h). Every field is guarded by
// the client lock unless noted.
//
//   share ctx (child of the session's) --cancel--> runShare ends --> done closed
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/sync.h"
#include "client/core/screen/screen.h"
#include "client/rtc/video_peer.h"
#include "client/screen/backend.h"
#include "proto/messages.h"

namespace voxharbor::core {

struct Link;
struct Session;

// LocalShare: one own share, from ScreenShare until it is stopped, ended
// or removed with its link.
struct LocalShare {
  uint32_t local = 0;
  std::weak_ptr<Link> link;
  std::string sourceID;
  ScreenShareRequest req;
  screen::Options opts;
  int64_t maxKbps = 0;
  base::ContextPtr ctx;
  base::CancelFunc cancel;
  std::shared_ptr<base::Signal> done = std::make_shared<base::Signal>();
  std::string kind = std::string(proto::kSourceMonitor);
  std::string name;
  uint32_t id = 0;  // the server's share id once published
  std::string status;
  bool wasLive = false;
  std::string err, errCode;
  screen::Info info;
  std::vector<uint32_t> viewers;
  screen::StreamPtr stream;
  std::shared_ptr<rtc::UpTrack> up;
};
using SharePtr = std::shared_ptr<LocalShare>;

// ResumeEntry: a share lost with its connection, offered again at the
// session's next welcome.
struct ResumeEntry {
  std::weak_ptr<Session> sess;
  base::MonoTime at{};
  ScreenShareRequest req;
  std::string name;  // never empty
  std::string kind;
};

// WatchEntry: one watched remote screen and the key it had when chosen.
struct WatchEntry {
  uint32_t id = 0;
  std::string key;
  friend bool operator==(const WatchEntry&, const WatchEntry&) = default;
};

// LinkVideo: the video state of one link on which the server offers
// screen sharing. The queues are thread-safe on their own.
struct LinkVideo {
  std::shared_ptr<rtc::VideoPeer> peer;
  base::SlotQueue<proto::VideoSDP> offers;  // the newest unanswered down offer
  base::Kick negKick;                       // an up negotiation is wanted
};

// ScreenProbe: the making of the capture back end, which runs on its own
// thread because probing GStreamer's registry (and the portal on Wayland)
// takes long enough to delay the window. The thread holds only this record;
// done closes once the client has taken the result (or has gone). Shutdown
// waits for the thread.
struct ScreenProbe {
  base::Signal done;
  std::mutex mu;
  std::function<void(screen::BackendPtr)> onDone;  // guarded by mu; cleared by closeScreen
};

}  // namespace voxharbor::core
