/*
 * Creates X11 windows over its own xcb connection and sets the properties a WindowSpec asks for.
 * Make, SetClientList and Destroy queue requests and end in Sync, so the server has handled them
 * by the time they return. A failed connection shows only through ok(), which callers need to
 * check first, as root_ then stays 0.
 */
#include "client/screen/testing/x11_windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace voxharbor::screen::testing {

X11WindowMaker::X11WindowMaker(const std::string& display) {
  int n = 0;
  c_ = xcb_connect(display.c_str(), &n);
  // xcb_connect returns an object even when it fails, so the error is asked for separately and the
  // destructor disconnects in either case.
  if (xcb_connection_has_error(c_)) return;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
}

X11WindowMaker::~X11WindowMaker() { xcb_disconnect(c_); }

bool X11WindowMaker::ok() const { return c_ != nullptr && !xcb_connection_has_error(c_); }

uint32_t X11WindowMaker::atom(const char* name) {
  // The 0 lets the server create an atom that does not exist yet.
  auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
  uint32_t a = r ? r->atom : 0;
  free(r);
  return a;
}

uint32_t X11WindowMaker::Make(const WindowSpec& s) {
  xcb_screen_t* scr = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  uint32_t w = xcb_generate_id(c_);
  uint32_t values[] = {s.color};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, int16_t(s.x), int16_t(s.y), uint16_t(s.w),
                    uint16_t(s.h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, scr->root_visual,
                    XCB_CW_BACK_PIXEL, values);
  auto put = [&](uint32_t prop, uint32_t type, uint8_t format, const void* data, size_t n) {
    // n counts items of the given format, not bytes: 1 for a 32-bit pid, the string's length for
    // 8-bit text.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, prop, type, format, uint32_t(n), data);
  };
  if (!s.title.empty()) put(atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, s.title.data(), s.title.size());
  if (!s.wmName.empty()) put(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, s.wmName.data(), s.wmName.size());
  if (!s.wmClass.empty()) put(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, s.wmClass.data(), s.wmClass.size());
  if (!s.type.empty()) {
    uint32_t t = atom(s.type.c_str());
    put(atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, &t, 1);
  }
  if (s.pid != 0) {
    uint32_t p = uint32_t(s.pid);
    put(atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, &p, 1);
  }
  // Mapping comes after the properties, so a window that appears already carries them.
  if (s.map) xcb_map_window(c_, w);
  Sync();
  return w;
}

void X11WindowMaker::SetClientList(const std::vector<uint32_t>& windows) {
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW,
                      32, uint32_t(windows.size()), windows.data());
  Sync();
}

void X11WindowMaker::Destroy(uint32_t xid) {
  xcb_destroy_window(c_, xid);
  Sync();
}

// The reply itself is unused; its arrival proves that the server has processed the earlier
// requests of this connection.
void X11WindowMaker::Sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

}  // namespace voxharbor::screen::testing
