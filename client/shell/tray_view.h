// TrayView: what the tray shows of a "state" snapshot: the own user's mute
// and deafen and the tooltip.
//
//   TrayView v = TrayViewOfText(stateJson);   // or TrayViewOf(tree)
//   v.tooltip;   // "voxharbor" or "voxharbor – Lobby" while connected
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace voxharbor::shell {

struct TrayView {
  bool hasSelf = false;  // the snapshot has an own-user view
  bool muted = false;
  bool deaf = false;
  std::string tooltip = "voxharbor";
};

TrayView TrayViewOf(const base::json::Json& state);
// TrayViewOfText: the same from the snapshot's text. It reads only the
// members before the first list: the snapshot writes "conn", "server" and
// "self" ahead of its channels and users, which are nearly all its text.
TrayView TrayViewOfText(std::string_view state);

}  // namespace voxharbor::shell
