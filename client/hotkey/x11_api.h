// The parts of Xlib, Xkb and the X Input extension 2 that the key source
// calls, declared from their documented C interfaces. Nothing links
// against these libraries: the entry points are looked up at run time in
// "libX11.so.6" and "libXi.so.6", so a machine without X11 runs the client
// all the same.
#pragma once

#include <cstdint>

namespace voxharbor::hotkey::xlib {

struct Display;  // opaque
using Window = unsigned long;
using KeySym = unsigned long;
using Bool = int;
using Status = int;

inline constexpr Status kSuccess = 0;
inline constexpr unsigned kXkbUseCoreKbd = 0x0100;
inline constexpr Window kNone = 0;

// ErrorEvent: the leading members of XErrorEvent, as far as the handlers
// read them.
struct ErrorEvent {
  int type;
  Display* display;
  unsigned long resourceid;
  unsigned long serial;
  unsigned char error_code;
  unsigned char request_code;
  unsigned char minor_code;
};

// XIButtonState and XIModifierState of the X Input extension 2.
struct XIButtonState {
  int mask_len;
  unsigned char* mask;  // freed with XFree
};
struct XIModifierState {
  int base;
  int latched;
  int locked;
  int effective;
};

using ErrorHandler = int (*)(Display*, ErrorEvent*);
using IOErrorHandler = int (*)(Display*);
using IOErrorExitHandler = void (*)(Display*, void*);

using OpenDisplayFn = Display* (*)(const char*);
using DefaultRootWindowFn = Window (*)(Display*);
using QueryKeymapFn = int (*)(Display*, char[32]);
using QueryPointerFn = Bool (*)(Display*, Window, Window*, Window*, int*, int*, int*, int*,
                                unsigned*);
using KeycodeToKeysymFn = KeySym (*)(Display*, unsigned char, int group, int level);
// XkbGetState fills an XkbStateRec, whose first byte is the effective group.
using XkbGetStateFn = Status (*)(Display*, unsigned device, void* state);
using FreeFn = int (*)(void*);
using SyncFn = int (*)(Display*, Bool discard);
using FlushFn = int (*)(Display*);
using SetErrorHandlerFn = ErrorHandler (*)(ErrorHandler);
using SetIOErrorHandlerFn = IOErrorHandler (*)(IOErrorHandler);
using SetIOErrorExitHandlerFn = void (*)(Display*, IOErrorExitHandler, void*);

using XIQueryVersionFn = Status (*)(Display*, int* major, int* minor);
using XIGetClientPointerFn = Bool (*)(Display*, Window, int* device);
using XIQueryPointerFn = Bool (*)(Display*, int device, Window, Window* root, Window* child,
                                  double* root_x, double* root_y, double* win_x, double* win_y,
                                  XIButtonState* buttons, XIModifierState* mods,
                                  XIModifierState* group);

}  // namespace voxharbor::hotkey::xlib
