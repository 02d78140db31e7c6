// TrayView: what the tray shows of a "state" snapshot: the own user's mute
// and deafen and the tooltip.
//
//   TrayView v = TrayViewOf(stateJson);
//   v.tooltip;   // "voxharbor" or "voxharbor – Lobby" while connected
#pragma once

#include <string>

#include "base/json.h"

namespace voxharbor::shell {

struct TrayView {
  bool hasSelf = false;  // the snapshot has an own-user view
  bool muted = false;
  bool deaf = false;
  std::string tooltip = "voxharbor";
};

TrayView TrayViewOf(const base::json::Json& state);

}  // namespace voxharbor::shell
