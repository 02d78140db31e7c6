// Settings, per-user preferences and bookmarks of the client.
#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "client/core/client.h"
#include "client/core/config/records_json.h"

namespace voxharbor::core {

// Reads and changes the settings, per-user preferences and bookmarks, which live in memory under
// mu_. Changed settings and preferences are marked for a later save, while bookmark changes are
// saved at once and report the save's error. Hotkeys, voice, events and immediate saves are
// handled after the lock is released.
Settings Client::GetSettings() const {
  std::lock_guard lk(mu_);
  return settings_;
}

base::Error Client::UpdateSettings(const Settings& in) {
  if (isClosed()) return kErrShutDown;
  // A section the caller did not send keeps its stored value: the screen
  // section (no preset, no layout, no order at all) and the screen-stop
  // bindings (absent, as opposed to an empty list, which clears them).
  const bool noScreen = in.Screen.Preset.empty() && in.Screen.Layout.empty() && !in.Screen.Order;
  const bool noStop = !in.Hotkeys.ScreenStop.has_value();
  Settings input = in;
  std::set<std::string> bookmarkIDs;
  {
    std::lock_guard lk(mu_);
    if (noScreen) input.Screen = settings_.Screen;
    if (noStop) input.Hotkeys.ScreenStop = settings_.Hotkeys.ScreenStop;
    bookmarkIDs = bookmarkIDsLocked();
  }
  // norm is what gets stored. input only has its empty values filled, so a difference between the
  // two means the caller sent something that had to be corrected, such as a frame length of 15
  // stored as 10.
  Settings norm = input;
  NormalizeSettings(norm, bookmarkIDs);
  FillEmpty(input);
  const bool alreadyNormal = input == norm;

  bool hotkeysSame;
  {
    std::lock_guard lk(mu_);
    // The old settings are kept to find out what changed; each follow-up below runs only for its
    // own kind of change.
    Settings old = std::move(settings_);
    settings_ = norm;
    prefsRev_++;
    if (old.Audio.TransmitMode != norm.Audio.TransmitMode || old.Users != norm.Users) {
      markDirtyLocked();
    }
    // While a session exists, the client's own nick stays as it is and only the stored setting
    // changes.
    if (old.Nick != norm.Nick && !sess_) {
      self_.nick = norm.Nick;
      markDirtyLocked();
    }
    if (!(old == norm)) saveLaterLocked(kSaveSettings);
    hotkeysSame = HotkeysEqual(old.Hotkeys, norm.Hotkeys);
  }
  if (!hotkeysSame) applyHotkeys();
  voice_->UpdateEngine();
  voice_->ScheduleWhisper();
  // The caller still shows the values it sent, so the corrected ones are sent back. GetSettings
  // takes mu_ itself, which is why this comes after the locked block.
  if (!alreadyNormal) emitValue("settings", GetSettings());
  return {};
}

// Applies one change to a copy of the user's entry, normalises it and stores it only if it
// differs. Users holds no default entries: setting a stored volume of 2 back to 1 erases an entry
// that has nothing else in it, and a default value for an unknown user adds none.
base::Error Client::updatePrefs(const std::string& uid,
                                const std::function<void(UserPrefs&)>& change) {
  if (!ValidUID(uid)) return kErrInvalidUID;
  {
    std::lock_guard lk(mu_);
    auto it = settings_.Users.find(uid);
    const bool stored = it != settings_.Users.end();
    UserPrefs p = stored ? it->second : UserPrefs{};
    change(p);
    NormalizePrefs(p);
    const bool changed = stored ? !(p == it->second) : !(p == UserPrefs{});
    if (changed) {
      if (p == UserPrefs{}) {
        settings_.Users.erase(uid);
      } else {
        settings_.Users[uid] = p;
      }
      prefsRev_++;
      markDirtyLocked();
      saveLaterLocked(kSaveSettings);
    }
  }
  voice_->SyncAudio();
  return {};
}

base::Error Client::SetUserVolume(const std::string& uid, float volume) {
  return updatePrefs(uid, [volume](UserPrefs& p) { p.Volume = volume; });
}

base::Error Client::SetUserLocalMute(const std::string& uid, bool muted) {
  return updatePrefs(uid, [muted](UserPrefs& p) { p.Muted = muted; });
}

base::Error Client::SetUserNote(const std::string& uid, const std::string& note) {
  return updatePrefs(uid, [&note](UserPrefs& p) { p.Note = note; });
}

std::vector<Bookmark> Client::GetBookmarks() const {
  std::lock_guard lk(mu_);
  return bookmarks_;
}

SavedBookmark Client::SaveBookmark(Bookmark b) {
  Bookmark stored = b;
  // On refusal the caller gets its bookmark back unchanged, together with the error.
  if (base::Error err = NormalizeBookmark(stored)) return {std::move(b), err};
  {
    std::lock_guard lk(mu_);
    // At most one bookmark connects automatically, so a new choice clears the flag on the rest
    // first.
    if (stored.AutoConnect) {
      for (Bookmark& other : bookmarks_) other.AutoConnect = false;
    }
    bool replaced = false;
    // A known id is replaced in place, which keeps the list's order; a new one goes to the end.
    for (Bookmark& other : bookmarks_) {
      if (other.Id == stored.Id) {
        other = stored;
        replaced = true;
        break;
      }
    }
    if (!replaced) bookmarks_.push_back(stored);
  }
  base::Error err = saveNow(kSaveBookmarks);
  return {std::move(stored), err};
}

base::Error Client::DeleteBookmark(const std::string& id) {
  {
    std::lock_guard lk(mu_);
    auto before = bookmarks_.size();
    std::erase_if(bookmarks_, [&id](const Bookmark& b) { return b.Id == id; });
    // An unchanged size means no such id, and nothing is written.
    if (bookmarks_.size() == before) return kErrBookmarkNotFound;
  }
  return saveNow(kSaveBookmarks);
}

}  // namespace voxharbor::core
