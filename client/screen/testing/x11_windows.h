// X11WindowMaker: top-level windows for tests, made on a connection of
// its own (as another client's windows would be), with the properties a
// window manager and an application would set. Closing the maker (or
// Destroy) makes its windows vanish the way a closed application's do.
//
//   testing::X11WindowMaker mk(display);
//   uint32_t w = mk.Make({.title = "Editor", .w = 400, .h = 300});
//   mk.SetClientList({w});   // _NET_CLIENT_LIST on the root, as a window manager would
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace voxharbor::screen::testing {

struct WindowSpec {
  std::string title{};          // _NET_WM_NAME (UTF-8); none when empty
  std::string wmName{};         // WM_NAME bytes as given (type STRING); none when empty
  std::string wmClass{};        // WM_CLASS bytes (e.g. "editor\0Editor\0")
  std::string type{};           // e.g. "_NET_WM_WINDOW_TYPE_DOCK"; none when empty
  pid_t pid = 0;              // _NET_WM_PID; none when 0
  int x = 0, y = 0, w = 200, h = 150;
  uint32_t color = 0x3366cc;  // background
  bool map = true;
};

class X11WindowMaker {
 public:
  explicit X11WindowMaker(const std::string& display);
  ~X11WindowMaker();
  bool ok() const;
  uint32_t Make(const WindowSpec& spec);
  void SetClientList(const std::vector<uint32_t>& windows);
  void Destroy(uint32_t xid);
  void Sync();

 private:
  uint32_t atom(const char* name);
  xcb_connection_t* c_ = nullptr;
  uint32_t root_ = 0;
};

}  // namespace voxharbor::screen::testing
