/*
 * Offers the page's operations by name and carries them out through the core client, the shell or
 * the desktop libraries. The constructor fills one table with a handler per operation, and Call
 * looks the name up and runs it once a core exists. The table hands each handler typed arguments;
 * the handler answers with a JSON value or an error, mostly through Encoded, ErrOr and Null. The
 * core is fetched from the shell on each use, so the service can be built before the core is. GTK
 * and GIO work is passed to the UI thread with RunOnUI, since calls may arrive on other threads.
 */
#include "client/shell/app_service.h"

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <glib.h>

#include "base/codec.h"
#include "base/text.h"
#include "client/core/client.h"
#include "client/core/config/records_json.h"
#include "client/core/screen/screen.h"
#include "client/core/voice/voice.h"
#include "client/hotkey/binding_json.h"
#include "client/hotkey/keys.h"
#include "client/shell/autostart.h"
#include "client/shell/browser_url.h"
#include "client/shell/shell.h"
#include "client/shell/ui_error.h"
#include "client/shell/ui_thread.h"
#include "proto/messages.h"

namespace voxharbor::shell {

namespace json = base::json;
using json::Json;

namespace {

// Counted in bytes of the input, before escaping and without the quotes, so the quoted text can be
// longer.
constexpr size_t kMaxQuotedKind = 32;

// SettingsUpdate: the argument of "UpdateSettings". It is decoded over
// SettingsUpdateBase, so that a page that leaves out the screen section or
// the screen-stop bindings keeps the stored ones.
struct SettingsUpdate {
  // The stored values are put in by this initializer, so a default-constructed argument already
  // holds them when decoding starts, and a key missing from the JSON leaves them alone.
  core::Settings value = core::SettingsUpdateBase();
};
void FromJSON(json::Reader& in, SettingsUpdate& v) { core::FromJSON(in, v.value); }

}  // namespace

// Quotes a string from the page for use in an error message, on one line and with unprintable
// characters made visible. It goes through the text one character at a time and takes each off the
// front of the view once written, so every branch has to shorten it or the loop would not end. An
// empty kind gives two quotes.
std::string QuoteKind(std::string_view kind) {
  // Noted before the cut, because afterwards a text of exactly 32 bytes and a longer one look the
  // same.
  bool longer = kind.size() > kMaxQuotedKind;
  std::string_view s = kind.substr(0, kMaxQuotedKind);
  std::string out = "\"";
  while (!s.empty()) {
    base::DecodedRune r = base::DecodeRune(s);
    // The size tells a broken byte from a replacement character that really stands in the text:
    // that one takes three bytes and is treated like other characters. A multi-byte character
    // split by the 32-byte cut can end up here too.
    if (r.rune == base::kRuneError && r.size <= 1) {
      static constexpr char kHex[] = "0123456789abcdef";
      // char may be signed, and shifting a negative value would give a negative index into the
      // digits. The byte 0xe9 splits into 14 and 9 and is written as \xe9.
      auto b = static_cast<unsigned char>(s[0]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      // Skips just the bad byte, so that a valid character right after it is still read as one.
      s.remove_prefix(1);
      continue;
    }
    char32_t c = r.rune;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      // Control characters without a short form of their own, for example 0x1b as \x1b. That is
      // four characters and the zero byte, which fits the buffer.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else if (c >= 0x80 && !g_unichar_isprint(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, c > 0xffff ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      // Copies the bytes as they came, so printable characters outside ASCII stay readable.
      out.append(s.substr(0, r.size));
    }
    s.remove_prefix(r.size);
  }
  out += '"';
  // Puts an ellipsis, three bytes in UTF-8, before the closing quote. Forty times "a" becomes a
  // quote, 32 letters, the ellipsis and a quote.
  if (longer) out.insert(out.size() - 1, "\xE2\x80\xA6");
  return out;
}

// A fixed answer that says the firewall check is not supported here. The other fields are filled
// in as well, with an empty array and false values, so the page finds each one present.
Json FirewallStatusJSON() {
  Json j = Json::object();
  j["supported"] = false;
  j["blockedByWindowsFirewall"] = false;
  j["blockRules"] = Json::array();
  j["hasAllowRules"] = false;
  return j;
}

// Registers handlers and runs none of them, which is why no core is needed yet. Most handlers
// capture this, so the service has to live as long as calls can arrive.
AppService::AppService(std::shared_ptr<Shell> shell) : shell_(std::move(shell)) {
  addCore();
  addSession();
  addChat();
  addScreenAndDevices();
  addDesktop();
}

// May be null: the shell has no core until SetCore. Handlers ask again on each call and keep no
// pointer.
core::Client* AppService::core() const { return shell_->Core(); }

// The handlers use core() without testing it and rely on the check made here. It covers each
// registered operation, even those that need no core, such as CopyText. An unknown name goes on to
// the table, so that it is not reported as a shutdown.
OpResult AppService::Call(const std::string& op, const Json& args) {
  if (!core() && table_.Has(op)) return core::kErrShutDown;
  return table_.Call(op, args);
}

// Identity, settings, bookmarks and per-user preferences: the core has
// them all.
void AppService::addCore() {
  table_.Add<>("Info", [this] {
    core::AppInfo info = core()->Info();
    // The core does not know about the tray, so the shell's answer is added before encoding.
    info.TrayUnavailable = !shell_->TrayAvailable();
    return Encoded(info);
  });
  table_.Add<>("Identity", [this] { return Encoded(core()->Identity()); });
  table_.Add<>("ExportIdentity", [this]() -> OpResult {
    base::Result<std::string> text = core()->ExportIdentity();
    // The pattern for calls that return a value or an error: the error is passed on unchanged, and
    // the value is read only after ok(). The return type is spelled out because the two returns
    // differ in type.
    if (!text.ok()) return text.error();
    return Json(*text);
  });
  table_.Add<std::string>("ImportIdentity",
                          [this](std::string text) { return ErrOr(core()->ImportIdentity(text)); });
  table_.Add<>("RegenerateIdentity", [this] { return ErrOr(core()->RegenerateIdentity()); });
  table_.Add<>("GetSettings", [this] { return Encoded(core()->GetSettings()); });
  table_.Add<SettingsUpdate>("UpdateSettings", [this](SettingsUpdate s) {
    return ErrOr(core()->UpdateSettings(s.value));
  });
  table_.Add<>("FlushSettings", [this] { return ErrOr(core()->FlushSettings()); });
  table_.Add<>("GetBookmarks", [this] { return Encoded(core()->GetBookmarks()); });
  table_.Add<core::Bookmark>("SaveBookmark", [this](core::Bookmark b) -> OpResult {
    core::SavedBookmark saved = core()->SaveBookmark(std::move(b));
    // This call reports failure in a field of its result, so err has to be tested before the
    // bookmark is used. The page gets the bookmark as the core returned it.
    if (saved.err) return saved.err;
    return Encoded(saved.bookmark);
  });
  table_.Add<std::string>("DeleteBookmark",
                          [this](std::string id) { return ErrOr(core()->DeleteBookmark(id)); });
  table_.Add<std::string, float>("SetUserVolume", [this](std::string uid, float v) {
    return ErrOr(core()->SetUserVolume(uid, v));
  });
  // Has no error to pass on, unlike SetUserVolume, so the answer is null each time.
  table_.Add<std::string, float>("PreviewUserVolume", [this](std::string uid, float v) {
    core()->PreviewUserVolume(uid, v);
    return Null();
  });
  table_.Add<std::string, bool>("SetUserLocalMute", [this](std::string uid, bool on) {
    return ErrOr(core()->SetUserLocalMute(uid, on));
  });
  table_.Add<std::string, std::string>("SetUserNote", [this](std::string uid, std::string note) {
    return ErrOr(core()->SetUserNote(uid, note));
  });
}

// The session, own state and moderation forward to the core; avatars are
// not part of this build yet, so they fail as "not_connected".
void AppService::addSession() {
  table_.Add<core::ConnectRequest>("Connect", [this](core::ConnectRequest req) {
    return ErrOr(core()->Connect(req));
  });
  table_.Add<>("Reconnect", [this] { return ErrOr(core()->Reconnect()); });
  // Waits for the link to close, up to a second, so it should not run on the UI thread.
  table_.Add<>("Disconnect", [this] {
    core()->Disconnect();
    return Null();
  });
  table_.Add<std::string, std::string>("TrustCertificate", [this](std::string addr, std::string fp) {
    return ErrOr(core()->TrustCertificate(addr, fp));
  });
  table_.Add<>("GetState", [this] { return Encoded(core()->GetState()); });
  table_.Add<bool>("SetMuted", [this](bool on) { return ErrOr(core()->SetMuted(on)); });
  table_.Add<bool>("SetDeaf", [this](bool on) { return ErrOr(core()->SetDeaf(on)); });
  table_.Add<bool, std::string>("SetAway", [this](bool on, std::string msg) {
    return ErrOr(core()->SetAway(on, msg));
  });
  table_.Add<std::string>("SetStatus", [this](std::string text) { return ErrOr(core()->SetStatus(text)); });
  table_.Add<std::string>("SetNick", [this](std::string nick) { return ErrOr(core()->SetNick(nick)); });
  table_.Add<bool>("SetEchoTest", [this](bool on) { return ErrOr(core()->SetEchoTest(on)); });
  // The picture comes as Base64 inside the JSON arguments. Text that does not decode is reported
  // as a bad argument, and the core is not called. The decoded bytes stay in data until the core
  // call returns.
  table_.Add<std::string, std::string>("SetAvatar", [this](std::string name, std::string b64) -> OpResult {
    auto data = base::Base64Decode(b64);
    if (!data.ok()) return base::NewError("bad arguments for SetAvatar");
    return ErrOr(core()->SetAvatar(name, base::AsText(*data)));
  });
  table_.Add<>("ClearAvatar", [this] { return ErrOr(core()->ClearAvatar()); });
  table_.Add<>("PickAvatar", [this]() -> OpResult { return pickAvatar(); });
  table_.Add<uint64_t, std::string>("JoinChannel", [this](uint64_t id, std::string password) {
    return ErrOr(core()->JoinChannel(id, password));
  });
  table_.Add<proto::ChannelSpec>("CreateChannel", [this](proto::ChannelSpec spec) -> OpResult {
    auto ch = core()->CreateChannel(std::move(spec));
    if (!ch.ok()) return ch.error();
    return Encoded(*ch);
  });
  table_.Add<proto::ChannelEdit>("EditChannel", [this](proto::ChannelEdit edit) -> OpResult {
    auto ch = core()->EditChannel(std::move(edit));
    if (!ch.ok()) return ch.error();
    return Encoded(*ch);
  });
  table_.Add<uint64_t>("DeleteChannel", [this](uint64_t id) { return ErrOr(core()->DeleteChannel(id)); });
  table_.Add<uint32_t>("UserInfo", [this](uint32_t sid) -> OpResult {
    auto info = core()->UserInfo(sid);
    if (!info.ok()) return info.error();
    return Encoded(*info);
  });
  table_.Add<uint32_t, std::string>("Poke", [this](uint32_t sid, std::string msg) {
    return ErrOr(core()->Poke(sid, msg));
  });
  table_.Add<uint32_t, bool, std::string>("Kick", [this](uint32_t sid, bool fromServer, std::string reason) {
    return ErrOr(core()->Kick(sid, fromServer, reason));
  });
  table_.Add<proto::BanReq>("Ban", [this](proto::BanReq req) { return ErrOr(core()->Ban(std::move(req))); });
  table_.Add<uint64_t>("Unban", [this](uint64_t id) { return ErrOr(core()->Unban(id)); });
  table_.Add<>("BanList", [this]() -> OpResult {
    auto bans = core()->BanList();
    if (!bans.ok()) return bans.error();
    return Encoded(*bans);
  });
  table_.Add<uint32_t, uint64_t>("MoveUser", [this](uint32_t sid, uint64_t channel) {
    return ErrOr(core()->MoveUser(sid, channel));
  });
  table_.Add<uint32_t, bool>("ServerMute", [this](uint32_t sid, bool muted) {
    return ErrOr(core()->ServerMute(sid, muted));
  });
  table_.Add<std::string, std::string>("SetRole", [this](std::string uid, std::string role) {
    return ErrOr(core()->SetRole(uid, role));
  });
  table_.Add<proto::ServerEdit>("EditServer",
                                [this](proto::ServerEdit edit) { return ErrOr(core()->EditServer(edit)); });
  // Answers the role as a plain JSON string; CreatePrivilegeKey below answers an encoded
  // structure.
  table_.Add<std::string>("UsePrivilegeKey", [this](std::string key) -> OpResult {
    auto role = core()->UsePrivilegeKey(key);
    if (!role.ok()) return role.error();
    return Json(*role);
  });
  table_.Add<std::string>("CreatePrivilegeKey", [this](std::string role) -> OpResult {
    auto token = core()->CreatePrivilegeKey(role);
    if (!token.ok()) return token.error();
    return Encoded(*token);
  });
}

// Chat and files forward to the core.
void AppService::addChat() {
  table_.Add<proto::ChatSend>("SendChat", [this](proto::ChatSend req) -> OpResult {
    auto msg = core()->SendChat(std::move(req));
    if (!msg.ok()) return msg.error();
    return Encoded(*msg);
  });
  table_.Add<uint64_t, std::string>("EditChat", [this](uint64_t id, std::string text) {
    return ErrOr(core()->EditChat(id, text));
  });
  table_.Add<uint64_t>("DeleteChat", [this](uint64_t id) { return ErrOr(core()->DeleteChat(id)); });
  table_.Add<uint64_t, std::string, bool>("ReactChat", [this](uint64_t id, std::string emoji, bool on) {
    return ErrOr(core()->ReactChat(id, emoji, on));
  });
  table_.Add<proto::ChatTarget, uint64_t>("LoadChatHistory", [this](proto::ChatTarget t, uint64_t before) -> OpResult {
    auto page = core()->LoadChatHistory(std::move(t), before);
    if (!page.ok()) return page.error();
    return Encoded(*page);
  });
  // Unlike LoadChatHistory, this has no error path: whatever the core has cached is the answer.
  table_.Add<proto::ChatTarget>("CachedChat",
                                [this](proto::ChatTarget t) -> OpResult { return Encoded(core()->CachedChat(t)); });
  // The null here, and in the three operations below, says that the core took the call, not that
  // anything reached the server.
  table_.Add<proto::ChatTarget>("MarkRead", [this](proto::ChatTarget t) {
    core()->MarkRead(t);
    return Null();
  });
  table_.Add<proto::ChatTarget>("SendTyping", [this](proto::ChatTarget t) {
    core()->SendTyping(t);
    return Null();
  });
  table_.Add<std::string, std::string>("OpenDM", [this](std::string uid, std::string nick) {
    core()->OpenDM(uid, nick);
    return Null();
  });
  table_.Add<std::string>("CloseDM", [this](std::string uid) {
    core()->CloseDM(uid);
    return Null();
  });
  // The whole file travels in the arguments, and Base64 makes it a third larger: 3 MB arrive as 4
  // MB of text. The encoded and the decoded copy are both in memory during the upload.
  table_.Add<std::string, std::string>("UploadData", [this](std::string name, std::string b64) -> OpResult {
    auto data = base::Base64Decode(b64);
    if (!data.ok()) return base::NewError("bad arguments for UploadData");
    auto att = core()->UploadFile(name, base::AsText(*data));
    if (!att.ok()) return att.error();
    return Encoded(*att);
  });
  table_.Add<>("PickAndUpload", [this]() -> OpResult { return pickAndUpload(); });
  table_.Add<std::string, std::string, int64_t>(
      "SaveAttachment", [this](std::string id, std::string name, int64_t size) -> OpResult {
        return saveAttachment(id, name, size);
      });
}

// Screen sharing, audio devices and hotkeys.
void AppService::addScreenAndDevices() {
  table_.Add<bool>("ScreenSources", [this](bool thumbs) -> OpResult {
    auto list = core()->ScreenSources(thumbs);
    if (!list.ok()) return list.error();
    return Encoded(*list);
  });
  table_.Add<std::string>("ScreenForget",
                          [this](std::string id) { return ErrOr(core()->ScreenForget(id)); });
  // Takes the request as a raw JSON object and decodes it here. The decoder's own error is
  // replaced by the fixed message, so a wrong field reads like other bad arguments.
  table_.Add<JsonObject>("ScreenShare", [this](JsonObject req) -> OpResult {
    core::ScreenShareRequest r;
    if (base::Error err = base::json::Decode(req.value, r)) return base::NewError("bad arguments for ScreenShare");
    auto local = core()->ScreenShare(r);
    if (!local.ok()) return local.error();
    // The number returned is the local id that ScreenStop takes.
    return base::json::Json(*local);
  });
  table_.Add<uint32_t>("ScreenStop", [this](uint32_t local) { return ErrOr(core()->ScreenStop(local)); });
  table_.Add<>("ScreenStopAll", [this]() { return ErrOr(core()->ScreenStopAll()); });
  table_.Add<std::vector<uint32_t>>("ScreenWatch", [this](std::vector<uint32_t> ids) {
    return ErrOr(core()->ScreenWatch(ids));
  });
  table_.Add<>("VideoIPC", [this]() -> OpResult {
    auto info = core()->VideoIPC();
    if (!info.ok()) return info.error();
    return Encoded(*info);
  });
  table_.Add<>("ListAudioDevices", [this]() -> OpResult {
    auto devs = core()->ListAudioDevices();
    if (!devs.ok()) return devs.error();
    return Encoded(*devs);
  });
  table_.Add<>("RecheckAudio", [this] {
    core()->RecheckAudio();
    return Null();
  });
  table_.Add<bool>("SetMicTest", [this](bool on) {
    core()->SetMicTest(on);
    return Null();
  });
  table_.Add<bool>("SetMeter", [this](bool on) {
    core()->SetMeter(on);
    return Null();
  });
  table_.Add<>("CaptureHotkey", [this]() -> OpResult {
    auto b = core()->CaptureHotkey();
    if (!b.ok()) return b.error();
    return Encoded(*b);
  });
  table_.Add<>("CancelCaptureHotkey", [this] {
    core()->CancelCaptureHotkey();
    return Null();
  });
  table_.Add<>("RequestHotkeyPermission", [this] {
    core()->RequestHotkeyPermission();
    return Null();
  });
  // Key names follow the keyboard layout: the core asks its key source.
  table_.Add<hotkey::Code>("HotkeyName", [this](hotkey::Code c) -> OpResult { return Json(core()->HotkeyName(c)); });
  table_.Add<std::vector<hotkey::Code>>("HotkeyNames", [this](std::vector<hotkey::Code> codes) -> OpResult {
    // Starts as an array, so an empty list of codes answers [] and not null. The names keep the
    // order in which the core returns them.
    Json out = Json::array();
    for (const std::string& name : core()->HotkeyNames(codes)) out.push_back(name);
    return out;
  });
}

// The desktop: links, clipboard, start at login, window, language.
void AppService::addDesktop() {
  table_.Add<std::string>("OpenURL", [](std::string link) -> OpResult {
    // What gets launched is the URL that BrowserURL returns, not the link as the page sent it. A
    // link it refuses ends here, before the UI thread is involved.
    base::Result<std::string> url = BrowserURL(link);
    if (!url.ok()) return url.error();
    base::Error err;
    // The lambda writes to err by reference and err is read right after, so this relies on RunOnUI
    // returning only once the lambda has run.
    RunOnUI([&] {
      GError* gerr = nullptr;
      if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &gerr)) {
        // The message belongs to the GError, so it has to be taken before the error is freed.
        err = base::NewError(gerr->message);
        g_error_free(gerr);
      }
    });
    return ErrOr(err);
  });
  table_.Add<std::string>("OpenPrivacySettings", [](std::string kind) -> OpResult {
    if (kind == "microphone") return ErrNotSupported("opening the microphone privacy settings");
    // The kind is free text from the page, so it is quoted and shortened before it enters the
    // message; "camera" appears in it with its quotes.
    return ErrNotSupported("privacy settings for " + QuoteKind(kind));
  });
  table_.Add<>("FirewallStatus", []() -> OpResult { return FirewallStatusJSON(); });
  table_.Add<>("FixFirewall",
               []() -> OpResult { return ErrNotSupported("changing the firewall"); });
  table_.Add<std::string>("CopyText", [](std::string text) -> OpResult {
    // Stays false when there is no default display. The page then gets false as a normal answer,
    // not an error.
    bool ok = false;
    RunOnUI([&] {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) return;
      gdk_clipboard_set_text(gdk_display_get_clipboard(display), text.c_str());
      ok = true;
    });
    return Json(ok);
  });
  table_.Add<bool>("SetAutostart",
                   [](bool on) { return ErrOr(SetAutostart(on, SelfExecutable())); });
  table_.Add<>("Autostart", []() -> OpResult { return Json(AutostartEnabled()); });
  // Quitting goes through the shell, the same way as the tray's entry and the termination signals.
  table_.Add<>("Quit", [this] {
    shell_->Quit();
    return Null();
  });
  table_.Add<std::string>("SetUILanguage", [this](std::string lang) {
    shell_->SetUILanguage(lang);
    return Null();
  });
  table_.Add<>("HideWindow", [this] {
    shell_->HideWindow();
    return Null();
  });
}

}  // namespace voxharbor::shell
