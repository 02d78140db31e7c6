// The single-instance id and the session-bus check.
//
//   bool bus = SessionBusAvailable();
//   std::string id = InstanceID(getenv("VOXHARBOR_CONFIG_DIR") ?: "");
//   // "app.voxharbor.desktop" or "app.voxharbor.desktop.p3f0a12bc45de"
#pragma once

#include <string>
#include <string_view>

namespace voxharbor::shell {

// kAppID: the application id. The desktop entry, the icon and the window's
// class carry it, so the desktop groups the window with its launcher.
inline constexpr std::string_view kAppID = "app.voxharbor.desktop";

// InstanceID: "app.voxharbor.desktop" for an empty folder value; otherwise
// the folder made absolute, lower-cased and hashed with SHA-256, as
// "app.voxharbor.desktop.p" and the digest's first 6 bytes in hex. So two
// launches for one folder, in any letter case, share one instance.
std::string InstanceID(std::string_view configDir);

// SessionBusAvailable: DBUS_SESSION_BUS_ADDRESS is non-empty, or
// XDG_RUNTIME_DIR is non-empty and its entry "bus" is a socket.
bool SessionBusAvailable();

}  // namespace voxharbor::shell
