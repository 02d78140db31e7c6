/*
 * Converts the core's records to JSON objects and back, one key per member. For most records that
 * go both ways, a single template lists the keys, and ToJSON and FromJSON run that list with an
 * ObjectWriter or an ObjectReader, so the two directions share one set of names. Hotkey settings
 * add one key outside their template, and screen settings spell out both directions, because each
 * has an optional member that is written by its own rule. The status and information records at
 * the end are only written.
 */
#include "client/core/config/records_json.h"

#include "client/core/app_info.h"
#include "client/core/config/configuration.h"

namespace voxharbor::core {

namespace {
// T is deduced as a const record when writing and as a plain one when reading, so one body serves
// both. Renaming a key here changes saving and loading together: text saved under the old key is
// then an unknown key and is ignored.
template <class IO, class T>
void describeWhisper(IO& io, T& v) {
  io.Field("id", v.Id)
      .Field("name", v.Name)
      .Field("binding", v.Binding)
      .Field("server", v.Server)
      .Field("channels", v.Channels)
      .Field("subchannels", v.Subchannels)
      .Field("uids", v.Uids)
      .Field("parentChannel", v.ParentChannel);
}

// The screenStop key is not in this list, because it is written only under a condition; ToJSON and
// FromJSON for HotkeySettings each add it after calling this.
template <class IO, class T>
void describeHotkeys(IO& io, T& v) {
  io.Field("pushToTalk", v.PushToTalk)
      .Field("toggleMute", v.ToggleMute)
      .Field("toggleDeafen", v.ToggleDeafen)
      .Field("toggleAway", v.ToggleAway)
      .Field("whispers", v.Whispers);
}

template <class IO, class T>
void describeNotifications(IO& io, T& v) {
  io.Field("sounds", v.Sounds)
      .Field("desktop", v.Desktop)
      .Field("desktopOnlyIdle", v.DesktopOnlyIdle)
      .Field("showJoinLeave", v.ShowJoinLeave);
}

template <class IO, class T>
void describeUI(IO& io, T& v) {
  io.Field("theme", v.Theme)
      .Field("accent", v.Accent)
      .Field("fontScale", v.FontScale)
      .Field("compact", v.Compact)
      .Field("language", v.Language)
      .Field("clock24h", v.Clock24h)
      .Field("minimizeToTray", v.MinimizeToTray)
      .Field("startMinimized", v.StartMinimized)
      .Field("chatWidth", v.ChatWidth);
}

template <class IO, class T>
void describePrefs(IO& io, T& v) {
  // An empty note leaves no key, which keeps entries short for users where only the volume or the
  // mute was changed.
  io.Field("volume", v.Volume).Field("muted", v.Muted).FieldOmitEmpty("note", v.Note);
}

template <class IO, class T>
void describeSettings(IO& io, T& v) {
  // The order of these calls is the order of the keys in the written text; reading goes by name
  // and does not depend on it.
  io.Field("nick", v.Nick)
      .Field("audio", v.Audio)
      .Field("hotkeys", v.Hotkeys)
      .Field("notifications", v.Notifications)
      .Field("ui", v.UI)
      .Field("users", v.Users)
      .Field("screen", v.Screen);
}

template <class IO, class T>
void describeBookmark(IO& io, T& v) {
  // The three optional texts are left out when empty. Since reading merges over the target,
  // reading such text into a bookmark that already has a nick leaves that nick in place, so start
  // from a fresh record when an omitted key should mean empty.
  io.Field("id", v.Id)
      .Field("name", v.Name)
      .Field("address", v.Address)
      .FieldOmitEmpty("nick", v.Nick)
      .FieldOmitEmpty("password", v.Password)
      .FieldOmitEmpty("channel", v.Channel)
      .Field("autoConnect", v.AutoConnect);
}

template <class IO, class T>
void describeNotification(IO& io, T& v) {
  io.Field("kind", v.Kind)
      .Field("code", v.Code)
      .FieldOmitEmpty("params", v.Params)
      .Field("title", v.Title)
      .Field("body", v.Body)
      .FieldOmitEmpty("session", v.Session)
      .FieldOmitEmpty("chatKey", v.ChatKey)
      .FieldOmitEmpty("level", v.Level);
}
}  // namespace

void ToJSON(json::Writer& out, const WhisperBinding& v) {
  json::ObjectWriter w(out);
  describeWhisper(w, v);
}
void FromJSON(json::Reader& in, WhisperBinding& v) {
  json::ObjectReader r(in, "WhisperBinding");
  describeWhisper(r, v);
}

void ToJSON(json::Writer& out, const HotkeySettings& v) {
  json::ObjectWriter w(out);
  describeHotkeys(w, v);
  // Left out when absent or empty.
  if (v.ScreenStop && !v.ScreenStop->empty()) w.Field("screenStop", *v.ScreenStop);
}
void FromJSON(json::Reader& in, HotkeySettings& v) {
  json::ObjectReader r(in, "HotkeySettings");
  describeHotkeys(r, v);
  // Reads into the optional itself, so text without the key leaves it as the caller set it. An
  // absent list and an empty one are written alike, so the difference does not survive a round
  // trip.
  r.Field("screenStop", v.ScreenStop);
}

void ToJSON(json::Writer& out, const NotificationSettings& v) {
  json::ObjectWriter w(out);
  describeNotifications(w, v);
}
void FromJSON(json::Reader& in, NotificationSettings& v) {
  json::ObjectReader r(in, "NotificationSettings");
  describeNotifications(r, v);
}

void ToJSON(json::Writer& out, const UISettings& v) {
  json::ObjectWriter w(out);
  describeUI(w, v);
}
void FromJSON(json::Reader& in, UISettings& v) {
  json::ObjectReader r(in, "UISettings");
  describeUI(r, v);
}

void ToJSON(json::Writer& out, const UserPrefs& v) {
  json::ObjectWriter w(out);
  describePrefs(w, v);
}
void FromJSON(json::Reader& in, UserPrefs& v) {
  json::ObjectReader r(in, "UserPrefs");
  describePrefs(r, v);
}

// Order is optional and the writer substitutes a temporary empty list for an absent one. A reader
// needs the real member to fill, so the two directions cannot share a template; a key added here
// must also be added to FromJSON below.
void ToJSON(json::Writer& out, const ScreenSettings& v) {
  json::ObjectWriter w(out);
  w.Field("preset", v.Preset).Field("fps", v.Fps).Field("kbps", v.Kbps).Field("cursor", v.Cursor);
  w.Field("layout", v.Layout);
  // Always written, [] when absent.
  w.Field("order", v.Order ? *v.Order : std::vector<std::string>{});
  w.Field("notify", v.Notify);
}
void FromJSON(json::Reader& in, ScreenSettings& v) {
  json::ObjectReader r(in, "ScreenSettings");
  r.Field("preset", v.Preset).Field("fps", v.Fps).Field("kbps", v.Kbps).Field("cursor", v.Cursor);
  // Order is read as an optional, so a caller that starts with it unset can still tell a missing
  // key from an empty list, until NormalizeScreenSettings or FillEmpty gives it a value.
  r.Field("layout", v.Layout).Field("order", v.Order).Field("notify", v.Notify);
}

void ToJSON(json::Writer& out, const Settings& v) {
  json::ObjectWriter w(out);
  describeSettings(w, v);
}
void FromJSON(json::Reader& in, Settings& v) {
  json::ObjectReader r(in, "Settings");
  describeSettings(r, v);
}

void ToJSON(json::Writer& out, const Bookmark& v) {
  json::ObjectWriter w(out);
  describeBookmark(w, v);
}
void FromJSON(json::Reader& in, Bookmark& v) {
  json::ObjectReader r(in, "Bookmark");
  describeBookmark(r, v);
}

void ToJSON(json::Writer& out, const Notification& v) {
  json::ObjectWriter w(out);
  describeNotification(w, v);
}
void FromJSON(json::Reader& in, Notification& v) {
  json::ObjectReader r(in, "Notification");
  describeNotification(r, v);
}

void ToJSON(json::Writer& out, const AudioStatus& v) {
  json::ObjectWriter w(out);
  // Each member is omitted when empty, so a status with nothing to report becomes an object with
  // no keys. Whoever consumes it must take a missing key as empty.
  w.FieldOmitEmpty("problem", v.Problem)
      .FieldOmitEmpty("detail", v.Detail)
      .FieldOmitEmpty("input", v.Input)
      .FieldOmitEmpty("output", v.Output)
      .FieldOmitEmpty("noConsent", v.NoConsent);
}

void ToJSON(json::Writer& out, const Talking& v) {
  json::ObjectWriter w(out);
  w.Field("sessions", v.Sessions).Field("whisper", v.Whisper).Field("selfWhisper", v.SelfWhisper);
}

void ToJSON(json::Writer& out, const ConnStats& v) {
  json::ObjectWriter w(out);
  // Every figure is written even when it is zero, so a consumer can count on all the keys being
  // there.
  w.Field("rttMs", v.RttMs)
      .Field("wsRttMs", v.WsRttMs)
      .Field("jitterMs", v.JitterMs)
      .Field("lossPct", v.LossPct)
      .Field("bitrateUp", v.BitrateUp)
      .Field("bitrateDown", v.BitrateDown)
      .Field("audio", v.Audio)
      .Field("estMouthToEarMs", v.EstMouthToEarMs);
}

void ToJSON(json::Writer& out, const AppInfo& v) {
  json::ObjectWriter w(out);
  w.Field("version", v.Version)
      .Field("commit", v.Commit)
      .Field("platform", v.Platform)
      .Field("configDir", v.ConfigDir)
      .Field("hotkeys", v.Hotkeys)
      .FieldOmitEmpty("trayUnavailable", v.TrayUnavailable);
}

void ToJSON(json::Writer& out, const Identity& v) {
  json::ObjectWriter w(out);
  w.Field("uid", v.UID).Field("pubKey", v.PubKey);
}

}  // namespace voxharbor::core
