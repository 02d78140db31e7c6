/*
 * Supplies default settings and brings any settings into the ranges and forms the client works
 * with. NormalizeSettings is the centre: it hands each section to a helper that clamps numbers,
 * replaces unknown choices, cleans texts, and shortens lists. All of this happens in place and
 * nothing is reported as an error, so bad input is repaired or dropped. The smaller cleaning
 * functions can also be called alone, and HotkeysEqual compares two hotkey sections by their keys.
 */
#include "client/core/config/settings.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/random.h"
#include "base/text.h"
#include "client/core/text_limits.h"
#include "client/signal/address.h"

namespace voxharbor::core {

namespace {

// Bounds of the settings; the user interface offers the same ranges.
constexpr float kMinGainDb = -20, kMaxGainDb = 20;
constexpr float kMaxOutputVolume = 2;
constexpr float kMaxEffectsVolume = 1;
constexpr float kMinVadDb = -70, kMaxVadDb = 0;
// Typed as nanoseconds, like the members it limits, because clampTo deduces one type from all
// three arguments.
constexpr std::chrono::nanoseconds kMaxHangover = std::chrono::seconds(2);
constexpr std::chrono::nanoseconds kMaxPTTRelease = std::chrono::seconds(1);
constexpr int kDefaultBitrate = 48000, kMinBitrate = 6000, kMaxBitrate = 510000;
constexpr std::size_t kMaxDeviceID = 1024;  // characters
constexpr std::size_t kMaxCodes = 4;     // keys per binding
constexpr std::size_t kMaxBindings = 4;  // bindings per action
constexpr std::size_t kMaxWhispers = 8;  // the engine has 8 whisper lists
constexpr std::size_t kMaxWhisperTargets = 64;
constexpr std::size_t kShortText = 64;
constexpr double kMinFontScale = 0.5, kMaxFontScale = 2;
constexpr int kMaxChatWidth = 8192;
constexpr std::size_t kLanguageChars = 16;
constexpr std::size_t kNoteChars = 256;
constexpr int kMaxScreenFps = 360, kMaxScreenKbps = 500000;
constexpr std::size_t kScreenOrderChars = 201, kScreenOrderMax = 64;

const char* const kDefaultNick = "Speaker";
const char* const kDefaultAccent = "#3ddc97";

// Both comparisons are false for NaN, so NaN comes back unchanged; floating-point callers have to
// deal with it first.
template <class T>
T clampTo(T v, T lo, T hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// clampF also maps NaN (which no JSON text holds, but a caller could pass)
// to the default, so no NaN ever reaches the engine or the file.
float clampF(float v, float lo, float hi, float def) {
  if (std::isnan(v)) return def;
  return clampTo(v, lo, hi);
}

bool oneOf(const std::string& v, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed) {
    if (v == a) return true;
  }
  return false;
}

void normalizeAudio(AudioConfig& a) {
  const AudioConfig def = DefaultAudioConfig();
  a.InputDevice = std::string(base::TruncRunes(a.InputDevice, kMaxDeviceID));
  a.OutputDevice = std::string(base::TruncRunes(a.OutputDevice, kMaxDeviceID));
  a.InputGainDb = clampF(a.InputGainDb, kMinGainDb, kMaxGainDb, def.InputGainDb);
  a.OutputVolume = clampF(a.OutputVolume, 0, kMaxOutputVolume, def.OutputVolume);
  a.EffectsVolume = clampF(a.EffectsVolume, 0, kMaxEffectsVolume, def.EffectsVolume);
  if (!oneOf(a.TransmitMode, {"ptt", "vad", "continuous"})) a.TransmitMode = "vad";
  a.VADThresholdDb = clampF(a.VADThresholdDb, kMinVadDb, kMaxVadDb, def.VADThresholdDb);
  // A negative time means the default, not zero. It is tested before the clamp, which would turn
  // -1 ms into 0; a time of 5 s is cut to 2 s, and 0 itself is kept.
  if (a.VADHangover.count() < 0) a.VADHangover = def.VADHangover;
  a.VADHangover = clampTo(a.VADHangover, std::chrono::nanoseconds(0), kMaxHangover);
  if (a.PTTRelease.count() < 0) a.PTTRelease = def.PTTRelease;
  a.PTTRelease = clampTo(a.PTTRelease, std::chrono::nanoseconds(0), kMaxPTTRelease);
  if (a.FrameMs != 10 && a.FrameMs != 20) a.FrameMs = 10;
  if (!oneOf(a.JitterMode, {"low", "auto", "stable"})) a.JitterMode = "auto";
  // Zero stands for the default of 48000. Without this line the clamp would raise it to the
  // minimum of 6000.
  if (a.Bitrate == 0) a.Bitrate = kDefaultBitrate;
  a.Bitrate = clampTo(a.Bitrate, kMinBitrate, kMaxBitrate);
  // An unknown answer is cleared instead of being counted as granted or denied.
  if (!oneOf(a.MicConsent, {"", "granted", "denied"})) a.MicConsent.clear();
  // Reset on every pass, so a value from a file or a caller never survives normalization.
  a.CaptureOff = false;
}

// dedupe keeps, in order, each element that passes keep and was not kept
// before, up to max elements.
template <class T, class Keep>
std::vector<T> dedupe(const std::vector<T>& list, std::size_t max, Keep keep) {
  std::vector<T> out;
  std::set<T> seen;
  for (const T& v : list) {
    // The limit counts kept elements only. With a limit of 2 and a keep that refuses 0, the list
    // 0, 7, 7, 9, 4 gives 7, 9: the 0 is refused, the second 7 was seen, and the loop stops at 4.
    if (out.size() >= max) break;
    if (!keep(v) || seen.count(v)) continue;
    seen.insert(v);
    out.push_back(v);
  }
  return out;
}

void normalizeWhispers(std::vector<WhisperBinding>& list, const std::set<std::string>& bookmarkIDs) {
  if (list.size() > kMaxWhispers) list.resize(kMaxWhispers);
  std::set<std::string> ids;
  for (WhisperBinding& w : list) {
    w.Id = base::CleanText(w.Id, kShortText);
    // The first whisper with an id keeps it; a later one with the same id, or one without an id,
    // gets a random one. Ids are therefore compared after cleaning, when two different texts may
    // have become equal.
    if (w.Id.empty() || ids.count(w.Id)) w.Id = base::RandomID();
    ids.insert(w.Id);
    w.Name = base::CleanText(w.Name, kShortText);
    w.Binding = CleanBinding(w.Binding);
    // A server that is a current bookmark id is kept as it is. Anything else is tried as an
    // address and stored in its normal form, or as cleaned short text if that fails, so
    // bookmarkIDs must be up to date when this runs.
    if (!w.Server.empty() && !bookmarkIDs.count(w.Server)) {
      auto addr = signal::NormalizeAddress(w.Server);
      w.Server = addr.ok() ? addr->address : base::CleanText(w.Server, kShortText);
    }
    w.Channels = dedupe(w.Channels, kMaxWhisperTargets, [](uint64_t id) { return id != 0; });
    w.Uids = dedupe(w.Uids, kMaxWhisperTargets, [](const std::string& u) { return ValidUID(u); });
  }
}

void normalizeUI(UISettings& ui) {
  if (!oneOf(ui.Theme, {"dark", "light", "system"})) ui.Theme = "dark";
  ui.Accent = base::CleanText(ui.Accent, kShortText);
  if (ui.Accent.empty()) ui.Accent = kDefaultAccent;
  // Zero and NaN become 1 before the clamp, which would otherwise make 0.5 of zero and let NaN
  // through.
  if (ui.FontScale == 0 || std::isnan(ui.FontScale)) ui.FontScale = 1;
  ui.FontScale = clampTo(ui.FontScale, kMinFontScale, kMaxFontScale);
  ui.Language = base::CleanText(ui.Language, kLanguageChars);
  ui.ChatWidth = clampTo(ui.ChatWidth, 0, kMaxChatWidth);
}

}  // namespace

// This list decides both which sounds DefaultSettings turns on and which names NormalizeSettings
// keeps; a sound missing here cannot be stored as switched off.
const std::vector<std::string> kConfigurableSounds = {
    kSoundConnect, kSoundDisconnect, kSoundUserJoin, kSoundUserLeave, kSoundMute,
    kSoundUnmute,  kSoundDeafen,     kSoundUndeafen, kSoundMessage,   kSoundMention,
    kSoundPoke,    kSoundWhisper,    kSoundError,    kSoundChannelSwitch,
};

// The map is built on the first call and shared afterwards. Its keys are the only preset names
// that NormalizeScreenSettings accepts.
const std::map<std::string, ScreenPreset>& ScreenPresets() {
  static const std::map<std::string, ScreenPreset> presets = {
      {"auto", {2560, 1440, 60}},    {"source", {0, 0, 0}},        {"1440p60", {2560, 1440, 60}},
      {"1080p60", {1920, 1080, 60}}, {"1080p30", {1920, 1080, 30}}, {"720p30", {1280, 720, 30}},
  };
  return presets;
}

// Returns a copy, with defaults for an unknown user. This is why NormalizeSettings can erase
// entries equal to the defaults without changing any answer here.
UserPrefs Settings::PrefsFor(const std::string& uid) const {
  auto it = Users.find(uid);
  return it == Users.end() ? UserPrefs{} : it->second;
}

// A sound with no entry counts as enabled; only a stored false silences it.
bool Settings::SoundEnabled(std::string_view sound) const {
  auto it = Notifications.Sounds.find(std::string(sound));
  return it == Notifications.Sounds.end() || it->second;
}

Settings DefaultSettings() {
  Settings s;
  for (const std::string& name : kConfigurableSounds) s.Notifications.Sounds[name] = true;
  return s;
}

// Starts from the defaults but blanks the screen section and unsets both optional lists, so JSON
// merged over it leaves those blanks where keys are missing. NormalizeSettings then turns the
// blank preset into "auto" and the blank layout into "grid", while the two flags stay false.
Settings SettingsUpdateBase() {
  Settings s = DefaultSettings();
  s.Hotkeys.ScreenStop.reset();
  // The values are matched to members by position, so adding or moving a member of ScreenSettings
  // means changing this line too.
  s.Screen = ScreenSettings{"", 0, 0, false, "", std::nullopt, false};
  return s;
}

// Keeps the first four distinct non-zero codes in their order: 0, 30, 30, 42 becomes 30, 42. Only
// Keys is carried over to the result.
Binding CleanBinding(const Binding& b) {
  Binding out;
  for (Code c : b.Keys) {
    if (out.Keys.size() >= kMaxCodes) break;
    if (c == 0 || std::find(out.Keys.begin(), out.Keys.end(), c) != out.Keys.end()) continue;
    out.Keys.push_back(c);
  }
  return out;
}

std::vector<Binding> CleanBindings(const std::vector<Binding>& list) {
  std::vector<Binding> out;
  for (const Binding& b : list) {
    if (out.size() >= kMaxBindings) break;
    Binding c = CleanBinding(b);
    // A binding left with no keys is dropped and does not use up one of the four places. Equal
    // bindings are not merged.
    if (!c.Keys.empty()) out.push_back(std::move(c));
  }
  return out;
}

void NormalizeScreenSettings(ScreenSettings& s) {
  if (!ScreenPresets().count(s.Preset)) s.Preset = "auto";
  s.Fps = clampTo(s.Fps, 0, kMaxScreenFps);
  s.Kbps = clampTo(s.Kbps, 0, kMaxScreenKbps);
  if (!oneOf(s.Layout, {"row", "grid", "focus"})) s.Layout = "grid";
  std::vector<std::string> cleaned;
  if (s.Order) {
    for (const std::string& e : *s.Order) cleaned.push_back(base::CleanText(e, kScreenOrderChars));
  }
  // Entries are cleaned before this step, so two that differ only in what cleaning removes count
  // as one. Order holds a value from here on, even if it was absent.
  s.Order = dedupe(cleaned, kScreenOrderMax, [](const std::string& e) { return !e.empty(); });
}

void NormalizePrefs(UserPrefs& p) {
  p.Volume = clampF(p.Volume, 0, kMaxOutputVolume, 1);
  // Trimmed before it is cut, so leading spaces do not use up the 256 characters.
  p.Note = std::string(base::TruncRunes(base::TrimSpace(p.Note), kNoteChars));
}

void NormalizeSettings(Settings& s, const std::set<std::string>& bookmarkIDs) {
  s.Nick = base::CleanText(s.Nick, kNickChars);
  if (s.Nick.empty()) s.Nick = kDefaultNick;

  normalizeAudio(s.Audio);

  HotkeySettings& h = s.Hotkeys;
  h.PushToTalk = CleanBindings(h.PushToTalk);
  h.ToggleMute = CleanBindings(h.ToggleMute);
  h.ToggleDeafen = CleanBindings(h.ToggleDeafen);
  h.ToggleAway = CleanBindings(h.ToggleAway);
  normalizeWhispers(h.Whispers, bookmarkIDs);
  h.ScreenStop = CleanBindings(h.ScreenStop.value_or(std::vector<Binding>{}));

  // Rebuilt from the known names, which drops all others. A known name without an entry stays
  // without one, and SoundEnabled treats it as on.
  std::map<std::string, bool> sounds;
  for (const std::string& name : kConfigurableSounds) {
    auto it = s.Notifications.Sounds.find(name);
    if (it != s.Notifications.Sounds.end()) sounds[name] = it->second;
  }
  s.Notifications.Sounds = std::move(sounds);

  normalizeUI(s.UI);

  // The iterator moves on only when an entry is kept, because erase already returns the next one.
  for (auto it = s.Users.begin(); it != s.Users.end();) {
    if (!ValidUID(it->first)) {
      it = s.Users.erase(it);
      continue;
    }
    NormalizePrefs(it->second);
    // Compared after NormalizePrefs, so a note of nothing but spaces does not keep an entry alive.
    if (it->second == UserPrefs{}) {
      it = s.Users.erase(it);
      continue;
    }
    ++it;
  }

  NormalizeScreenSettings(s.Screen);
}

// Only gives the two optional lists an empty value where they are absent; existing lists and all
// other members are left unchecked.
void FillEmpty(Settings& s) {
  if (!s.Hotkeys.ScreenStop) s.Hotkeys.ScreenStop.emplace();
  if (!s.Screen.Order) s.Screen.Order.emplace();
}

namespace {
// Order matters both among the bindings and among the keys of each one, so keys 1, 2 differ from
// keys 2, 1.
bool sameCodes(const std::vector<Binding>& a, const std::vector<Binding>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Keys != b[i].Keys) return false;
  }
  return true;
}
}  // namespace

bool HotkeysEqual(const HotkeySettings& a, const HotkeySettings& b) {
  // A lasting empty list lets the choices below bind by reference without a copy, and makes an
  // absent ScreenStop equal to an empty one.
  static const std::vector<Binding> none;
  if (!sameCodes(a.PushToTalk, b.PushToTalk) || !sameCodes(a.ToggleMute, b.ToggleMute) ||
      !sameCodes(a.ToggleDeafen, b.ToggleDeafen) || !sameCodes(a.ToggleAway, b.ToggleAway) ||
      !sameCodes(a.ScreenStop ? *a.ScreenStop : none, b.ScreenStop ? *b.ScreenStop : none)) {
    return false;
  }
  if (a.Whispers.size() != b.Whispers.size()) return false;
  for (std::size_t i = 0; i < a.Whispers.size(); ++i) {
    // Only the id and the keys count here: a whisper whose name, server or targets changed still
    // compares equal.
    if (a.Whispers[i].Id != b.Whispers[i].Id ||
        a.Whispers[i].Binding.Keys != b.Whispers[i].Binding.Keys) {
      return false;
    }
  }
  return true;
}

}  // namespace voxharbor::core
