// The settings, per-user preferences and bookmarks of the configuration.
#include "client/core/config/configuration.h"
#include "client/core/config/records_json.h"
#include "client/core/errors.h"

namespace voxharbor::core {

const base::Error kErrInvalidUID = base::NewError("invalid uid");

Settings Configuration::GetSettings() const {
  std::lock_guard lk(mu_);
  return settings_;
}

// Normalises a copy without the lock, swaps it in under the lock, and calls the host's unlocked
// methods after releasing it. GetSettings at the end takes the lock too, so it cannot move inside.
base::Error Configuration::UpdateSettings(const Settings& in) {
  if (host_.closed()) return kErrShutDown;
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
  Settings norm = input;
  NormalizeSettings(norm, bookmarkIDs);
  FillEmpty(input);
  // False when normalising changed something beyond what FillEmpty supplies. The stored settings
  // then differ from what the caller sent, and the "settings" event below tells it so.
  const bool alreadyNormal = input == norm;

  bool hotkeysSame;
  {
    std::lock_guard lk(mu_);
    Settings old = std::move(settings_);
    settings_ = norm;
    prefsRev_++;
    if (old.Audio.TransmitMode != norm.Audio.TransmitMode || old.Users != norm.Users) {
      host_.markDirtyLocked();
    }
    if (old.Nick != norm.Nick) host_.nickChangedLocked(norm.Nick);
    if (!(old == norm)) SaveLaterLocked(kSaveSettings);
    // Compared while old still exists; applyHotkeys itself has to wait until the lock is released.
    hotkeysSame = HotkeysEqual(old.Hotkeys, norm.Hotkeys);
  }
  if (!hotkeysSame) host_.applyHotkeys();
  host_.settingsApplied();
  if (!alreadyNormal) host_.emitSettings(GetSettings());
  return {};
}

// Users holds only entries that differ from the defaults. Setting a default value for a user
// without an entry stores nothing, and bringing an entry's last changed field back to its default
// erases the entry. The change function runs under the client lock, so it must not call methods
// that take it.
base::Error Configuration::updatePrefs(const std::string& uid,
                                       const std::function<void(UserPrefs&)>& change) {
  if (!ValidUID(uid)) return kErrInvalidUID;
  {
    std::lock_guard lk(mu_);
    auto it = settings_.Users.find(uid);
    const bool stored = it != settings_.Users.end();
    UserPrefs p = stored ? it->second : UserPrefs{};
    change(p);
    // Normalised before the comparison, so a value that normalises to the stored one moves no
    // revision and arms no save.
    NormalizePrefs(p);
    const bool changed = stored ? !(p == it->second) : !(p == UserPrefs{});
    if (changed) {
      if (p == UserPrefs{}) {
        settings_.Users.erase(uid);
      } else {
        settings_.Users[uid] = p;
      }
      prefsRev_++;
      host_.markDirtyLocked();
      SaveLaterLocked(kSaveSettings);
    }
  }
  // Called even when nothing changed, and without the lock, as ConfigHost requires.
  host_.prefsApplied();
  return {};
}

base::Error Configuration::SetUserVolume(const std::string& uid, float volume) {
  return updatePrefs(uid, [volume](UserPrefs& p) { p.Volume = volume; });
}

base::Error Configuration::SetUserLocalMute(const std::string& uid, bool muted) {
  return updatePrefs(uid, [muted](UserPrefs& p) { p.Muted = muted; });
}

base::Error Configuration::SetUserNote(const std::string& uid, const std::string& note) {
  // Capturing the note by reference is fine because updatePrefs runs the function before it
  // returns.
  return updatePrefs(uid, [&note](UserPrefs& p) { p.Note = note; });
}

std::vector<Bookmark> Configuration::GetBookmarks() const {
  std::lock_guard lk(mu_);
  return bookmarks_;
}

SavedBookmark Configuration::SaveBookmark(Bookmark b) {
  Bookmark stored = b;
  // A bookmark that fails here comes back as the caller passed it, with the error, and nothing is
  // stored.
  if (base::Error err = NormalizeBookmark(stored)) return {std::move(b), err};
  {
    std::lock_guard lk(mu_);
    // Keeps auto-connect on one bookmark at most: saving B with it set clears it on A. Saving a
    // bookmark without it leaves the others as they are.
    if (stored.AutoConnect) {
      for (Bookmark& other : bookmarks_) other.AutoConnect = false;
    }
    bool replaced = false;
    for (Bookmark& other : bookmarks_) {
      if (other.Id == stored.Id) {
        // Replaced in place, so an edited bookmark keeps its position; a new one goes to the end.
        other = stored;
        replaced = true;
        break;
      }
    }
    if (!replaced) bookmarks_.push_back(stored);
  }
  // SaveNow takes saveMu_ and then the client lock, so the block above must have released that
  // lock. If the write fails, the change stays in memory and save() marks the file dirty again for
  // a later save.
  base::Error err = SaveNow(kSaveBookmarks);
  return {std::move(stored), err};
}

base::Error Configuration::DeleteBookmark(const std::string& id) {
  {
    std::lock_guard lk(mu_);
    auto before = bookmarks_.size();
    std::erase_if(bookmarks_, [&id](const Bookmark& b) { return b.Id == id; });
    // An unknown id ends here, before any file is written.
    if (bookmarks_.size() == before) return kErrBookmarkNotFound;
  }
  return SaveNow(kSaveBookmarks);
}

}  // namespace voxharbor::core
