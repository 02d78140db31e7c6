// The identity of the client: loading "identity.json" with its damaged,
// unreadable and unwritable cases, and export, import and regeneration.
// The seed never reaches a log record or a notice.
#include "base/codec.h"
#include "base/files.h"
#include "client/core/client.h"
#include "client/signal/auth.h"

namespace voxharbor::core {

namespace {

// IdentityFile: the content of "identity.json".
struct IdentityFile {
  // Written as 1; loading judges the file by its seed alone.
  int64_t Version = 0;
  // The private seed in base64. It is enough to rebuild the whole key, so keep it out of logs and
  // notices.
  std::string Seed;
  int64_t Created = 0;
};

// One field list serves both reading and writing, so the names in the file cannot drift apart. T
// is const when writing.
template <class IO, class T>
void describe(IO& io, T& v) {
  io.Field("version", v.Version).Field("seed", v.Seed).Field("created", v.Created);
}

void ToJSON(base::json::Writer& out, const IdentityFile& v) {
  base::json::ObjectWriter w(out);
  describe(w, v);
}
void FromJSON(base::json::Reader& in, IdentityFile& v) {
  base::json::ObjectReader r(in, "identityFile");
  describe(r, v);
}

// Every identity notice shares one code; the "problem" parameter (not_saved, damaged or
// unreadable) tells the cases apart.
Notification identityNotice(std::string title, std::map<std::string, std::string> params,
                            std::string body) {
  Notification n;
  n.Kind = "error";
  n.Code = "identity_load";
  n.Level = "error";
  n.Title = std::move(title);
  n.Params = std::move(params);
  n.Body = std::move(body);
  return n;
}

}  // namespace

// The user id is derived from the public key, so both are set together here; changing ident_ alone
// would leave them disagreeing.
void Client::setIdentityLocked(const IdentityKey& key) {
  ident_ = key;
  uid_ = signal::UIDFromPubKey(key.PublicKey());
}

// Leaves the switch of keys to the caller, because a failed write has different results:
// newIdentityLocked still uses the key, replaceIdentity does not. Created is the time of this
// write, also for an imported key.
base::Error Client::writeIdentity(const IdentityKey& key) {
  IdentityFile f;
  f.Version = 1;
  f.Seed = base::Base64Encode(key.Seed());
  f.Created = clock_->UnixMilli();
  return SaveJSON(dir_, kIdentityFile, f, writeOptions());
}

void Client::newIdentityLocked() {
  IdentityKey key = NewIdentityKey();
  if (base::Error err = writeIdentity(key)) {
    const std::string path = dir_ + "/" + kIdentityFile;
    logLocked(base::Level::kError, "cannot save the new identity", {{"err", err}});
    startupNoteLocked(identityNotice(
        "Identity not saved", {{"problem", "not_saved"}, {"file", path}, {"detail", err.Message()}},
        path + " could not be written (" + err.Message() +
            "). This identity is temporary: you will be someone else on servers after a "
            "restart."));
  }
  // Also reached when the write failed: the key then lives in memory only and is gone after a
  // restart.
  setIdentityLocked(key);
}

// Only reports; the caller makes the new key afterwards. If that key cannot be saved either, a
// second notice follows.
void Client::replacedIdentityNoteLocked(const std::string& backup) {
  const std::string path = dir_ + "/" + kIdentityFile;
  logLocked(base::Level::kWarn, "identity file invalid, created a new identity",
            {{"backup", backup}});
  startupNoteLocked(identityNotice(
      "Identity file was damaged", {{"problem", "damaged"}, {"file", path}, {"backup", backup}},
      "A new identity was created; servers will not recognize you (roles, DMs). The old file was "
      "saved as " +
          backup + "; restore it to get your identity back."));
}

// Writes nothing to disk, since the unreadable file may still hold the user's real key and a new
// one would overwrite it.
void Client::ephemeralIdentityLocked(const base::Error& err) {
  const std::string path = dir_ + "/" + kIdentityFile;
  logLocked(base::Level::kError,
            "identity file unreadable; using a temporary identity and leaving the file untouched",
            {{"file", path}, {"err", err}});
  startupNoteLocked(identityNotice(
      "Identity could not be loaded",
      {{"problem", "unreadable"}, {"file", path}, {"detail", err.Message()}},
      path + " could not be read (" + err.Message() +
          "). It was not changed. You are using a temporary identity for this session; fix the "
          "file (or its permissions) and restart."));
  setIdentityLocked(NewIdentityKey());
}

// A missing file or one moved aside leads to a new saved identity, a valid seed is used as it is,
// and a file that could not be read or moved leads to a temporary identity.
void Client::loadIdentityLocked() {
  IdentityFile f;
  LoadOutcome r = loadJSONLocked(kIdentityFile, DecodeInto(f));
  if (!r.err && !r.loaded) {
    newIdentityLocked();  // first start
    return;
  }
  if (!r.err) {
    base::Result<IdentityKey> key = DecodeSeed(f.Seed);
    if (key.ok()) {
      setIdentityLocked(*key);
      return;
    }
    // The JSON was readable but the seed was not a valid key, so the loader did not move the file.
    // It must be moved before newIdentityLocked, which writes to the same path.
    base::Result<std::string> backup = base::MoveAside(dir_ + "/" + kIdentityFile, clock_->WallNow());
    if (backup.ok()) {
      replacedIdentityNoteLocked(*backup);
      newIdentityLocked();
      return;
    }
    ephemeralIdentityLocked(base::WrapText(
        "it holds no valid key and could not be moved aside: " + backup.error().Message(),
        backup.error()));
    return;
  }
  // Null for errors other than damaged content, such as a failed read. Damaged content that could
  // not be moved aside also falls through to the temporary identity.
  const CorruptError* corrupt = base::As<CorruptError>(r.err);
  if (corrupt != nullptr && corrupt->moved) {
    replacedIdentityNoteLocked(corrupt->backup);
    newIdentityLocked();
    return;
  }
  ephemeralIdentityLocked(r.err);
}

core::Identity Client::Identity() const {
  std::lock_guard lk(mu_);
  return core::Identity{uid_, base::Base64Encode(ident_.PublicKey())};
}

// ImportIdentity turns such text back into a full key, so the result is as secret as the seed.
base::Result<std::string> Client::ExportIdentity() const {
  std::lock_guard lk(mu_);
  return ExportIdentityText(ident_);
}

// The text is parsed first, so invalid input returns before the session is ended or the file
// touched.
base::Error Client::ImportIdentity(const std::string& text) {
  base::Result<IdentityKey> key = ParseIdentityText(text);
  if (!key.ok()) return key.error();
  return replaceIdentity(*key);
}

base::Error Client::RegenerateIdentity() { return replaceIdentity(NewIdentityKey()); }

base::Error Client::replaceIdentity(const IdentityKey& key) {
  // The next connection must log in with the new key.
  Disconnect();
  // Two replacements at once must leave the file and the key in use the
  // same: the file-save lock spans the write and the switch.
  std::lock_guard order(saveMu_);
  // The file is written before the switch: on failure the old key stays in use, although the
  // session has already ended.
  if (base::Error err = writeIdentity(key)) return err;
  // Taken after saveMu_, as the lock order demands, and only once the write is done, so readers of
  // the state do not wait for the disk.
  std::lock_guard lk(mu_);
  setIdentityLocked(key);
  markDirtyLocked();
  return {};
}

}  // namespace voxharbor::core
