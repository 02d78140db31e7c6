// The configuration store's pieces that do not need the client: file
// names and save flags, reading with retries, the damaged-file error, the
// JSON file writer, and the per-server state file's records.
//
//   LoadOutcome r = LoadJSON(read, dir, "bookmarks.json", decodeInto(list), retries, now);
//   if (r.err) { if (auto* c = base::As<CorruptError>(r.err); c && c->moved) ... }
//   base::Error err = SaveJSON(dir, "settings.json", settings);
//
// Thread-safe; the caller serialises writes of one file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/codec.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"

namespace voxharbor::core {

// The files of the configuration folder.
inline constexpr const char* kSettingsFile = "settings.json";
inline constexpr const char* kBookmarksFile = "bookmarks.json";
inline constexpr const char* kKnownHostsFile = "known_hosts.json";
inline constexpr const char* kStateFile = "state.json";
inline constexpr const char* kIdentityFile = "identity.json";

// SaveFlags names the four saved files as bits ("identity.json" has none:
// it is only ever written at once).
using SaveFlags = unsigned;
inline constexpr SaveFlags kSaveSettings = 1;
inline constexpr SaveFlags kSaveBookmarks = 2;
inline constexpr SaveFlags kSaveKnownHosts = 4;
inline constexpr SaveFlags kSaveState = 8;
inline constexpr SaveFlags kSaveAll = 15;

// SaveFlagNames lists the file names of the set bits, in bit order.
std::vector<std::string> SaveFlagNames(SaveFlags flags);
// SaveFlagName: the file name of one bit.
const char* SaveFlagName(SaveFlags bit);

// kErrCouldNotBeRead: a file that was unreadable at start-up and is never
// overwritten during the run; always shown after the file name and a
// blank.
extern const base::Error kErrCouldNotBeRead;

// CorruptError: a file whose content failed to decode. Text
// "<name> is corrupt (<err>); moved to <backup>" when moved, else
// "<name> is corrupt (<err>) and could not be moved aside (<moveErr>)".
// The decoding error never quotes the file's content.
class CorruptError final : public base::ErrorBase {
 public:
  CorruptError(std::string name, std::string backup, bool moved, base::Error err,
               base::Error moveErr)
      : name(std::move(name)), backup(std::move(backup)), moved(moved), err(std::move(err)),
        moveErr(std::move(moveErr)) {}
  std::string Message() const override;
  std::vector<base::Error> Causes() const override;

  std::string name;
  std::string backup;
  bool moved;
  base::Error err;
  base::Error moveErr;
};

// ReadFunc reads a whole file.
using ReadFunc = std::function<base::Result<base::Bytes>(const std::string& path)>;
// DecodeFunc decodes a file's text into its target; it must leave the
// target as it was when it fails.
using DecodeFunc = std::function<base::Error(std::string_view text)>;

// LoadOutcome: whether the file was loaded, and the error (a CorruptError
// when its content was bad, else the read error after the retries).
struct LoadOutcome {
  bool loaded = false;
  base::Error err;
  // bom: the file began with a UTF-8 byte-order mark, which was not
  // decoded (editors on other systems add one).
  bool bom = false;
};

// LoadJSON reads dir/name with read; a failure other than "does not exist"
// is tried again after each delay in retryDelays (100 ms and 250 ms in the
// product). A missing file is not loaded and no error. A leading UTF-8
// byte-order mark is left out of the decoding. Content that fails to decode
// is moved aside (backup name from `now`) and reported as a CorruptError.
LoadOutcome LoadJSON(const ReadFunc& read, const std::string& dir, const std::string& name,
                     const DecodeFunc& decode, const std::vector<base::Duration>& retryDelays,
                     base::WallTime now);

// DecodeInto returns a DecodeFunc that decodes into a copy of target and
// assigns it only on success (members absent from the file keep the value
// the target had; a JSON object is merged into a map).
template <class T>
DecodeFunc DecodeInto(T& target) {
  return [&target](std::string_view text) -> base::Error {
    T copy = target;
    if (base::Error err = base::json::Unmarshal(text, copy)) return err;
    target = std::move(copy);
    return {};
  };
}

// EncodeFileJSON writes a value the way the configuration files hold it:
// indented by two blanks, no final newline, and <, >, &, U+2028 and U+2029
// inside strings written as \u escapes.
base::Result<std::string> EncodeFileText(const base::json::Json& tree);

template <class T>
base::Result<std::string> EncodeFileJSON(const T& value) {
  return base::json::MarshalIndent(value, 2);
}

// SaveJSON encodes value and writes dir/name atomically with mode 0600.
template <class T>
base::Error SaveJSON(const std::string& dir, const std::string& name, const T& value,
                     const base::AtomicWriteOptions& options = {}) {
  base::Result<std::string> text = EncodeFileJSON(value);
  if (!text.ok()) return text.error();
  return base::WriteFileAtomic(dir, name, *text, options);
}

// ---- "state.json" ----

// SavedDM: one open direct-message conversation.
struct SavedDM {
  std::string Uid;
  std::string Nick;  // left out when empty
  friend bool operator==(const SavedDM&, const SavedDM&) = default;
};

// ServerState: one server's direct-message memory. Every member is left
// out when empty.
struct ServerState {
  uint64_t DmSeen = 0;
  std::vector<SavedDM> OpenDms;
  std::map<std::string, int> DmUnread;
  int64_t Used = 0;  // Unix ms of the last welcome
  friend bool operator==(const ServerState&, const ServerState&) = default;
};

// StateFile: the content of "state.json". Read with optional members, to
// tell a missing "lastChannels" and null server entries apart.
struct StateFile {
  std::optional<std::map<std::string, uint64_t>> LastChannels;
  std::map<std::string, std::optional<ServerState>> Servers;  // left out when empty
};

// Limits of the per-server memory.
inline constexpr std::size_t kMaxServerStates = 64;
inline constexpr std::size_t kMaxOpenDMs = 100;
inline constexpr std::size_t kMaxUnreadEntries = 100;
inline constexpr int kMaxUnreadCount = 9999;

// SanitizeServerState cleans one entry read from the file.
void SanitizeServerState(ServerState& s);

void ToJSON(base::json::Writer& out, const SavedDM& v);
void FromJSON(base::json::Reader& in, SavedDM& v);
void ToJSON(base::json::Writer& out, const ServerState& v);
void FromJSON(base::json::Reader& in, ServerState& v);
void ToJSON(base::json::Writer& out, const StateFile& v);
void FromJSON(base::json::Reader& in, StateFile& v);

}  // namespace voxharbor::core
