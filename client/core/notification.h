// Notification: the payload of the "notify" event, a notice for the user
// interface and for desktop notifications.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace voxharbor::core {

struct Notification {
  std::string Kind;                           // "error", "dm", ...
  std::string Code;                           // "settings_load", ...
  std::map<std::string, std::string> Params;  // left out when empty
  std::string Title;
  std::string Body;
  uint32_t Session = 0;  // left out when 0
  std::string ChatKey;   // left out when empty
  std::string Level;     // "info", "warn", "error"; left out when empty
  friend bool operator==(const Notification&, const Notification&) = default;
};

}  // namespace voxharbor::core
