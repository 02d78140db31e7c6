// The texts of desktop notifications and the language they are shown in.
//
//   auto [title, body] = DesktopText("de", notice);   // "Nachricht von Ann", preview
//   body = HtmlEscape(body);                          // notification bodies are markup
//
// Languages: the settings' "language" first, else what the page reported,
// else the system's (LC_ALL, LC_MESSAGES, LANG, skipping "C" and "POSIX");
// "de" for anything beginning with "de", else "en".
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "client/core/notification.h"

namespace voxharbor::shell {

// IsDesktopCode: the notice codes that may become desktop notifications:
// "dm", "poke", "banned", "kicked", "mention" and "replaced".
bool IsDesktopCode(std::string_view code);

// DesktopText gives the title and the (unescaped) body of a notice.
std::pair<std::string, std::string> DesktopText(std::string_view lang,
                                                const core::Notification& n);

// HtmlEscape replaces "&", "<" and ">" (nothing else), in one pass.
std::string HtmlEscape(std::string_view s);

// SystemLanguage: the first of LC_ALL, LC_MESSAGES, LANG that is set, not
// empty and neither "C" nor "POSIX"; empty when none is.
std::string SystemLanguage();

// UILanguage: "de" or "en" for a value (the system's when empty).
std::string UILanguage(std::string_view value);

// NotifyLanguage: a non-empty settings value decides; else the page's
// reported language when not empty; else the system's.
std::string NotifyLanguage(std::string_view settingsLang, std::string_view pageLang);

}  // namespace voxharbor::shell
