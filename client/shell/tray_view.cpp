/*
 * Derives what the tray shows, the two checks and the tooltip, from the application state in JSON.
 * TrayViewOfText picks the needed members out of the text and hands them to TrayViewOf, which
 * holds the rules.
 */
#include "client/shell/tray_view.h"

namespace voxharbor::shell {

namespace {
// A missing key or a value that is not a boolean reads as false.
bool boolAt(const base::json::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}
}  // namespace

TrayView TrayViewOf(const base::json::Json& state) {
  TrayView v;
  if (!state.is_object()) return v;
  auto self = state.find("self");
  if (self != state.end() && self->is_object()) {
    v.hasSelf = true;
    v.muted = boolAt(*self, "muted");
    v.deaf = boolAt(*self, "deaf");
  }
  auto conn = state.find("conn");
  auto server = state.find("server");
  if (conn != state.end() && conn->is_object() && server != state.end() && server->is_object()) {
    auto status = conn->find("status");
    auto name = server->find("name");
    // Only a connected state with a server name changes the tooltip: the name "Lobby" gives
    // "voxharbor – Lobby". Otherwise the default stays.
    if (status != conn->end() && status->is_string() && *status == "connected" &&
        name != server->end() && name->is_string()) {
      v.tooltip = "voxharbor \xE2\x80\x93 " + name->get<std::string>();
    }
  }
  return v;
}

TrayView TrayViewOfText(std::string_view state) {
  using base::json::Kind;
  base::json::Reader in(state);
  if (in.Peek() != Kind::kObject) return {};
  base::json::Json head = base::json::Json::object();
  in.BeginObject();
  std::string_view key;
  while (in.NextKey(key)) {
    const std::string name(key);  // the key lasts only until the next call
    const Kind kind = in.Peek();
    if (kind == Kind::kArray || kind == Kind::kBad) break;
    if (name == "conn" || name == "server" || name == "self") {
      // Only these three members are built as JSON values, which keeps a large state cheap to
      // read.
      FromJSON(in, head[name]);
    } else {
      in.Skip();
    }
  }
  return TrayViewOf(head);
}

}  // namespace voxharbor::shell
