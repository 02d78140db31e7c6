/*
 * Takes a page message from WebKit's main-thread signal to a CallRunner task and brings the answer
 * back. onMessage takes references and submits the work, DispatchText parses the message and runs
 * the operation on the task, and answer posts the reply text to the UI thread. The references
 * taken at the start are released only in answer, so each path must reach it exactly once.
 */
#include "client/shell/bridge.h"

#include <webkit/webkit.h>

#include <chrono>

#include "client/shell/ui_error.h"
#include "client/shell/ui_thread.h"

namespace voxharbor::shell {

namespace json = base::json;

namespace {

const base::Error kErrBadMessage = base::NewError("bad message");
const base::Error kErrBusy = base::NewError("too many calls in progress");

// Plain pointers that each carry one reference, taken in onMessage and dropped in answer. Copying
// the struct takes no new reference, so a second answer for the same reply would release them
// twice.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void answer(PendingReply p, const std::string& text) {
  PostToUI([p, text] {
    JSCValue* v = jsc_value_new_string(p.context, text.c_str());
    webkit_script_message_reply_return_value(p.reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(p.reply);
    g_object_unref(p.context);
  });
}

}  // namespace

std::string ReplyText(const base::Result<json::Json>& result) {
  if (result.ok()) {
    json::Json out = json::Json::object();
    out["ok"] = *result;
    return json::Dump(out);
  }
  // The error is already JSON text and is spliced in as it stands, so MarshalError must return one
  // complete JSON value.
  return "{\"err\":" + MarshalError(result.error()) + "}";
}

std::string DispatchText(Operations& ops, std::string_view message, const base::Logger& fwLog) {
  json::Json msg;
  // The order matters: the type is checked before any member is looked up, and "op" must exist
  // before its own type is tested.
  if (json::Parse(message, msg) || !msg.is_object() || !msg.contains("op") ||
      !msg["op"].is_string()) {
    return ReplyText(kErrBadMessage);
  }
  std::string op = msg["op"].get<std::string>();
  json::Json args = msg.contains("args") ? msg["args"] : json::Json::array();
  // Missing and null args both become an empty array, so an operation without parameters can be
  // posted as just {"op":"GetSettings"}.
  if (args.is_null()) args = json::Json::array();
  auto start = std::chrono::steady_clock::now();
  base::Result<json::Json> result = ops.Call(op, args);
  auto took = std::chrono::steady_clock::now() - start;
  if (result.ok()) {
    fwLog.Debug("Binding call complete", {{"op", op}, {"duration", took}});
  } else {
    fwLog.Error("Binding call failed: Bound method returned an error",
                {{"op", op}, {"err", result.error()}});
  }
  return ReplyText(result);
}

Bridge::Bridge(std::shared_ptr<Operations> ops, base::Logger fwLog)
    : ops_(std::move(ops)), fwLog_(std::move(fwLog)) {}

// runner_ is the last member and so is destroyed first; its destructor waits for running calls
// while ops_ and fwLog_, which they use, still exist.
Bridge::~Bridge() { runner_.Close(); }

void Bridge::Attach(WebKitUserContentManager* manager) {
  std::string name(kHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(),
                                                                         nullptr);
  // The signal detail must equal the registered handler name, or onMessage is not called.
  std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&Bridge::onMessage), this);
}

int Bridge::onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                      void* data) {
  auto* self = static_cast<Bridge*>(data);
  // The task outlives this callback, so it needs its own references to the reply and the page's
  // context.
  PendingReply p{webkit_script_message_reply_ref(reply),
                 JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  if (!jsc_value_is_string(value)) {
    answer(p, ReplyText(kErrBadMessage));
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  std::string text(raw ? raw : "");
  g_free(raw);
  bool started = self->runner_.Submit([self, p, text = std::move(text)] {
    answer(p, DispatchText(*self->ops_, text, self->fwLog_));
  });
  // A refused task never runs, so the reply is answered here instead; a closed runner gives the
  // same "too many calls" error as a full one.
  if (!started) answer(p, ReplyText(kErrBusy));
  return TRUE;
}

}  // namespace voxharbor::shell
