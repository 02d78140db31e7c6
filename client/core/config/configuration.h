// Configuration: the core's configuration folder and everything loaded
// from it, one per client.
//
//   Configuration config({&mu, &host, log, clock, dir, read, retries, inject, 400ms});
//   { std::lock_guard lk(mu); config.LoadLocked(); }  // once, at start-up
//   config.UpdateSettings(s);               // stored, saved 400 ms later
//   config.SaveAtShutdown();                // what is still dirty, now
//
// It owns the settings with their revision of the per-user preferences,
// the bookmarks, the certificate pins, the last channel of each server,
// the per-server memory of "state.json" (kept here; the chat code reads
// and changes it through ServerStateLocked), the identity key with the own
// user id, and the saving of all of them: the deferred save with its
// timer and counters, immediate saves, and the reporting of failed saves.
//
// It needs of the rest of the core only ConfigHost: held log records and
// start-up notices (the files are read under the client lock), the state
// mark, the own nick shown without a session, the shutdown flag, notices
// and the "settings" event, handing new settings to the hotkey manager and
// the audio path, and ending the session before the identity changes.
//
// Locks: its state is guarded by the one client lock (Options::mu).
// Methods ending in Locked run with that lock held by the caller; the
// others take it themselves and must be called without it. saveMu_ is held
// for one whole save and for an identity replacement, and is taken before
// the client lock; saveWGMu_ guards the deferred-save counters and is a
// leaf lock (taken under the client lock when a save is armed). Of the
// host only markDirtyLocked is called with saveMu_ held, when an identity
// replacement ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/files.h"
#include "base/log.h"
#include "base/timer.h"
#include "client/core/config/bookmark.h"
#include "client/core/config/identity.h"
#include "client/core/config/settings.h"
#include "client/core/config/store.h"
#include "client/core/notification.h"

namespace voxharbor::core {

// Errors of the configuration's operations.
extern const base::Error kErrInvalidUID;  // "invalid uid"

// Identity: the own user id and the public key in standard Base64.
struct Identity {
  std::string UID;
  std::string PubKey;
};

// SavedBookmark: the result of SaveBookmark, the bookmark as stored and
// the error of writing the file (the change stays in memory either way).
struct SavedBookmark {
  Bookmark bookmark;
  base::Error err;
};

// ConfigHost: what the configuration reaches of the rest of the core.
class ConfigHost {
 public:
  virtual ~ConfigHost() = default;
  // With the client lock held:
  // logLocked keeps a log record until the client writes the held ones
  // out, without the lock.
  virtual void logLocked(base::Level level, std::string msg, std::vector<base::Attr> args) = 0;
  // startupNoteLocked keeps a notice for the start-up notices.
  virtual void startupNoteLocked(Notification n) = 0;
  // markDirtyLocked: the state changed.
  virtual void markDirtyLocked() = 0;
  // nickChangedLocked: the settings' nick changed; it is the own nick
  // while no session runs.
  virtual void nickChangedLocked(const std::string& nick) = 0;
  // Without it:
  // closed: the client is shut down.
  virtual bool closed() const = 0;
  virtual void notify(const Notification& n) = 0;
  // emitSettings sends the "settings" event.
  virtual void emitSettings(const Settings& s) = 0;
  // applyHotkeys hands the hotkey settings to the manager.
  virtual void applyHotkeys() = 0;
  // settingsApplied: new settings were stored; the audio engine and the
  // whisper lists follow them.
  virtual void settingsApplied() = 0;
  // prefsApplied: a user's stored preferences changed; the playback
  // follows them.
  virtual void prefsApplied() = 0;
  // disconnect ends the current session (the next one logs in with a new
  // identity).
  virtual void disconnect() = 0;
};

class Configuration {
 public:
  struct Options {
    std::mutex* mu = nullptr;  // the client lock
    ConfigHost* host = nullptr;
    base::Logger log;
    base::Clock* clock = nullptr;
    std::string dir;  // the configuration folder, already made
    // readFile reads a whole file; retries: the waits before the second
    // and third read of a file that failed to read.
    ReadFunc readFile;
    std::vector<base::Duration> readRetries;
    // writeInject makes steps of the atomic file write fail (tests).
    std::function<int(base::AtomicWriteStep)> writeInject;
    base::Duration saveDelay{};  // the deferred save
  };

