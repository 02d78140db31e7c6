// The configuration store of the client: loading at start-up with its
// notices, deferred and immediate saves, and the reporting of failed saves.
#include "client/core/client.h"
#include "client/core/config/records_json.h"

namespace voxharbor::core {

namespace {

std::string pathOf(const std::string& dir, const std::string& name) { return dir + "/" + name; }

Notification damagedNotice(const std::string& path, const std::string& name,
                           const std::string& backup) {
  Notification n;
  n.Kind = "error";
  n.Code = "settings_load";
  n.Level = "error";
  n.Title = "Settings file was damaged";
  n.Params = {{"problem", "damaged"}, {"file", path}, {"backup", backup}};
  n.Body = name + " could not be parsed and was reset. The old file was saved as " + backup + ".";
  return n;
}

Notification unreadableNotice(const std::string& path, const base::Error& err) {
  Notification n;
  n.Kind = "error";
  n.Code = "settings_load";
  n.Level = "error";
  n.Title = "Settings file could not be loaded";
  n.Params = {{"problem", "unreadable"}, {"file", path}, {"detail", err.Message()}};
  n.Body = path + " (" + err.Message() +
           "). Defaults are used and the file is not overwritten; changes are not saved until it "
           "is fixed and voxharbor restarted.";
  return n;
}

base::Error refusedError(SaveFlags bit) {
  return base::WrapText(std::string(SaveFlagName(bit)) + " " + kErrCouldNotBeRead.Message(),
                        kErrCouldNotBeRead);
}

}  // namespace

base::Result<base::Bytes> Client::readFile(const std::string& path) const {
  return opts_.readFile(path);
}

base::AtomicWriteOptions Client::writeOptions() const {
  base::AtomicWriteOptions o;
  o.mode = base::kPrivateFileMode;
  o.inject = opts_.writeInject;
  return o;
}

LoadOutcome Client::loadJSONLocked(const std::string& name, const DecodeFunc& decode) {
  return LoadJSON([this](const std::string& p) { return readFile(p); }, dir_, name, decode,
                  *opts_.readRetries, clock_->WallNow());
}

bool Client::loadFile(const std::string& name, SaveFlags bit, const DecodeFunc& decode) {
  LoadOutcome r = loadJSONLocked(name, decode);
  if (!r.err) return r.loaded;
  const std::string path = pathOf(dir_, name);
  const CorruptError* corrupt = base::As<CorruptError>(r.err);
  if (corrupt != nullptr && corrupt->moved) {
    logLocked(base::Level::kWarn, "config file corrupt, using defaults", {{"err", r.err}});
    if (bit != kSaveState) startupNoteLocked(damagedNotice(path, name, corrupt->backup));
    return false;
  }
  // Unreadable, or damaged and stuck in place: never overwrite it this run.
  noSave_ |= bit;
  logLocked(base::Level::kError, "config file unreadable; using defaults without overwriting it",
            {{"file", name}, {"err", r.err}});
  if (bit != kSaveState) startupNoteLocked(unreadableNotice(path, r.err));
  return false;
}

void Client::loadConfigLocked() {
  Settings s = DefaultSettings();
  loadFile(kSettingsFile, kSaveSettings, DecodeInto(s));

  std::vector<Bookmark> marks;
  loadFile(kBookmarksFile, kSaveBookmarks, DecodeInto(marks));
  KeepFirstAutoConnect(marks);
  bookmarks_ = std::move(marks);

  // Normalised once the bookmarks are known, so that whisper entries bound
  // to a bookmark keep its id.
  NormalizeSettings(s, bookmarkIDsLocked());
  settings_ = std::move(s);
  prefsRev_++;
  self_.nick = settings_.Nick;
  voice_->InitAudioStatusLocked();

  std::map<std::string, std::string> known;
  loadFile(kKnownHostsFile, kSaveKnownHosts, DecodeInto(known));
  known_ = std::move(known);

  StateFile st;
  if (loadFile(kStateFile, kSaveState, DecodeInto(st))) {
    if (st.LastChannels) lastCh_ = *st.LastChannels;
    loadServerStatesLocked(st.Servers);
  }

  loadIdentityLocked();
}

std::set<std::string> Client::bookmarkIDsLocked() const {
  std::set<std::string> ids;
  for (const Bookmark& b : bookmarks_) ids.insert(b.Id);
  return ids;
}

std::string Client::pinLocked(const std::string& address) const {
  auto it = known_.find(address);
  return it == known_.end() ? std::string() : it->second;
}

void Client::updatePinLocked(const std::string& address, const std::string& certFP,
                             std::string_view verified) {
  if (verified != "new" && verified != "ca") return;  // "pinned" changes nothing
  if (pinLocked(address) == certFP) return;
  known_[address] = certFP;
  saveLaterLocked(kSaveKnownHosts);
}

base::Error Client::pinNow(const std::string& address, const std::string& fingerprint) {
  {
    std::lock_guard lk(mu_);
    known_[address] = fingerprint;
  }
  base::Error err = saveNow(kSaveKnownHosts);
  if (err) {
    log_.Warn("pinned certificate not saved", {{"err", err}});
    // The pin the user trusted is in use; it stays dirty and a deferred
    // save tries again soon, whose failure the user then sees as a notice.
    std::lock_guard lk(mu_);
    saveLaterLocked(kSaveKnownHosts);
  }
  return err;
}

void Client::loadServerStatesLocked(
    const std::map<std::string, std::optional<ServerState>>& servers) {
  srv_.clear();
  for (const auto& [addr, entry] : servers) {
    if (!entry || addr.empty()) continue;
    if (srv_.size() >= kMaxServerStates) break;
    ServerState s = *entry;
    SanitizeServerState(s);
    srv_[addr] = std::move(s);
  }
}

ServerState& Client::serverStateLocked(const std::string& address) {
  auto it = srv_.find(address);
  if (it != srv_.end()) return it->second;
  while (srv_.size() >= kMaxServerStates) {
    auto oldest = srv_.begin();
    for (auto e = srv_.begin(); e != srv_.end(); ++e) {
      if (e->second.Used < oldest->second.Used) oldest = e;
    }
    srv_.erase(oldest);
  }
  return srv_[address];
}

void Client::saveLaterLocked(SaveFlags flags) {
  dirty_ |= flags;
  if (saveTimer_ || isClosed()) return;
  {
    std::lock_guard wl(saveWGMu_);
    ++saveWG_;
  }
  // Not pushed back by later changes: everything changed within the delay
  // joins this one save. The timer's function needs mu_, which the caller
  // holds, so it cannot run before saveTimer_ is set.
  saveTimer_ = base::AfterFunc(*clock_, opts_.saveDelay, [this] { deferredSave(); });
}

void Client::deferredSave() {
  // The save counter is still raised here, so Shutdown cannot have passed
  // its wait for it: counting this callback as running keeps the object
  // alive for the destructor until the notice below has gone out.
  {
    std::lock_guard wl(saveWGMu_);
    ++saveRunning_;
  }
  auto finished = [this] {
    std::lock_guard wl(saveWGMu_);
    --saveRunning_;
    saveWGCv_.notify_all();
  };
  SaveFlags dirty;
  {
    std::lock_guard lk(mu_);
    dirty = dirty_;
    saveTimer_ = base::Timer();
  }
  auto done = [this] {
    std::lock_guard wl(saveWGMu_);
    --saveWG_;
    saveWGCv_.notify_all();
  };
  if (dirty == 0) {
    done();
    finished();
    return;
  }
  auto [writeErr, refusedErr] = save(dirty);
  if (writeErr || refusedErr) {
    log_.Warn("save config", {{"err", base::Join({writeErr, refusedErr})}});
  }
  bool fresh = noteSaveResult(writeErr);
  // The save counts as finished before the notice goes out: Shutdown waits
  // for the counter without a limit, and a blocked emitter must not hold it.
  done();
  if (fresh && !isClosed()) {
    Notification n;
    n.Kind = "error";
    n.Code = "settings_save";
    n.Level = "error";
    n.Title = "Settings could not be saved";
    n.Params = {{"detail", writeErr.Message()}};
    n.Body = writeErr.Message();
    notify(n);
  }
  finished();
}

std::pair<base::Error, base::Error> Client::save(SaveFlags flags) {
  std::lock_guard saveLock(saveMu_);
  SaveFlags write = 0, refused = 0;
  Settings settings;
  std::vector<Bookmark> marks;
  std::map<std::string, std::string> known;
  StateFile st;
  {
    std::lock_guard lk(mu_);
    dirty_ &= ~flags;
    refused = flags & noSave_;
    write = flags & ~noSave_;
    if (write & kSaveSettings) settings = settings_;
    if (write & kSaveBookmarks) marks = bookmarks_;
    if (write & kSaveKnownHosts) known = known_;
    if (write & kSaveState) {
      st.LastChannels = lastCh_;
      for (const auto& [addr, s] : srv_) st.Servers[addr] = s;
    }
  }

  std::vector<base::Error> fails;
  SaveFlags failed = 0;
  const base::AtomicWriteOptions wo = writeOptions();
  auto write1 = [&](SaveFlags bit, auto&& value) {
    if (!(write & bit)) return;
    if (base::Error err = SaveJSON(dir_, SaveFlagName(bit), value, wo)) {
      fails.push_back(base::Wrap(SaveFlagName(bit), err));
      failed |= bit;
    }
  };
  write1(kSaveSettings, settings);
  write1(kSaveBookmarks, marks);
  write1(kSaveKnownHosts, known);
  write1(kSaveState, st);
  if (failed != 0) {
    // Still dirty: the next save (deferred, immediate or the last one at
    // shutdown) tries again.
    std::lock_guard lk(mu_);
    dirty_ |= failed;
  }

  std::vector<base::Error> refusals;
  for (SaveFlags bit = 1; bit <= kSaveState; bit <<= 1) {
    if (refused & bit) refusals.push_back(refusedError(bit));
  }
  return {base::Join(std::move(fails)), base::Join(std::move(refusals))};
}

base::Error Client::saveNow(SaveFlags flags) {
  auto [writeErr, refusedErr] = save(flags);
  return base::Join({writeErr, refusedErr});
}

bool Client::noteSaveResult(const base::Error& writeErr) {
  std::lock_guard lk(mu_);
  bool fresh = writeErr && !saveFailing_;
  saveFailing_ = static_cast<bool>(writeErr);
  return fresh;
}

base::Error Client::FlushSettings() {
  SaveFlags flags;
  bool settingsRefused;
  {
    std::lock_guard lk(mu_);
    flags = dirty_ | kSaveSettings;
    settingsRefused = (noSave_ & kSaveSettings) != 0;
  }
  auto [writeErr, refusedErr] = save(flags);
  base::IgnoreError(refusedErr);  // only the settings' own refusal is reported
  noteSaveResult(writeErr);
  if (settingsRefused) return base::Join({writeErr, refusedError(kSaveSettings)});
  return writeErr;
}

}  // namespace voxharbor::core
