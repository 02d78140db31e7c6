/*
 * Loads the client's stored files, reports damaged ones and cleans and converts the per-server
 * state. LoadJSON is the main path: it reads through the caller's function, retries passing
 * failures, hands the text to the caller's decoder and moves the file aside when decoding fails.
 * Reading and decoding come in as functions, so this code needs to know neither the disk nor the
 * type of the target.
 */
#include "client/core/config/store.h"

#include <thread>

#include "base/text.h"
#include "base/timer.h"
#include "client/core/config/settings.h"

namespace voxharbor::core {

const base::Error kErrCouldNotBeRead =
    base::NewError("could not be read at startup and is not overwritten until restart");

// Walks the bits 1, 2, 4 and 8, so flags 9 give "settings.json" and "state.json". Bits above
// kSaveState are ignored; a new flag has to move the end of this loop and get a case in
// SaveFlagName.
std::vector<std::string> SaveFlagNames(SaveFlags flags) {
  std::vector<std::string> out;
  for (SaveFlags bit = 1; bit <= kSaveState; bit <<= 1) {
    if (flags & bit) out.emplace_back(SaveFlagName(bit));
  }
  return out;
}

// Takes exactly one bit: a combination such as 3 matches no case and gives an empty name.
const char* SaveFlagName(SaveFlags bit) {
  switch (bit) {
    case kSaveSettings: return kSettingsFile;
    case kSaveBookmarks: return kBookmarksFile;
    case kSaveKnownHosts: return kKnownHostsFile;
    case kSaveState: return kStateFile;
    default: return "";
  }
}

std::string CorruptError::Message() const {
  if (moved) return name + " is corrupt (" + err.Message() + "); moved to " + backup;
  return name + " is corrupt (" + err.Message() + ") and could not be moved aside (" +
         moveErr.Message() + ")";
}

std::vector<base::Error> CorruptError::Causes() const {
  std::vector<base::Error> out;
  if (err) out.push_back(err);
  if (moveErr) out.push_back(moveErr);
  return out;
}

LoadOutcome LoadJSON(const ReadFunc& read, const std::string& dir, const std::string& name,
                     const DecodeFunc& decode, const std::vector<base::Duration>& retryDelays,
                     base::WallTime now) {
  const std::string path = dir + "/" + name;
  base::Result<base::Bytes> data = read(path);
  // A passing failure (a file being replaced, a busy network folder) gets
  // two more chances before the file counts as unreadable.
  for (std::size_t i = 0; !data.ok() && !base::Is(data.error(), base::kErrNotExist) &&
                          i < retryDelays.size();
       ++i) {
    // This blocks the calling thread. With delays of 100 and 250 ms a file that stays unreadable
    // is read three times and costs at least 350 ms.
    if (retryDelays[i] > base::Duration::zero()) std::this_thread::sleep_for(retryDelays[i]);
    data = read(path);
  }
  if (!data.ok()) {
    // Asked again after the loop because the file can disappear between two tries; that too counts
    // as missing and not as an error.
    if (base::Is(data.error(), base::kErrNotExist)) return {};
    return {false, data.error()};
  }
  // The text is a view into data, so data must stay unchanged until decoding is done.
  std::string_view text = base::AsText(*data);
  constexpr std::string_view kBOM = "\xEF\xBB\xBF";
  const bool bom = text.starts_with(kBOM);
  if (bom) text.remove_prefix(kBOM.size());
  base::Error decodeErr = decode(text);
  if (!decodeErr) return {true, {}, bom};
  // Only bad content gets here; a file that could not be read has returned above and stays in
  // place. Moving the damaged file frees its name, so a later save does not overwrite what it
  // held.
  base::Result<std::string> backup = base::MoveAside(path, now);
  if (backup.ok()) {
    return {false, base::MakeError<CorruptError>(name, *backup, true, decodeErr, base::Error())};
  }
  return {false, base::MakeError<CorruptError>(name, "", false, decodeErr, backup.error())};
}

base::Result<std::string> EncodeFileText(const base::json::Json& tree) {
  // The JSON layer writes the classic form files use: two-space indent,
  // <, > and & escaped, no final newline.
  return base::json::Dump(tree, 2);
}

void SanitizeServerState(ServerState& s) {
  std::vector<SavedDM> dms;
  for (SavedDM& dm : s.OpenDms) {
    if (!ValidUID(dm.Uid)) continue;
    bool dup = false;
    for (const SavedDM& k : dms) dup = dup || k.Uid == dm.Uid;
    if (dup) continue;
    // Counted after the checks for validity and repeats, so rejected entries use up no room. The
    // first entry of a user id wins.
    if (dms.size() >= kMaxOpenDMs) break;
    dm.Nick = base::CleanText(dm.Nick, 32);
    dms.push_back(std::move(dm));
  }
  s.OpenDms = std::move(dms);

  std::map<std::string, int> unread;
  for (auto& [uid, count] : s.DmUnread) {
    if (!ValidUID(uid) || count <= 0) continue;
    // The map runs in order of user id, so beyond the limit the entries with the lowest ids are
    // kept, not the newest or largest.
    if (unread.size() >= kMaxUnreadEntries) break;
    unread[uid] = count > kMaxUnreadCount ? kMaxUnreadCount : count;
  }
  s.DmUnread = std::move(unread);
}

namespace {
// T is const when writing and plain when reading, so one list of keys serves both directions and
// they cannot drift apart.
template <class IO, class T>
void describeDM(IO& io, T& v) {
  io.Field("uid", v.Uid).FieldOmitEmpty("nick", v.Nick);
}
template <class IO, class T>
void describeServer(IO& io, T& v) {
  io.FieldOmitEmpty("dmSeen", v.DmSeen)
      .FieldOmitEmpty("openDms", v.OpenDms)
      .FieldOmitEmpty("dmUnread", v.DmUnread)
      .FieldOmitEmpty("used", v.Used);
}
}  // namespace

void ToJSON(base::json::Writer& out, const SavedDM& v) {
  base::json::ObjectWriter w(out);
  describeDM(w, v);
}
void FromJSON(base::json::Reader& in, SavedDM& v) {
  base::json::ObjectReader r(in, "savedDM");
  describeDM(r, v);
}
void ToJSON(base::json::Writer& out, const ServerState& v) {
  base::json::ObjectWriter w(out);
  describeServer(w, v);
}
void FromJSON(base::json::Reader& in, ServerState& v) {
  base::json::ObjectReader r(in, "serverState");
  describeServer(r, v);
}
void ToJSON(base::json::Writer& out, const StateFile& v) {
  base::json::ObjectWriter w(out);
  // "lastChannels" is always written, {} when empty.
  w.Field("lastChannels", v.LastChannels.value_or(std::map<std::string, uint64_t>{}));
  w.FieldOmitEmpty("servers", v.Servers);
}
// Reading cannot share a template with writing here: the writer replaces an absent "lastChannels"
// by an empty map, while the reader must leave it absent.
void FromJSON(base::json::Reader& in, StateFile& v) {
  base::json::ObjectReader r(in, "stateFile");
  r.Field("lastChannels", v.LastChannels).Field("servers", v.Servers);
}

}  // namespace voxharbor::core
