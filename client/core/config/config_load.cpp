// Loading the configuration folder at start-up, with the notices of
// damaged and unreadable files.
#include "client/core/config/configuration.h"
#include "client/core/config/records_json.h"

namespace voxharbor::core {

namespace {

std::string pathOf(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Shares its kind, code and level with unreadableNotice; the "problem" parameter tells the two
// apart. Here it is "damaged" and "backup" names the saved copy, there it is "unreadable" and
// "detail" carries the error text.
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

}  // namespace

// mu and host are dereferenced at once and kept as references, so both must be set and must
// outlive this object. No file is read here; that waits for LoadLocked.
Configuration::Configuration(Options o)
    : mu_(*o.mu),
      host_(*o.host),
      log_(std::move(o.log)),
      clock_(o.clock),
      dir_(std::move(o.dir)),
      readFile_(std::move(o.readFile)),
      readRetries_(std::move(o.readRetries)),
      writeInject_(std::move(o.writeInject)),
      saveDelay_(o.saveDelay) {}

// The one way to LoadJSON, used by loadFile and by loadIdentityLocked, so the identity file gets
// the same reader and retry waits as the others.
LoadOutcome Configuration::loadJSONLocked(const std::string& name, const DecodeFunc& decode) {
  return LoadJSON(readFile_, dir_, name, decode, readRetries_, clock_->WallNow());
}

// Returns true only when a file was read and decoded. False covers a missing file, which is no
// error and leaves no notice, as well as each failure, so callers must have their defaults in
// place beforehand.
bool Configuration::loadFile(const std::string& name, SaveFlags bit, const DecodeFunc& decode) {
  LoadOutcome r = loadJSONLocked(name, decode);
  if (!r.err) return r.loaded;
  const std::string path = pathOf(dir_, name);
  const CorruptError* corrupt = base::As<CorruptError>(r.err);
  // Once the damaged file is moved aside its name is free, so the bit stays out of noSave_ and
  // later saves may write a new file.
  if (corrupt != nullptr && corrupt->moved) {
    host_.logLocked(base::Level::kWarn, "config file corrupt, using defaults", {{"err", r.err}});
    // Trouble with the state file is only logged; the user gets no notice for it, here or below.
    if (bit != kSaveState) host_.startupNoteLocked(damagedNotice(path, name, corrupt->backup));
    return false;
  }
  // Unreadable, or damaged and stuck in place: never overwrite it this run.
  noSave_ |= bit;
  host_.logLocked(base::Level::kError,
                  "config file unreadable; using defaults without overwriting it",
                  {{"file", name}, {"err", r.err}});
  if (bit != kSaveState) host_.startupNoteLocked(unreadableNotice(path, r.err));
  return false;
}

void Configuration::LoadLocked() {
  // The defaults go in before decoding, so a missing file leaves them in force.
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

  std::map<std::string, std::string> known;
  loadFile(kKnownHostsFile, kSaveKnownHosts, DecodeInto(known));
  known_ = std::move(known);

  StateFile st;
  // The state is taken over only from a file that loaded. A file without last channels leaves
  // lastCh_ as it was.
  if (loadFile(kStateFile, kSaveState, DecodeInto(st))) {
    if (st.LastChannels) lastCh_ = *st.LastChannels;
    loadServerStatesLocked(st.Servers);
  }

  // The identity does not pass through loadFile: it has its own salvage and notices, and sets no
  // bit in noSave_.
  loadIdentityLocked();
}

std::set<std::string> Configuration::bookmarkIDsLocked() const {
  std::set<std::string> ids;
  for (const Bookmark& b : bookmarks_) ids.insert(b.Id);
  return ids;
}

void Configuration::loadServerStatesLocked(
    const std::map<std::string, std::optional<ServerState>>& servers) {
  srv_.clear();
  for (const auto& [addr, entry] : servers) {
    // Skipped before the limit is checked, so null entries and empty addresses take no place. The
    // map runs in address order, so the first kMaxServerStates usable addresses are the ones kept.
    if (!entry || addr.empty()) continue;
    if (srv_.size() >= kMaxServerStates) break;
    ServerState s = *entry;
    SanitizeServerState(s);
    srv_[addr] = std::move(s);
  }
}

}  // namespace voxharbor::core
