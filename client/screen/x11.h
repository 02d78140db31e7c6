// X11 sources over the X protocol (xcb + RandR): the monitors with their
// refresh rate and EDID product name, the top-level application windows
// of the window manager's client list, and JPEG thumbnails of both.
//
//   auto x = screen::X11Conn::Open("");          // the display of DISPLAY
//   if (!x.ok()) return x.error();               // "screen: X11: ..."
//   for (const auto& m : (*x)->Monitors()) ... (*x)->MonitorThumb(m) ...
//   for (const auto& w : (*x)->Windows(getpid())) ...
//
// A connection serves one listing, one start or one window watcher and
// caches nothing beyond its atoms. Every request that fails inside a
// listing leaves out that one piece (a title, a rate, a label, a
// thumbnail, a window); xcb reports errors per request, so a window that
// vanishes mid-listing costs nothing else.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct xcb_connection_t;

namespace voxharbor::screen {

struct X11Monitor {
  std::string name{};  // RandR name, "monitor-N", or "screen" for the fallback
  std::string label{};  // shown to the user
  int x = 0, y = 0, w = 0, h = 0;
  int fps = 0;        // rounded refresh rate; 0 when unknown
  bool primary = false;

  friend bool operator==(const X11Monitor&, const X11Monitor&) = default;
};

struct X11Window {
  uint32_t xid = 0;
  std::string title{};
  std::string app{};  // second part of WM_CLASS; may be empty
  int w = 0, h = 0;

  friend bool operator==(const X11Window&, const X11Window&) = default;
};

class X11Conn {
 public:
  // Open connects to display ("" = DISPLAY). Errors: "screen: X11: %w",
  // "screen: X11: no screen".
  static base::Result<std::unique_ptr<X11Conn>> Open(const std::string& display);
  ~X11Conn();
  X11Conn(const X11Conn&) = delete;
  X11Conn& operator=(const X11Conn&) = delete;

  int ScreenW() const { return screenW_; }
  int ScreenH() const { return screenH_; }
  uint32_t Root() const { return root_; }

  // Atom: the atom of name (made when missing); 0 when that fails.
  uint32_t Atom(const std::string& name);
  // Prop: the raw value of a window property (type 0 = any, at most
  // length 32-bit units), or none.
  std::optional<std::string> Prop(uint32_t window, const std::string& name, uint32_t type,
                                  uint32_t length);

  // Monitors: the active RandR monitors, or one "screen" monitor covering
  // the whole screen without RandR 1.5. A single monitor is primary.
  std::vector<X11Monitor> Monitors();
  // Windows: the viewable application windows of _NET_CLIENT_LIST, in its
  // order, without docks and the like, windows of process self, untitled
  // and tiny (< 16×16) windows.
  std::vector<X11Window> Windows(pid_t self);
  // Exists: the window's attributes can be read (also when unmapped).
  bool Exists(uint32_t xid);
  // Window: the size of a window to capture. Errors: "screen: window
  // %#x is gone", "screen: window %#x is not visible (minimized?)".
  base::Result<std::pair<int, int>> Window(uint32_t xid);

  // Thumbnails as "data:image/jpeg;base64,..." data URLs, or "".
  std::string MonitorThumb(const X11Monitor& m);
  std::string WindowThumb(const X11Window& w);

 private:
  X11Conn() = default;
  std::string thumb(uint32_t drawable, int x, int y, int w, int h);
  std::string clippedRootThumb(int x, int y, int w, int h);

  xcb_connection_t* c_ = nullptr;
  uint32_t root_ = 0;
  int screenW_ = 0, screenH_ = 0;
  bool lsbFirst_ = false;
  std::map<int, int> bppByDepth_;  // the last pixmap format listed for each depth
  std::map<std::string, uint32_t> atoms_;
};

// ModeRefresh: round(dot clock / (h total × v total')), v total doubled for
// a double-scan mode (flag 32) and halved for an interlaced one (flag 16);
// 0 when a total is 0.
int ModeRefresh(uint32_t dotClock, uint32_t hTotal, uint32_t vTotal, uint32_t flags);

// EdidName: the display product name of an EDID block ("" when none).
std::string EdidName(std::span<const uint8_t> edid);

// WindowTitle: the shown title from _NET_WM_NAME (UTF-8) or, when that is
// empty, WM_NAME (UTF-8 when valid, else Latin-1); invalid sequences
// dropped, surrounding space trimmed.
std::string WindowTitle(std::string_view netWmName, std::string_view wmName);

// ThumbJPEG: a thumbnail of w×h BGRX pixels (4 bytes each, rows packed),
// fitted into 320×180, as a data URL; "" when it cannot be made.
std::string ThumbJPEG(const uint8_t* bgrx, int w, int h);
// ThumbPixels: the sampled RGB pixels of the thumbnail (tw×th×3 bytes).
std::vector<uint8_t> ThumbPixels(const uint8_t* bgrx, int w, int h, int tw, int th);

}  // namespace voxharbor::screen
