// What every screen capture back end offers, the records it hands out and
// the screen error values.
//
//   screen::Backend& b = *screen::Default();
//   auto list = b.Sources(/*thumbnails=*/true);        // for the picker
//   auto s = b.Start("x11:mon:DP-1", {.MaxW = 1920, .MaxH = 1080});
//   if (!s.ok()) return s.error();                     // base::Is(err, kErrNotSupported) ...
//   while (auto au = (*s)->Frames().Pop()) send(*au);  // closed when the stream ends
//   (*s)->Close();
//
// A back end may also offer ContextStarter (a start that a context can
// cancel) and Forgetter (drop a remembered choice); find them with
// dynamic_cast.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/sync.h"

namespace voxharbor::screen {

// Kinds of source.
inline constexpr std::string_view kKindMonitor = "monitor";
inline constexpr std::string_view kKindWindow = "window";
inline constexpr std::string_view kKindPortal = "portal";  // the Wayland picker entry

// Source: one shareable source, sent to the UI as JSON. Ids: "portal",
// "portal:<key>", "x11:mon:<name>", "x11:win:<hex id>".
struct Source {
  std::string ID;
  std::string Kind;
  std::string Name;
  std::string App;     // X11 window's application; left out when empty
  int W = 0, H = 0;    // 0 when unknown
  int FPS = 0;         // X11 monitor's refresh rate; 0 otherwise
  bool Primary = false;
  std::string Thumb;   // "data:image/jpeg;base64,..."; only when asked

  friend bool operator==(const Source&, const Source&) = default;
};

template <class IO, base::json::Self<Source> S>
void Describe(IO& io, S& s) {
  io.Field("id", s.ID)
      .Field("kind", s.Kind)
      .Field("name", s.Name)
      .FieldOmitEmpty("app", s.App)
      .Field("w", s.W)
      .Field("h", s.H)
      .Field("fps", s.FPS)
      .FieldOmitEmpty("primary", s.Primary)
      .FieldOmitEmpty("thumb", s.Thumb);
}
void ToJSON(base::json::Writer& out, const Source& s);
void FromJSON(base::json::Reader& in, Source& s);

// Options: what a capture is asked for. 0 means "no limit" / "default" /
// "automatic".
struct Options {
  int MaxW = 0, MaxH = 0;
  int FPS = 0;
  int Kbps = 0;
  bool Cursor = false;
};

// Info: the facts of a started stream. W and H follow the latest access
// unit; Name and Kind are set for portal sources only.
struct Info {
  int W = 0, H = 0;
  int FPS = 0;
  int Kbps = 0;
  std::string Encoder;  // "gst:" + element name
  bool HW = false;
  std::string Name;
  std::string Kind;

  friend bool operator==(const Info&, const Info&) = default;
};

// AU: one encoded H.264 access unit as an Annex-B byte stream.
struct AU {
  std::vector<uint8_t> Data;
  bool Key = false;        // holds an IDR slice
  base::Duration PTS{};    // since the start of the stream
  int W = 0, H = 0;        // from the negotiated format; 0 when unknown
};

// Stream: a running capture.
class Stream {
 public:
  virtual ~Stream() = default;
  // Close stops the capture and waits until it has ended. Never fails;
  // calling it again returns at once. Must not be called from the release
  // action of the stream.
  virtual void Close() = 0;
  // Err: why the stream ended; none while it runs and none after a Close
  // unless it had already ended with an error before.
  virtual base::Error Err() = 0;
  // Frames: the access units, closed when the stream ends. Only pop from it.
  virtual base::BoundedQueue<AU>& Frames() = 0;
  // Info: a copy of the stream's facts.
  virtual screen::Info Info() = 0;
  // RequestKeyframe asks for a key frame; never blocks.
  virtual void RequestKeyframe() = 0;
};

using StreamPtr = std::shared_ptr<Stream>;

// Backend: a capture back end. Thread-safe.
class Backend {
 public:
  virtual ~Backend() = default;
  // Name: "linux-portal", "linux-x11" or "none".
  virtual std::string Name() = 0;
  virtual base::Result<std::vector<Source>> Sources(bool thumbnails) = 0;
  virtual base::Result<StreamPtr> Start(const std::string& sourceID, const Options& opts) = 0;
};

using BackendPtr = std::shared_ptr<Backend>;

// ContextStarter: a start that ends when ctx ends (an open portal dialog).
class ContextStarter {
 public:
  virtual ~ContextStarter() = default;
  virtual base::Result<StreamPtr> StartContext(const base::ContextPtr& ctx,
                                               const std::string& sourceID,
                                               const Options& opts) = 0;
};

// Forgetter: drops a remembered choice.
class Forgetter {
 public:
  virtual ~Forgetter() = default;
  virtual base::Error Forget(const std::string& sourceID) = 0;
};

// Error values; test them with base::Is.
extern const base::Error kErrNotSupported;   // "screen: sharing is not supported on this system"
extern const base::Error kErrCanceled;       // "screen: canceled"
extern const base::Error kErrPortalRefused;  // "screen: the portal refused the request"
extern const base::Error kErrSourceEnded;    // "screen: the shared source ended" (never itself)
extern const base::Error kErrWindowClosed;   // "screen: the shared window was closed"
extern const base::Error kErrDesktopEnded;   // "screen: the desktop ended the screen share"
extern const base::Error kErrSourceGone;     // "screen: the source is gone (closed or disconnected)"

// SourceEnded: the error of a source that ended normally; its text is msg
// and it unwraps to kErrSourceEnded.
class SourceEnded final : public base::ErrorBase {
 public:
  explicit SourceEnded(std::string msg) : msg_(std::move(msg)) {}
  std::string Message() const override { return msg_; }
  std::vector<base::Error> Causes() const override { return {kErrSourceEnded}; }

 private:
  std::string msg_;
};

// Unsupported: the back end of a system that cannot capture; every call
// gives err. An err that does not wrap kErrNotSupported is joined with it;
// none becomes kErrNotSupported itself.
BackendPtr Unsupported(base::Error err);

// Supported: a back end is given and it is not an Unsupported one.
bool Supported(const BackendPtr& backend);

}  // namespace voxharbor::screen
