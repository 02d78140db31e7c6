// What the client core needs of screen sharing: the settings' screen
// section, the share request of the UI, the views of screens and own
// shares in the "state" snapshot, the capture back end's factory, the
// video relay as the core uses it, and the core's screen error values.
//
//   core::Options o;
//   o.NewScreen = [] { return screen::Default(); };  // the running program
//   o.NewScreen = [fake] { return fake; };           // tests: a scripted back end
//
// The share records themselves (own shares, watch and resume entries) are
// in screen_state.h; the rules that need no client are in screen_rules.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "client/screen/backend.h"
#include "client/video/source.h"

namespace voxharbor::core {

// ScreenSettings: the "screen" section of the settings. Order is optional
// so that an update can tell "no order given" (keep the stored section)
// from an empty list; it is always written, as [] when empty.
struct ScreenSettings {
  std::string Preset = "auto";
  int Fps = 0;
  int Kbps = 0;
  bool Cursor = true;
  std::string Layout = "grid";
  std::optional<std::vector<std::string>> Order = std::vector<std::string>{};
  bool Notify = true;
  friend bool operator==(const ScreenSettings&, const ScreenSettings&) = default;
};

// ScreenSource: one shareable source, as the capture back end lists it.
using ScreenSource = screen::Source;

// ScreenFactory makes the capture back end once, at construction; null or
// an empty result counts as "not supported".
using ScreenFactory = std::function<screen::BackendPtr()>;

// ScreenShareRequest: the argument of ScreenShare, JSON from the UI, kept
// with the share for a later offer to share again.
struct ScreenShareRequest {
  std::string SourceID;  // "sourceId"
  std::string Preset;
  int Fps = 0;
  int Kbps = 0;
  bool Cursor = false;
  friend bool operator==(const ScreenShareRequest&, const ScreenShareRequest&) = default;
};
void ToJSON(base::json::Writer& out, const ScreenShareRequest& v);
void FromJSON(base::json::Reader& in, ScreenShareRequest& v);

// ScreenView: one live screen on the server in the state's "screens".
struct ScreenView {
  uint32_t Id = 0;
  uint32_t Sid = 0;
  std::string Uid;
  std::string Nick;
  std::string Kind;
  std::string Name;
  int64_t W = 0, H = 0, Fps = 0, Viewers = 0;
  int64_t Started = 0;
  bool Watching = false;
  bool Mine = false;
  std::string Key;
  friend bool operator==(const ScreenView&, const ScreenView&) = default;
};
void ToJSON(base::json::Writer& out, const ScreenView& v);

// MyShareView: one own share in the state's "myShares".
struct MyShareView {
  uint32_t Local = 0;
  uint32_t Id = 0;
  std::string SourceId;
  std::string Name;
  std::string Kind;
  int W = 0, H = 0, Fps = 0, Kbps = 0;
  std::string Encoder;
  bool Hw = false;
  std::vector<uint32_t> Viewers;
  std::string Status;
  std::string Error;      // left out when empty
  std::string ErrorCode;  // left out when empty
  bool WasLive = false;   // left out when false
  friend bool operator==(const MyShareView&, const MyShareView&) = default;
};
void ToJSON(base::json::Writer& out, const MyShareView& v);

// IPCInfo: where the web UI's decoder reaches the video relay.
struct IPCInfo {
  std::string URL;  // "url"
};
void ToJSON(base::json::Writer& out, const IPCInfo& v);

// VideoRelay: the local video relay as the core uses it: one per client,
// fed with every received share track, closed at shutdown. All methods
// are thread-safe.
class VideoRelay {
 public:
  virtual ~VideoRelay() = default;
  // Info: the page's WebSocket address; the listener starts on first use.
  virtual base::Result<IPCInfo> Info() = 0;
  // Receive relays share id's packets from src until the relay closes or
  // src fails with anything but a read timeout (that error is returned).
  virtual base::Error Receive(uint32_t id, video::Source& src) = 0;
  // Close: idempotent; Info and Receive fail afterwards.
  virtual void Close() = 0;
};
using VideoRelayPtr = std::shared_ptr<VideoRelay>;

// RelayConfig: what the core makes its relay with.
struct RelayConfig {
  base::Logger Logger;
  std::vector<std::string> Origins;  // empty: the relay's defaults
};
using RelayFactory = std::function<VideoRelayPtr(const RelayConfig&)>;

// Error values.
extern const base::Error kErrScreenUnavailable;   // "screen sharing is not available on this server"
extern const base::Error kErrScreenUnsupported;   // "screen sharing is not supported on this system"
// kErrScreenNotSupported is screen::kErrNotSupported itself, so that Is
// matches it across the layers.
extern const base::Error& kErrScreenNotSupported;  // "screen: sharing is not supported on this system"
extern const base::Error kErrTooManyShares;       // "too many shares"
extern const base::Error kErrShareNotFound;       // "share not found"
extern const base::Error kErrNoFrames;  // "the capture delivers no picture (the window may be minimized or not drawn)"
extern const base::Error kErrNoShareID;   // "the server returned no share id"
extern const base::Error kErrNoStream;    // "screen: capture backend returned no stream"

}  // namespace voxharbor::core
