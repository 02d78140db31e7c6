// Saving the configuration: the deferred save, immediate saves, the last
// save at shutdown and the reporting of failed saves.
#include "client/core/config/configuration.h"
#include "client/core/config/records_json.h"

namespace voxharbor::core {

namespace {

base::Error refusedError(SaveFlags bit) {
  return base::WrapText(std::string(SaveFlagName(bit)) + " " + kErrCouldNotBeRead.Message(),
                        kErrCouldNotBeRead);
}

}  // namespace

base::AtomicWriteOptions Configuration::writeOptions() const {
  base::AtomicWriteOptions o;
  o.mode = base::kPrivateFileMode;
  o.inject = writeInject_;
  return o;
}

void Configuration::SaveLaterLocked(SaveFlags flags) {
  dirty_ |= flags;
  if (saveTimer_ || host_.closed()) return;
  {
    std::lock_guard wl(saveWGMu_);
    ++saveWG_;
  }
  // Not pushed back by later changes: everything changed within the delay
  // joins this one save. The timer's function needs mu_, which the caller
  // holds, so it cannot run before saveTimer_ is set.
  saveTimer_ = base::AfterFunc(*clock_, saveDelay_, [this] { deferredSave(); });
}

void Configuration::deferredSave() {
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
  if (fresh && !host_.closed()) {
    Notification n;
    n.Kind = "error";
    n.Code = "settings_save";
    n.Level = "error";
    n.Title = "Settings could not be saved";
    n.Params = {{"detail", writeErr.Message()}};
    n.Body = writeErr.Message();
    host_.notify(n);
  }
  finished();
}

std::pair<base::Error, base::Error> Configuration::save(SaveFlags flags) {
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

base::Error Configuration::SaveNow(SaveFlags flags) {
  auto [writeErr, refusedErr] = save(flags);
  return base::Join({writeErr, refusedErr});
}

bool Configuration::noteSaveResult(const base::Error& writeErr) {
  std::lock_guard lk(mu_);
  bool fresh = writeErr && !saveFailing_;
  saveFailing_ = static_cast<bool>(writeErr);
  return fresh;
}

base::Error Configuration::FlushSettings() {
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

void Configuration::StopSaveTimerLocked() {
  if (saveTimer_ && saveTimer_.Stop()) {
    saveTimer_ = base::Timer();
    std::lock_guard wl(saveWGMu_);
    --saveWG_;
    saveWGCv_.notify_all();
  }
}

void Configuration::SaveAtShutdown() {
  // A deferred save that is running.
  {
    std::unique_lock wl(saveWGMu_);
    saveWGCv_.wait(wl, [this] { return saveWG_ == 0; });
  }
  // What is still dirty is written now.
  SaveFlags dirty;
  {
    std::lock_guard lk(mu_);
    dirty = dirty_;
  }
  if (dirty != 0) {
    if (base::Error err = SaveNow(dirty)) log_.Warn("flush config", {{"err", err}});
  }
}

void Configuration::WaitSaveCallbacks() {
  std::unique_lock wl(saveWGMu_);
  saveWGCv_.wait(wl, [this] { return saveRunning_ == 0; });
}

SaveFlags Configuration::Dirty() const {
  std::lock_guard lk(mu_);
  return dirty_;
}

SaveFlags Configuration::NoSave() const {
  std::lock_guard lk(mu_);
  return noSave_;
}

}  // namespace voxharbor::core