  explicit Configuration(Options o);
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;

  // ---- loading (config_load.cpp) ----
  // LoadLocked reads the files of the folder, once at start-up. A damaged
  // file is moved aside and its defaults used; an unreadable one is used
  // as defaults and never overwritten this run. Each case logs through the
  // host's held records and leaves a start-up notice.
  void LoadLocked();

  // ---- settings, preferences and bookmarks (config_settings.cpp; see
  // Client) ----
  Settings GetSettings() const;
  base::Error UpdateSettings(const Settings& in);
  base::Error SetUserVolume(const std::string& uid, float volume);
  base::Error SetUserLocalMute(const std::string& uid, bool muted);
  base::Error SetUserNote(const std::string& uid, const std::string& note);
  std::vector<Bookmark> GetBookmarks() const;
  SavedBookmark SaveBookmark(Bookmark b);
  base::Error DeleteBookmark(const std::string& id);

  // ---- identity (config_identity.cpp; see Client) ----
  core::Identity Identity() const;
  base::Result<std::string> ExportIdentity() const;
  base::Error ImportIdentity(const std::string& text);
  base::Error RegenerateIdentity();

  // ---- what the rest of the core reads, with the client lock held ----
  const Settings& SettingsLocked() const { return settings_; }
  // PrefsRevLocked moves on with every change of the settings' Users.
  std::uint64_t PrefsRevLocked() const { return prefsRev_; }
  const std::vector<Bookmark>& BookmarksLocked() const { return bookmarks_; }
  const IdentityKey& IdentityKeyLocked() const { return ident_; }
  const std::string& UIDLocked() const { return uid_; }

  // ---- pins, last channels, per-server memory (config_servers.cpp) ----
  // PinLocked: the fingerprint pinned for an address (empty when none).
  std::string PinLocked(const std::string& address) const;
  // UpdatePinLocked: a certificate accepted by chain ("ca") or on first
  // use ("new") replaces a different pin and schedules the save.
  void UpdatePinLocked(const std::string& address, const std::string& certFP,
                       std::string_view verified);
  // SetPinLocked pins without saving.
  void SetPinLocked(const std::string& address, const std::string& fingerprint);
  // PinNow pins a trusted certificate and writes the file at once; when
  // that fails the pin is used all the same and a deferred save retries.
  base::Error PinNow(const std::string& address, const std::string& fingerprint);
  // LastChannelsLocked: address -> the channel the user was last in.
  const std::map<std::string, uint64_t>& LastChannelsLocked() const { return lastCh_; }
  // SetLastChannelLocked: true when it changed; the caller schedules the
  // save.
  bool SetLastChannelLocked(const std::string& address, uint64_t channel);
  // ServerStatesLocked: address -> per-server memory.
  const std::map<std::string, ServerState>& ServerStatesLocked() const { return srv_; }
  // ServerStateLocked: the entry of an address, made when missing; a new
  // entry beyond the limit evicts the least recently used one.
  ServerState& ServerStateLocked(const std::string& address);

