// Hub: relays watched screen shares to the web page over a local WebSocket.
//
//   auto hub = video::NewHub({.Origins = {"voxharbor://app"}});
//   auto info = hub->Info();            // starts the server on first use
//   page.Connect(info->url);            // "ws://127.0.0.1:PORT/v/TOKEN"
//   ...
//   base::Error err = hub->Receive(shareID, track);   // one task per track
//   ...
//   hub->Close();                       // at shutdown; Receive calls return
//
// For every received share track the core calls Receive, which reads the
// track's RTP packets, reassembles H.264 access units and hands each to the
// pages that subscribed to the share, with a configuration message when the
// stream's SPS changes and an end message when the track ends. The server
// listens on 127.0.0.1 only, at a path holding a random token, and admits
// only the web view's own origins, at most MaxConns pages at a time. Each
// page has one bounded queue; a page that does not keep up loses frames
// share by share and restarts at a keyframe, which the hub asks the sender
// for.
//
// Wire format (integers big-endian), hub to page, binary messages:
//   1 frame:  [1][flags: bit 0 key][id u32][pts µs i64, >= 0][arrival µs
//             since the Unix epoch i64][access unit, Annex-B]
//   2 config: [2]{"type":"config","id":N,"codec":"avc1.PPCCLL","w":W,"h":H}
//   3 end:    [3]{"type":"end","id":N}
// page to hub, text messages: {"type":"sub","ids":[...]} (replaces the
// page's subscription; the first 64 ids count) and {"type":"keyreq","id":N}.
//
// Thread: every method is thread-safe. Receive runs on the caller's task
// until the track fails or the hub closes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "client/video/h264_assembler.h"
#include "client/video/source.h"

namespace voxharbor::video {

// kErrHubClosed: "video: hub closed", from Info and Receive after Close.
extern const base::Error kErrHubClosed;

// DefaultOrigins: the origin under which the desktop shell's web view
// loads the page ("voxharbor://app"); the shell serves the page from its
// custom scheme only, so there is no http origin to admit.
std::vector<std::string> DefaultOrigins();

// HubConfig: construction settings; a value of 0 or less, or an empty one,
// takes the default.
struct HubConfig {
  base::Logger Logger;               // the process's default logger
  std::vector<std::string> Origins;  // exact "Origin" values admitted (DefaultOrigins)
  int MaxConns = 0;                  // most simultaneous pages (16)
  // Queue: a frame is queued only while fewer messages than this wait on
  // the page's connection; a control message while fewer than twice as
  // many (64).
  int Queue = 0;
  // QueueBytes: a frame is not queued when the bytes already queued plus
  // its size would exceed this (32 MiB).
  int64_t QueueBytes = 0;
  AssemblerConfig Assembler;  // every receiver's assembler
};

// IPCInfo: where the page connects; {"url": "..."}.
struct IPCInfo {
  std::string url;
  friend bool operator==(const IPCInfo&, const IPCInfo&) = default;
};

template <class IO, base::json::Self<IPCInfo> T>
void Describe(IO& io, T& v) {
  io.Field("url", v.url);
}
void ToJSON(base::json::Writer& out, const IPCInfo& v);
void FromJSON(base::json::Reader& in, IPCInfo& v);

namespace internal {
class HubImpl;
}  // namespace internal

class Hub {
 public:
  // Applies the defaults and makes the token; starts nothing.
  explicit Hub(HubConfig cfg = {});
  // Closes the hub (see Close).
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Info: the page's URL. The first call starts the server on a port the
  // system picks; later calls return the same URL. A failure to listen is
  // returned and the next call tries again; kErrHubClosed after Close.
  base::Result<IPCInfo> Info();

  // Receive: runs the receive loop of share `id` on the calling task until
  // the hub closes (kErrHubClosed) or src fails with an error other than a
  // read timeout (that error is returned). A read timeout is any error
  // that wraps base::kErrDeadlineExceeded: it only lets time pass. A second
  // Receive for the same id takes over silently: the first one's frames
  // are no longer relayed and its end sends nothing.
  // REQUIRES: src outlives the call and is read by this call only.
  base::Error Receive(uint32_t id, Source& src);

  // RequestKeyframe: asks the current receiver of id, if any, to request a
  // keyframe from its sender; never waits.
  void RequestKeyframe(uint32_t id);

  // Close: stops the server, closes every page and waits for the server's
  // tasks and every running Receive (each notices within one 40 ms read).
  // Idempotent. Afterwards Info and Receive return kErrHubClosed and new
  // pages get 503 "busy".
  void Close();

 private:
  std::shared_ptr<internal::HubImpl> impl_;
};

// NewHub: a Hub with cfg's defaults applied; starts nothing.
std::unique_ptr<Hub> NewHub(HubConfig cfg = {});

}  // namespace voxharbor::video
