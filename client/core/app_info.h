// AppInfo: what Client::Info tells of the program, on its own so that the
// records' JSON can write it without the whole client.
#pragma once

#include <string>

#include "client/core/hotkeys/hotkeys.h"

namespace voxharbor::core {

// AppInfo: the result of Info. TrayUnavailable is set by the shell.
struct AppInfo {
  std::string Version;
  std::string Commit;
  std::string Platform;
  std::string ConfigDir;
  HotkeyStatus Hotkeys;
  bool TrayUnavailable = false;  // left out when false
};

}  // namespace voxharbor::core
