/*
 * Turns notifications into a title and body in English or German, and picks which of the two
 * languages to use. DesktopText fills the placeholders of a fixed text table from the
 * notification's parameters. The language functions reduce a setting or locale name to "de" or
 * "en", which is the form DesktopText compares against. Nothing is cached, so a changed
 * environment takes effect at the next call.
 */
#include "client/shell/desktop_text.h"

#include <array>
#include <cstdlib>

#include "base/text.h"

namespace voxharbor::shell {

namespace {

// Both tables fill these fields by position, so a new text must go in at the same place in each.
struct Texts {
  std::string_view poke, mention, dm, dmMany, kicked, banned, by, replaced;
};

constexpr Texts kEnglish{
    "{nick} poked you",
    "{nick} mentioned you",
    "Message from {nick}",
    "{count} messages from {nick}",
    "You were kicked from the server",
    "You were banned from the server",
    "by {nick}",
    "Your identity connected again from another place; this session was closed",
};

constexpr Texts kGerman{
    "{nick} hat dich angestupst",
    "{nick} hat dich erwähnt",
    "Nachricht von {nick}",
    "{count} Nachrichten von {nick}",
    "Du wurdest vom Server gekickt",
    "Du wurdest vom Server gebannt",
    "von {nick}",
    "Deine Identität hat sich an anderer Stelle neu verbunden; diese Sitzung wurde beendet",
};

// Copies the stretches between matches and never searches inserted text again, so a value
// containing the key cannot cause a loop. The key must not be empty, since i would then stop
// advancing.
std::string replaceAll(std::string_view text, std::string_view key, std::string_view with) {
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t j = text.find(key, i);
    if (j == std::string_view::npos) break;
    out.append(text.substr(i, j - i));
    out.append(with);
    i = j + key.size();
  }
  out.append(text.substr(i));
  return out;
}

std::string param(const core::Notification& n, const std::string& key) {
  auto it = n.Params.find(key);
  // A missing parameter and an empty one look the same to callers.
  return it == n.Params.end() ? std::string() : it->second;
}

}  // namespace

bool IsDesktopCode(std::string_view code) {
  // These are the codes DesktopText has its own texts for; keep the two in step.
  static constexpr std::array<std::string_view, 6> kCodes = {"dm",     "poke",    "banned",
                                                            "kicked", "mention", "replaced"};
  for (auto c : kCodes) {
    if (c == code) return true;
  }
  return false;
}

std::pair<std::string, std::string> DesktopText(std::string_view lang,
                                                const core::Notification& n) {
  // Only an exact "de" selects German, so a locale name such as "de_DE" has to go through
  // UILanguage first.
  const Texts& t = lang == "de" ? kGerman : kEnglish;
  const std::string nick = param(n, "nick");
  if (n.Code == "dm") {
    std::string count = param(n, "count");
    // A count of "3" from ann gives "3 messages from ann"; a missing count or "1" gives "Message
    // from ann".
    std::string title = !count.empty() && count != "1"
                            ? replaceAll(replaceAll(t.dmMany, "{nick}", nick), "{count}", count)
                            : replaceAll(t.dm, "{nick}", nick);
    return {title, param(n, "preview")};
  }
  if (n.Code == "poke") return {replaceAll(t.poke, "{nick}", nick), param(n, "message")};
  if (n.Code == "mention") return {replaceAll(t.mention, "{nick}", nick), param(n, "preview")};
  if (n.Code == "kicked" || n.Code == "banned") {
    std::string title(n.Code == "kicked" ? t.kicked : t.banned);
    std::string by = param(n, "by"), reason = param(n, "reason");
    // With by "ann" and reason "spam" the body is "by ann: spam"; without a reason it is "by ann",
    // and without a name the reason stands alone.
    if (by.empty()) return {title, reason};
    std::string body = replaceAll(t.by, "{nick}", by);
    if (!reason.empty()) body += ": " + reason;
    return {title, body};
  }
  if (n.Code == "replaced") return {std::string(t.replaced), ""};
  // Other codes keep the notification's own title and body, untranslated.
  return {n.Title, n.Body};
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      // Working one character at a time keeps the "&" of an inserted entity from being escaped
      // again. Quotes stay as they are, so the result suits element text, not attribute values.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string SystemLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string_view s(v);
    // "C" and "POSIX" name no language, so the search goes on: LC_ALL=C with LANG=de_DE.UTF-8
    // still yields German.
    if (s == "C" || s == "POSIX") continue;
    return std::string(s);
  }
  return "";
}

std::string UILanguage(std::string_view value) {
  std::string v = value.empty() ? SystemLanguage() : std::string(value);
  v = base::ToLower(v);
  // A prefix test covers regional forms: "de_DE.UTF-8" and "de-AT" give "de", and whatever does
  // not start with "de" gives "en".
  return v.rfind("de", 0) == 0 ? "de" : "en";
}

std::string NotifyLanguage(std::string_view settingsLang, std::string_view pageLang) {
  if (!settingsLang.empty()) return UILanguage(settingsLang);
  // The page's language is returned as it stands, so it should already be "de" or "en".
  if (!pageLang.empty()) return std::string(pageLang);
  return UILanguage("");
}

}  // namespace voxharbor::shell
