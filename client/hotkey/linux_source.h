// The Linux key source: reports whether watched keys and mouse buttons are
// held anywhere on the desktop. It reads the kernel's event devices where
// it may and falls back to the X server for the codes that no readable
// device serves; it only samples state and never reads input events.
//
//   std::unique_ptr<source> src = newPlatformSource();
//   src->watch({0xE0, 0x04});
//   std::vector<bool> down(2);
//   src->poll(down);
//   src->status();    // {true, "x11+evdev"}, {true, "evdev"}, {true, "x11", hint}, or "none"
//
// watch and poll run on the manager's polling task; status may be called
// from any task; close after the polling task has ended.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "client/hotkey/device_os.h"
#include "client/hotkey/source.h"

namespace voxharbor::hotkey {

// X key codes are evdev codes plus 8.
inline constexpr unsigned kXKeycodeOffset = 8;

class x11Display;

// EnvFunc reads an environment variable ("" when unset).
using EnvFunc = std::function<std::string(const char* name)>;

// sourceDeps: what the source reaches of the system; the defaults are the
// real ones. Tests put fakes in.
struct sourceDeps {
  deviceOS* os = nullptr;                 // realDeviceOS()
  std::string dir = "/dev/input";
  base::Clock* clock = nullptr;           // the system clock; times the 2 s rescans
  EnvFunc getenv;                         // the process environment
  std::function<x11Display*()> display;   // x11Shared
};

// newPlatformSource builds the source: scans the devices, and opens the X
// display unless this is a Wayland session in which a keyboard or mouse
// is readable. It never fails.
std::unique_ptr<source> newPlatformSource(sourceDeps deps = {});

// waylandSession: WAYLAND_DISPLAY is not empty, or XDG_SESSION_TYPE is
// exactly "wayland".
bool waylandSession(const EnvFunc& getenv = {});

// Status texts.
inline constexpr const char* kHintTail =
    " Add your user to the \"input\" group (sudo usermod -aG input $USER) and log in again to "
    "enable global hotkeys everywhere.";
inline constexpr const char* kHintWayland =
    "Wayland session: hotkeys only register while an X11/XWayland window (most games) is "
    "focused.";
inline constexpr const char* kHintNoXI = "Mouse buttons 4/5 cannot be read without libXi.";
inline constexpr const char* kHintDenied = "Reading /dev/input is not permitted.";
inline constexpr const char* kHintNothing = "No X11 display and no readable input devices.";

// kRescanInterval: the device folder is listed again at most this often
// (only while the manager polls).
inline constexpr base::Duration kRescanInterval = std::chrono::seconds(2);

}  // namespace voxharbor::hotkey
