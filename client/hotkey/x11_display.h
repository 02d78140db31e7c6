// x11Display: the key source's connection to the X server, with Xlib and
// the X Input extension loaded at run time. It samples the held keys
// (XQueryKeymap) and pointer buttons (XIQueryPointer, else XQueryPointer)
// and looks up the keyboard layout's symbol of a key for display names.
//
//   if (x11Display* x = x11Shared()) {      // one per process, never closed
//     std::array<uint8_t, 32> keys;
//     x->queryKeymap(keys);                  // bit k: X key code k held
//     uint32_t b = x->buttons();             // bit n: X button n held
//   }
//
// Every call holds the display's lock: the polling task and the naming of
// keys (from any task) share the connection.
//
// Xlib ends the process on an X error or a lost server unless an error
// handler, an IO error handler and the display's IO exit handler are all
// installed; all three are, once, and they pass every other display (the
// toolkit's) on to the handlers installed before. After the connection to
// the server is lost, Xlib calls return without filling their buffers, so
// the display stops calling X at once: from then on keys and buttons read
// as released and no key symbol is found. The display is not reopened.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "client/hotkey/x11_api.h"

namespace voxharbor::hotkey {

// x11Options: the sonames loaded and the pointer device read; tests name a
// missing library or device.
struct x11Options {
  std::string x11 = "libX11.so.6";
  std::string xi = "libXi.so.6";
  int xiDevice = 0;  // 0: the client pointer
};

class x11Display {
 public:
  // open connects to $DISPLAY. nullptr when DISPLAY is unset or empty, when
  // libX11 or one of its needed entry points is missing, or when the server
  // refuses. A display without a usable X Input 2 reads only buttons 1 to 5.
  // The object is never freed (the handlers may reach it at any time).
  static x11Display* open(const x11Options& opts = {});

  x11Display(const x11Display&) = delete;
  x11Display& operator=(const x11Display&) = delete;

  // hasXI: X Input 2.0 or later is usable (buttons above 5 can be read).
  bool hasXI() const { return has_xi_; }
  // hasKeysymAPI: the Xkb entry points for key symbols exist.
  bool hasKeysymAPI() const { return kc2ks_ && xkb_state_; }
  // lost: the connection to the server broke; the display does nothing
  // from then on. Thread-safe.
  bool lost() const { return lost_.load(std::memory_order_acquire); }

  // queryKeymap fills the 256-bit map of held X key codes; all clear when
  // the connection is lost.
  void queryKeymap(std::array<uint8_t, 32>& out);
  // buttons: bit n set while X pointer button n is held (0 on failure).
  uint32_t buttons();
  // discardEvents drops the events queued on the connection.
  void discardEvents();
  // keysym: the symbol of an X key code in the active keyboard group at
  // level 0, else in group 0; 0 when none.
  xlib::KeySym keysym(unsigned keycode);

 private:
  friend struct x11Handlers;
  x11Display() = default;
  bool initXI(const std::string& lib, int device);
  void markLost() { lost_.store(true, std::memory_order_release); }

  std::mutex mu_;
  xlib::Display* dpy_ = nullptr;
  xlib::Window root_ = 0;
  xlib::QueryKeymapFn query_keymap_ = nullptr;
  xlib::QueryPointerFn query_pointer_ = nullptr;
  xlib::KeycodeToKeysymFn kc2ks_ = nullptr;
  xlib::XkbGetStateFn xkb_state_ = nullptr;
  xlib::FreeFn free_ = nullptr;
  xlib::SyncFn sync_ = nullptr;
  xlib::FlushFn flush_ = nullptr;
  xlib::XIQueryPointerFn xi_query_pointer_ = nullptr;
  int xi_device_ = 2;
  bool has_xi_ = false;
  std::atomic<bool> lost_{false};
  // Scratch for out-parameters: an XkbStateRec is 18 bytes.
  alignas(8) std::array<uint8_t, 64> xkb_state_buf_{};
  std::array<char, 32> keymap_buf_{};
};

// x11Shared: the process-wide display, opened by the first call (which
// may give none; it is not tried again).
x11Display* x11Shared();
// x11SharedIfOpen: the process-wide display when a call to x11Shared has
// already opened it; never opens one.
x11Display* x11SharedIfOpen();
// x11SharedTried: x11Shared has been called (whatever it gave).
bool x11SharedTried();

}  // namespace voxharbor::hotkey
