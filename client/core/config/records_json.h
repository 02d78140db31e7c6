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
#include "client/core/config/bookmark.h"
#include "client/core/config/settings.h"
#include "client/core/hotkeys/hotkeys.h"
#include "client/core/notification.h"
#include "client/core/screen/screen.h"
#include "client/core/voice/audio_config.h"
#include "client/core/voice/voice.h"
#include "client/hotkey/binding_json.h"

namespace voxharbor::core {

namespace json = base::json;

void ToJSON(json::Writer& out, const WhisperBinding& v);
void FromJSON(json::Reader& in, WhisperBinding& v);
void ToJSON(json::Writer& out, const HotkeySettings& v);
void FromJSON(json::Reader& in, HotkeySettings& v);
void ToJSON(json::Writer& out, const NotificationSettings& v);
void FromJSON(json::Reader& in, NotificationSettings& v);
void ToJSON(json::Writer& out, const UISettings& v);
void FromJSON(json::Reader& in, UISettings& v);
void ToJSON(json::Writer& out, const UserPrefs& v);
void FromJSON(json::Reader& in, UserPrefs& v);
void ToJSON(json::Writer& out, const ScreenSettings& v);
void FromJSON(json::Reader& in, ScreenSettings& v);
void ToJSON(json::Writer& out, const Settings& v);
void FromJSON(json::Reader& in, Settings& v);
void ToJSON(json::Writer& out, const Bookmark& v);
void FromJSON(json::Reader& in, Bookmark& v);
void ToJSON(json::Writer& out, const Notification& v);
void FromJSON(json::Reader& in, Notification& v);
void ToJSON(json::Writer& out, const AudioStatus& v);
void ToJSON(json::Writer& out, const Talking& v);
void ToJSON(json::Writer& out, const ConnStats& v);

}  // namespace voxharbor::core

namespace voxharbor::core {
struct AppInfo;
struct Identity;
void ToJSON(json::Writer& out, const AppInfo& v);
void ToJSON(json::Writer& out, const Identity& v);

}  // namespace voxharbor::core