  // ---- saving (config_save.cpp) ----
  // SaveLaterLocked marks files dirty and arms the deferred save unless it
  // is armed or the client is shut down. Everything changed within the
  // delay joins that one save.
  void SaveLaterLocked(SaveFlags flags);
  // SaveNow writes these files now; the errors of the writes and of the
  // files that are never overwritten this run, joined.
  base::Error SaveNow(SaveFlags flags);
  // FlushSettings writes the dirty files and "settings.json" now.
  base::Error FlushSettings();
  // DirtyLocked: the files waiting for a save; NoSaveLocked: those never
  // overwritten this run.
  SaveFlags DirtyLocked() const { return dirty_; }
  SaveFlags NoSaveLocked() const { return noSave_; }
  // StopSaveTimerLocked stops an armed deferred save (at shutdown, once
  // no new one can be armed).
  void StopSaveTimerLocked();
  // SaveAtShutdown waits for a deferred save that is running, then writes
  // what is still dirty.
  void SaveAtShutdown();
  // WaitSaveCallbacks waits until no deferred save's function runs any
  // more (it still sends its notice after it counted as finished).
  void WaitSaveCallbacks();

  // ---- copies taken under the lock, for inspection ----
  SaveFlags Dirty() const;
  SaveFlags NoSave() const;
  std::map<std::string, std::string> Known() const;
  std::map<std::string, uint64_t> LastChannels() const;
  std::map<std::string, ServerState> ServerStates() const;

 private:
  // ---- loading (config_load.cpp) ----
  bool loadFile(const std::string& name, SaveFlags bit, const DecodeFunc& decode);
  LoadOutcome loadJSONLocked(const std::string& name, const DecodeFunc& decode);
  void loadServerStatesLocked(const std::map<std::string, std::optional<ServerState>>& servers);
  std::set<std::string> bookmarkIDsLocked() const;

  // ---- saving (config_save.cpp) ----
  base::AtomicWriteOptions writeOptions() const;
  void deferredSave();
  std::pair<base::Error, base::Error> save(SaveFlags flags);
  bool noteSaveResult(const base::Error& writeErr);

  // ---- settings (config_settings.cpp) ----
  base::Error updatePrefs(const std::string& uid, const std::function<void(UserPrefs&)>& change);

  // ---- identity (config_identity.cpp) ----
  void loadIdentityLocked();
  base::Error writeIdentity(const IdentityKey& key);
  void setIdentityLocked(const IdentityKey& key);
  base::Error replaceIdentity(const IdentityKey& key);
  void replacedIdentityNoteLocked(const std::string& backup);
  void ephemeralIdentityLocked(const base::Error& err);
  // repairIdentityLocked rewrites an identity file whose key was read from
  // odd content, keeping the old file as a backup.
  void repairIdentityLocked(const IdentityKey& key);
  void newIdentityLocked();

  std::mutex& mu_;
  ConfigHost& host_;
  base::Logger log_;
  base::Clock* clock_;
  const std::string dir_;
  ReadFunc readFile_;
  std::vector<base::Duration> readRetries_;
  std::function<int(base::AtomicWriteStep)> writeInject_;
  base::Duration saveDelay_;

  // Guarded by mu_.
  Settings settings_;
  // prefsRev_: moved on by every change of settings_.Users.
  std::uint64_t prefsRev_ = 0;
  std::vector<Bookmark> bookmarks_;
  std::map<std::string, std::string> known_;  // address -> pinned fingerprint
  std::map<std::string, uint64_t> lastCh_;    // address -> last channel
  std::map<std::string, ServerState> srv_;    // address -> per-server state
  IdentityKey ident_;
  std::string uid_;

  // Save machinery: saveMu_ is held for one whole save; the rest is
  // guarded by mu_ except the counters, which have their own lock.
  std::mutex saveMu_;
  std::mutex saveWGMu_;
  std::condition_variable saveWGCv_;
  int saveWG_ = 0;  // deferred saves armed or running
  // Deferred-save callbacks still running, also after they lowered saveWG_
  // (the failure notice goes out after that, so a blocked emitter cannot
  // hold Shutdown); guarded by saveWGMu_ and awaited by the client's
  // destructor.
  int saveRunning_ = 0;
  SaveFlags dirty_ = 0;
  SaveFlags noSave_ = 0;
  base::Timer saveTimer_;
  bool saveFailing_ = false;
};

}  // namespace voxharbor::core
