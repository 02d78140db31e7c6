// JSON forms of the core's records (settings, bookmarks, notices, the
// client's information), for the configuration files and the events.
//
//   base::Result<std::string> text = base::json::MarshalIndent(settings);
//   base::Error err = base::json::Unmarshal(text, settings);  // merges over settings
//
// Keys are written in declaration order; members marked "left out when
// empty" in their record's comment are omitted when empty. Reading ignores
// unknown keys and matches keys without regard to letter case.
#pragma once

#include "base/json.h"
#include "client/core/audio_config.h"
#include "client/core/bookmark.h"
#include "client/core/hotkeys.h"
#include "client/core/notification.h"
#include "client/core/screen.h"
#include "client/core/settings.h"
#include "client/core/voice.h"
#include "client/hotkey/binding_json.h"

namespace voxharbor::core {

namespace json = base::json;

void ToJSON(json::Json& out, const WhisperBinding& v);
void FromJSON(const json::Json& in, WhisperBinding& v, json::Decoder& d);
void ToJSON(json::Json& out, const HotkeySettings& v);
void FromJSON(const json::Json& in, HotkeySettings& v, json::Decoder& d);
void ToJSON(json::Json& out, const NotificationSettings& v);
void FromJSON(const json::Json& in, NotificationSettings& v, json::Decoder& d);
void ToJSON(json::Json& out, const UISettings& v);
void FromJSON(const json::Json& in, UISettings& v, json::Decoder& d);
void ToJSON(json::Json& out, const UserPrefs& v);
void FromJSON(const json::Json& in, UserPrefs& v, json::Decoder& d);
void ToJSON(json::Json& out, const ScreenSettings& v);
void FromJSON(const json::Json& in, ScreenSettings& v, json::Decoder& d);
void ToJSON(json::Json& out, const Settings& v);
void FromJSON(const json::Json& in, Settings& v, json::Decoder& d);
void ToJSON(json::Json& out, const Bookmark& v);
void FromJSON(const json::Json& in, Bookmark& v, json::Decoder& d);
void ToJSON(json::Json& out, const Notification& v);
void FromJSON(const json::Json& in, Notification& v, json::Decoder& d);
void ToJSON(json::Json& out, const AudioStatus& v);
void ToJSON(json::Json& out, const Talking& v);
void ToJSON(json::Json& out, const ScreenSource& v);

}  // namespace voxharbor::core

namespace voxharbor::core {
struct AppInfo;
struct Identity;
void ToJSON(json::Json& out, const AppInfo& v);
void ToJSON(json::Json& out, const Identity& v);

}  // namespace voxharbor::core
