// The page's calls as the bridge takes them: a posted message through
// DispatchText into an operation table with every operation name and
// argument list of the application service, whose operations hand back
// what they were given instead of running. The reply is always one of
// {"ok":...} and {"err":{...}}; an operation runs only with exactly its
// arguments, and for the plain ones (ids, flags, texts, volumes) exactly
// when each value is of its type and range; what an operation gets encodes
// back to a value that decodes to the same.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.h"
#include "client/core/config/bookmark.h"
#include "client/core/config/records_json.h"
#include "client/core/config/settings.h"
#include "client/core/session/conn_state.h"
#include "client/hotkey/keys.h"
#include "client/shell/bridge.h"
#include "client/shell/op_args.h"
#include "fuzz/fuzz_target.h"
#include "proto/messages.h"

namespace core = voxharbor::core;
namespace proto = voxharbor::proto;
namespace shell = voxharbor::shell;
namespace hotkey = voxharbor::hotkey;
namespace json = voxharbor::base::json;
namespace base = voxharbor::base;

namespace {

// The settings update is decoded over the update base, as the service does.
struct SettingsUpdate {
  core::Settings value = core::SettingsUpdateBase();
};
void FromJSON(json::Reader& in, SettingsUpdate& v) { core::FromJSON(in, v.value); }
void ToJSON(json::Writer& out, const SettingsUpdate& v) { core::ToJSON(out, v.value); }

json::Json encodeArg(const shell::JsonObject& v) { return v.value; }
template <class T>
json::Json encodeArg(const T& v) {
  auto e = json::Encode(v);
  FUZZ_CHECK(e.ok());
  return *e;
}

// What an operation got, encoded, must decode to a value that encodes the
// same.
template <class T>
void stable(const T& v) {
  if constexpr (!std::is_same_v<T, shell::JsonObject>) {
    json::Json once = encodeArg(v);
    T again{};
    if constexpr (std::is_same_v<T, SettingsUpdate>) again = SettingsUpdate{};
    FUZZ_CHECK(!json::Decode(once, again));
    FUZZ_CHECK(encodeArg(again) == once);
  }
}

struct Table final : shell::Operations {
  shell::OpTable t;
  std::optional<std::string> ran;  // the operation that ran, if any

  template <class... A>
  void add(const char* name) {
    t.Add<A...>(name, [this, name](A... a) -> shell::OpResult {
      ran = name;
      (stable(a), ...);
      json::Json got = json::Json::array();
      (got.push_back(encodeArg(a)), ...);
      return got;
    });
  }

  Table() {
    for (const char* n : {"Autostart", "BanList", "CancelCaptureHotkey", "CaptureHotkey", "ClearAvatar",
                          "Disconnect", "ExportIdentity", "FirewallStatus", "FixFirewall", "FlushSettings",
                          "GetBookmarks", "GetSettings", "GetState", "HideWindow", "Identity", "Info",
                          "ListAudioDevices", "PickAndUpload", "PickAvatar", "Quit", "RecheckAudio",
                          "Reconnect", "RegenerateIdentity", "RequestHotkeyPermission", "ScreenStopAll",
                          "VideoIPC"}) {
      add<>(n);
    }
    for (const char* n : {"CloseDM", "CopyText", "CreatePrivilegeKey", "DeleteBookmark", "ImportIdentity",
                          "OpenPrivacySettings", "OpenURL", "ScreenForget", "SetNick", "SetStatus",
                          "SetUILanguage", "UsePrivilegeKey"}) {
      add<std::string>(n);
    }
    for (const char* n : {"ScreenSources", "SetAutostart", "SetDeaf", "SetEchoTest", "SetMeter", "SetMicTest",
                          "SetMuted"}) {
      add<bool>(n);
    }
    for (const char* n : {"OpenDM", "SetAvatar", "SetRole", "SetUserNote", "TrustCertificate", "UploadData"}) {
      add<std::string, std::string>(n);
    }
    for (const char* n : {"DeleteChannel", "DeleteChat", "Unban"}) add<std::uint64_t>(n);
    for (const char* n : {"ScreenStop", "UserInfo"}) add<std::uint32_t>(n);
    for (const char* n : {"EditChat", "JoinChannel"}) add<std::uint64_t, std::string>(n);
    for (const char* n : {"PreviewUserVolume", "SetUserVolume"}) add<std::string, float>(n);
    for (const char* n : {"CachedChat", "MarkRead", "SendTyping"}) add<proto::ChatTarget>(n);
    add<uint32_t, bool, std::string>("Kick");
    add<uint32_t, std::uint64_t>("MoveUser");
    add<uint32_t, std::string>("Poke");
    add<uint32_t, bool>("ServerMute");
    add<std::uint64_t, std::string, bool>("ReactChat");
    add<std::string, bool>("SetUserLocalMute");
    add<bool, std::string>("SetAway");
    add<core::ConnectRequest>("Connect");
    add<proto::ChatTarget, std::uint64_t>("LoadChatHistory");
    add<proto::ChatSend>("SendChat");
    add<SettingsUpdate>("UpdateSettings");
    add<proto::ServerEdit>("EditServer");
    add<proto::ChannelEdit>("EditChannel");
    add<core::Bookmark>("SaveBookmark");
    add<proto::ChannelSpec>("CreateChannel");
    add<shell::JsonObject>("ScreenShare");
    add<hotkey::Code>("HotkeyName");
    add<proto::BanReq>("Ban");
  }
  shell::OpResult Call(const std::string& op, const json::Json& args) override { return t.Call(op, args); }
};

// The plain argument types and whether a value is one of them.
enum class Plain { kU32, kU64, kU16, kBool, kText, kFloat };
bool fits(Plain p, const json::Json& v) {
  switch (p) {
    case Plain::kBool: return v.is_boolean();
    case Plain::kText: return v.is_string();
    case Plain::kFloat: return v.is_number() && std::isfinite(v.get<double>()) &&
                               std::fabs(v.get<double>()) <= 3.4e38;
    default: break;
  }
  // A whole number, also written with a fraction of zero ("7.0").
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!(d >= 0 && d <= 18446744073709549568.0) || d != std::floor(d)) return false;
  } else if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<std::int64_t>() < 0)) {
    return false;
  }
  const std::uint64_t n = v.get<std::uint64_t>();
  if (p == Plain::kU32) return n <= 0xffffffffu;
  if (p == Plain::kU16) return n <= 0xffffu;
  return true;
}

