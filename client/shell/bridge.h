// Bridge: the page's calls into the application service.
//
// The page posts JSON.stringify({op, args}) to
// window.webkit.messageHandlers.voxharbor (a handler with reply) and gets
// back the text {"ok":result} or {"err":uiError}:
//
//   const reply = JSON.parse(await window.webkit.messageHandlers.voxharbor
//       .postMessage(JSON.stringify({op: "GetSettings", args: []})));
//
// Each call runs on a CallRunner task and is answered exactly once, on the
// main thread. Calls are logged as "Binding call complete" (debug, with
// "op" and "duration") or "Binding call failed: Bound method returned an
// error" (with "op" and "err") through the framework logger, never with
// their arguments or results.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "client/shell/call_runner.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace voxharbor::shell {

inline constexpr std::string_view kHandlerName = "voxharbor";

// Operations is what the bridge calls: the application service, or a
// test's own table.
class Operations {
 public:
  virtual ~Operations() = default;
  // Call runs one operation; args is the JSON array of its arguments.
  virtual base::Result<base::json::Json> Call(const std::string& op,
                                              const base::json::Json& args) = 0;
};

// ReplyText is the answer to one call: {"ok":result} or {"err":uiError}.
std::string ReplyText(const base::Result<base::json::Json>& result);

// DispatchText decodes a posted message and runs it: an unreadable message
// gets {"code":"error","msg":"bad message"}.
std::string DispatchText(Operations& ops, std::string_view message, const base::Logger& fwLog);

class Bridge {
 public:
  Bridge(std::shared_ptr<Operations> ops, base::Logger fwLog);
  ~Bridge();

  // Attach registers the handler on a view's content manager (main thread).
  void Attach(WebKitUserContentManager* manager);
  CallRunner& runner() { return runner_; }

 private:
  static int onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       void* data);

  std::shared_ptr<Operations> ops_;
  base::Logger fwLog_;
  CallRunner runner_;
};

}  // namespace voxharbor::shell
