// AppService: the one service the page calls, with its 84 operations.
// Most forward to the core's Client; the pickers, saving, links, language,
// window and start-at-login have logic of their own. Every error reaches
// the page through MarshalError.
//
//   auto svc = std::make_shared<AppService>(shell);
//   OpResult r = svc->Call("GetSettings", Json::array());
//
// Operations whose back end is not part of this build fail with the code
// the page shows for that condition: "not_connected" for the session,
// server, chat and file operations, "screen_unsupported" for screen
// sharing and the video socket; never a success.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/shell/bridge.h"
#include "client/shell/op_args.h"

namespace voxharbor::core {
class Client;
}

namespace voxharbor::shell {

class Shell;


// QuoteKind: a privacy-settings kind cut to 32 bytes (and "…") in double
// quotes with backslash escapes.
std::string QuoteKind(std::string_view kind);

// FirewallStatusJSON: the fixed answer of this system (all false, no rules).
base::json::Json FirewallStatusJSON();

class AppService final : public Operations {
 public:
  explicit AppService(std::shared_ptr<Shell> shell);
  OpResult Call(const std::string& op, const base::json::Json& args) override;
  const OpTable& table() const { return table_; }

 private:
  void addCore();
  void addSession();
  void addChat();
  void addScreenAndDevices();
  void addDesktop();
  core::Client* core() const;
  // The file and avatar operations that show a dialog
  // (app_service_files.cpp).
  OpResult pickAvatar();
  OpResult pickAndUpload();
  OpResult saveAttachment(const std::string& id, const std::string& name, int64_t size);

  std::shared_ptr<Shell> shell_;
  OpTable table_;
};

}  // namespace voxharbor::shell
