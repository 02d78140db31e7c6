// What the client core needs of screen sharing: the settings' screen
// section, the capture source records, the capture back end's interface as
// the core sees it, and the core's screen error values.
//
// The real back ends live in client/screen; until they are wired in, the
// default back end is NullScreenBackend, named "none", which makes screen
// sharing count as unsupported.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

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

// ScreenSource: one shareable source of the capture back end.
struct ScreenSource {
  std::string Id;
  std::string Kind;  // "portal", "monitor", "window"
  std::string Name;
  std::string App;   // left out when empty
  int W = 0;
  int H = 0;
  int Fps = 0;
  bool Primary = false;    // left out when false
  bool Minimized = false;  // left out when false; never set
  std::string Thumb;       // JPEG data URL; left out when empty
};

// ScreenBackend: a capture back end as the core sees it.
class ScreenBackend {
 public:
  virtual ~ScreenBackend() = default;
  // Name: "linux-portal", "linux-x11" or "none".
  virtual std::string Name() = 0;
  virtual base::Result<std::vector<ScreenSource>> Sources(bool thumbnails) = 0;
  // Forget drops a remembered choice; back ends without memory return no
  // error.
  virtual base::Error Forget(const std::string& sourceID) = 0;
};

using ScreenBackendPtr = std::shared_ptr<ScreenBackend>;
using ScreenFactory = std::function<ScreenBackendPtr()>;

// NullScreenBackend: the "none" back end; every listing fails with
// kErrScreenNotSupported.
class NullScreenBackend final : public ScreenBackend {
 public:
  std::string Name() override { return "none"; }
  base::Result<std::vector<ScreenSource>> Sources(bool thumbnails) override;
  base::Error Forget(const std::string& sourceID) override;
};

// Error values.
extern const base::Error kErrScreenUnavailable;   // "screen sharing is not available on this server"
extern const base::Error kErrScreenUnsupported;   // "screen sharing is not supported on this system"
// kErrScreenNotSupported is screen::kErrNotSupported itself, so that Is
// matches it across the layers.
extern const base::Error& kErrScreenNotSupported;  // "screen: sharing is not supported on this system"
extern const base::Error kErrTooManyShares;       // "too many shares"
extern const base::Error kErrShareNotFound;       // "share not found"

}  // namespace voxharbor::core
