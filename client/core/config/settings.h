// Settings: the user's settings record ("settings.json", the payload of
// the "settings" event), its defaults and its normalisation.
//
// Every settings value passes through NormalizeSettings, at load and at
// every update, so the rest of the client sees only values inside their
// ranges:
//
//   Settings s = DefaultSettings();
//   s.Nick = "\t  ";          // becomes "Speaker"
//   s.Audio.FrameMs = 15;     // becomes 10
//   NormalizeSettings(s);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/hotkeys/hotkeys.h"
#include "client/core/screen/screen.h"
#include "client/core/voice/audio_config.h"
#include "client/core/voice/voice.h"

namespace voxharbor::core {

// WhisperBinding: one whisper list and the keys that hold it open.
struct WhisperBinding {
  std::string Id;
  std::string Name;
  core::Binding Binding;
  std::string Server;  // server address or bookmark id; empty = any server
  std::vector<uint64_t> Channels;
  bool Subchannels = false;
  std::vector<std::string> Uids;
  bool ParentChannel = false;
  friend bool operator==(const WhisperBinding&, const WhisperBinding&) = default;
};

// HotkeySettings: the "hotkeys" section. ScreenStop is optional so that an
// update can tell "not given" (keep the stored bindings) from an empty list
// (clear them); it is left out of the file when empty.
struct HotkeySettings {
  std::vector<core::Binding> PushToTalk;
  std::vector<core::Binding> ToggleMute;
  std::vector<core::Binding> ToggleDeafen;
  std::vector<core::Binding> ToggleAway;
  std::vector<WhisperBinding> Whispers;
  std::optional<std::vector<core::Binding>> ScreenStop = std::vector<core::Binding>{};
  friend bool operator==(const HotkeySettings&, const HotkeySettings&) = default;
};

// NotificationSettings: the "notifications" section. A sound is enabled
// unless Sounds holds false for it.
struct NotificationSettings {
  std::map<std::string, bool> Sounds;
  bool Desktop = true;
  bool DesktopOnlyIdle = true;
  bool ShowJoinLeave = true;
  friend bool operator==(const NotificationSettings&, const NotificationSettings&) = default;
};

// UISettings: the "ui" section.
struct UISettings {
  std::string Theme = "dark";
  std::string Accent = "#3ddc97";
  double FontScale = 1;
  bool Compact = false;
  std::string Language;
  bool Clock24h = true;
  bool MinimizeToTray = true;
  bool StartMinimized = false;
  int ChatWidth = 0;
  friend bool operator==(const UISettings&, const UISettings&) = default;
};

// UserPrefs: the local preferences for one user id. The default entry is
// never stored.
struct UserPrefs {
  float Volume = 1;
  bool Muted = false;
  std::string Note;  // left out when empty
  friend bool operator==(const UserPrefs&, const UserPrefs&) = default;
};

struct Settings {
  std::string Nick = "Speaker";
  AudioConfig Audio;
  HotkeySettings Hotkeys;
  NotificationSettings Notifications;
  UISettings UI;
  std::map<std::string, UserPrefs> Users;
  ScreenSettings Screen;
  friend bool operator==(const Settings&, const Settings&) = default;

  // PrefsFor returns the preferences of a user id, or the default entry.
  UserPrefs PrefsFor(const std::string& uid) const;
  // SoundEnabled: an absent name counts as enabled.
  bool SoundEnabled(std::string_view sound) const;
};

// The 14 sounds the user can switch off, in their fixed order.
extern const std::vector<std::string> kConfigurableSounds;

// ScreenPreset: one entry of the screen preset table; 0 means no limit.
struct ScreenPreset {
  int Width = 0;
  int Height = 0;
  int Fps = 0;
};
// ScreenPresets: the preset table, by name.
const std::map<std::string, ScreenPreset>& ScreenPresets();

// DefaultSettings: every default; lists present and empty, all 14
// configurable sounds on, no per-user entries.
Settings DefaultSettings();

// SettingsUpdateBase is the record to decode an update from the user
// interface into: the defaults, but with the screen section and the
// screen-stop bindings absent, so that UpdateSettings keeps the stored ones
// when the update leaves them out.
//
//   Settings in = SettingsUpdateBase();
//   if (auto err = base::json::Decode(payload, in); !err) client.UpdateSettings(in);
Settings SettingsUpdateBase();

// NormalizeSettings brings every member into range, in place. Never fails.
// A whisper entry's server that names one of bookmarkIDs stays as it is:
// a bookmark id such as "9f86d081884c7d65" is also a valid host name and
// would otherwise be turned into the address "9f86d081884c7d65:9987",
// which no session matches.
void NormalizeSettings(Settings& s, const std::set<std::string>& bookmarkIDs = {});
// NormalizeScreenSettings: the screen section's part of the above.
void NormalizeScreenSettings(ScreenSettings& s);
// NormalizePrefs clamps volume to 0..2 and trims and cuts the note to 256
// characters.
void NormalizePrefs(UserPrefs& p);

// CleanBinding drops key code 0 and repeats and keeps the first 4 codes.
core::Binding CleanBinding(const core::Binding& b);
// CleanBindings cleans each binding, drops empty ones and keeps the first 4.
std::vector<core::Binding> CleanBindings(const std::vector<core::Binding>& list);

// FillEmpty turns absent lists into empty ones (the screen order and the
// screen-stop bindings).
void FillEmpty(Settings& s);

// HotkeysEqual: the same bindings (codes, in order) in every action list
// and the same whisper ids with the same codes; names, servers, targets and
// flags of whisper entries do not count.
bool HotkeysEqual(const HotkeySettings& a, const HotkeySettings& b);

// ValidUID: a user id of 1 to 64 bytes.
inline bool ValidUID(std::string_view uid) { return !uid.empty() && uid.size() <= 64; }

}  // namespace voxharbor::core