const std::map<std::string, std::vector<Plain>>& plainOps() {
  using P = Plain;
  static const std::map<std::string, std::vector<Plain>> ops{
      {"SetNick", {P::kText}},         {"SetMuted", {P::kBool}},
      {"OpenDM", {P::kText, P::kText}}, {"DeleteChat", {P::kU64}},
      {"UserInfo", {P::kU32}},          {"JoinChannel", {P::kU64, P::kText}},
      {"SetUserVolume", {P::kText, P::kFloat}}, {"Kick", {P::kU32, P::kBool, P::kText}},
      {"MoveUser", {P::kU32, P::kU64}}, {"ReactChat", {P::kU64, P::kText, P::kBool}},
      {"SetAway", {P::kBool, P::kText}}, {"HotkeyName", {P::kU16}}, {"Info", {}}};
  return ops;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Table table;
  table.ran.reset();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string reply = shell::DispatchText(table, text, base::Logger());
  json::Json r;
  FUZZ_CHECK(!json::Parse(reply, r) && r.is_object() && r.size() == 1);
  FUZZ_CHECK(r.contains("ok") || (r.contains("err") && r["err"].is_object()));
  json::Json msg;
  const bool isCall = !json::Parse(text, msg) && msg.is_object() && msg.contains("op") && msg["op"].is_string();
  if (!isCall) {
    FUZZ_CHECK(r.contains("err") && !table.ran);
    return 0;
  }
  const std::string op = msg["op"].get<std::string>();
  json::Json args = msg.contains("args") && !msg["args"].is_null() ? msg["args"] : json::Json::array();
  FUZZ_CHECK(r.contains("ok") == (table.ran == op));
  if (r.contains("ok")) {
    FUZZ_DECODED();  // the operation ran with what the page sent
    FUZZ_CHECK(table.t.Has(op) && args.is_array() && r["ok"].size() == args.size());
  }
  auto plain = plainOps().find(op);
  if (plain == plainOps().end()) return 0;
  bool all = args.is_array() && args.size() == plain->second.size();
  for (std::size_t i = 0; all && i < args.size(); ++i) all = fits(plain->second[i], args[i]);
  FUZZ_CHECK(all == r.contains("ok"));
  if (!all) return 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const json::Json& got = r["ok"][i];
    if (plain->second[i] == Plain::kFloat) {
      FUZZ_CHECK(static_cast<float>(args[i].get<double>()) == got.get<float>());
    } else if (args[i].is_number()) {
      FUZZ_CHECK(args[i].get<std::uint64_t>() == got.get<std::uint64_t>());
    } else {
      FUZZ_CHECK(args[i] == got);
    }
  }
  return 0;
}
