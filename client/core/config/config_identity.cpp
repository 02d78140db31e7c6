// The identity of the client: loading "identity.json" with its damaged,
// unreadable and unwritable cases, and export, import and regeneration.
// The seed never reaches a log record or a notice.
#include <cstdio>
#include <optional>

#include "base/codec.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "client/core/config/configuration.h"
#include "client/signal/auth.h"

namespace voxharbor::core {

namespace {

// IdentityFile: the content of "identity.json".
struct IdentityFile {
  int64_t Version = 0;
  std::string Seed;
  int64_t Created = 0;
};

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

// salvageSeed finds the "seed" member of a file that failed to decode as a
// whole: the members are read in order until the text breaks off, and a
// member of the wrong type is passed over. Keys match without regard to
// case, as in decoding; the last complete seed wins.
std::optional<std::string> salvageSeed(std::string_view text) {
  base::json::Reader r(text);
  if (r.Peek() != base::json::Kind::kObject) return std::nullopt;
  r.BeginObject();
  std::optional<std::string> seed;
  std::string_view key;
  while (!r.failed() && r.NextKey(key)) {
    if (!base::EqualFold(key, "seed") || r.Peek() != base::json::Kind::kString) {
      r.Skip();
      continue;
    }
    std::string v;
    r.ReadString(v);
    if (!r.failed()) seed = std::move(v);
  }
  return seed;
}

Notification identityNotice(std::string title, std::map<std::string, std::string> params,
                            std::string body, std::string level = "error") {
  Notification n;
  n.Kind = "error";
  n.Code = "identity_load";
  n.Level = std::move(level);
  n.Title = std::move(title);
  n.Params = std::move(params);
  n.Body = std::move(body);
  return n;
}

}  // namespace

void Configuration::setIdentityLocked(const IdentityKey& key) {
  ident_ = key;
  uid_ = signal::UIDFromPubKey(key.PublicKey());
}

base::Error Configuration::writeIdentity(const IdentityKey& key) {
  IdentityFile f;
  f.Version = 1;
  f.Seed = base::Base64Encode(key.Seed());
  f.Created = clock_->UnixMilli();
  return SaveJSON(dir_, kIdentityFile, f, writeOptions());
}

void Configuration::newIdentityLocked() {
  IdentityKey key = NewIdentityKey();
  if (base::Error err = writeIdentity(key)) {
    const std::string path = dir_ + "/" + kIdentityFile;
    host_.logLocked(base::Level::kError, "cannot save the new identity", {{"err", err}});
    host_.startupNoteLocked(identityNotice(
        "Identity not saved", {{"problem", "not_saved"}, {"file", path}, {"detail", err.Message()}},
        path + " could not be written (" + err.Message() +
            "). This identity is temporary: you will be someone else on servers after a "
            "restart."));
  }
  setIdentityLocked(key);
}

void Configuration::replacedIdentityNoteLocked(const std::string& backup) {
  const std::string path = dir_ + "/" + kIdentityFile;
  host_.logLocked(base::Level::kWarn, "identity file invalid, created a new identity",
                  {{"backup", backup}});
  host_.startupNoteLocked(identityNotice(
      "Identity file was damaged", {{"problem", "damaged"}, {"file", path}, {"backup", backup}},
      "A new identity was created; servers will not recognize you (roles, DMs). The old file was "
      "saved as " +
          backup + "; restore it to get your identity back."));
}

void Configuration::repairIdentityLocked(const IdentityKey& key) {
  const std::string path = dir_ + "/" + kIdentityFile;
  base::Result<std::string> backup = base::MoveAside(path, clock_->WallNow());
  if (!backup.ok()) {
    // The key is in use and the file still gives it at the next start.
    host_.logLocked(base::Level::kWarn, "identity file not repaired: it could not be moved aside",
                    {{"err", backup.error()}});
    return;
  }
  if (base::Error err = writeIdentity(key)) {
    // Without a new file the old one goes back: it still holds the key.
    if (::rename(backup->c_str(), path.c_str()) != 0) {
      host_.logLocked(base::Level::kError, "identity file not repaired and not put back",
                      {{"err", err}, {"backup", *backup}});
    } else {
      host_.logLocked(base::Level::kWarn, "identity file not repaired: it could not be written",
                      {{"err", err}});
    }
    return;
  }
  host_.logLocked(base::Level::kWarn, "identity file repaired", {{"backup", *backup}});
  host_.startupNoteLocked(identityNotice(
      "Identity file was repaired", {{"problem", "repaired"}, {"file", path}, {"backup", *backup}},
      path + " was partly damaged and has been rewritten; your identity was kept. The old file "
             "was saved as " +
          *backup + ".",
      "warn"));
}

void Configuration::ephemeralIdentityLocked(const base::Error& err) {
  const std::string path = dir_ + "/" + kIdentityFile;
  host_.logLocked(
      base::Level::kError,
      "identity file unreadable; using a temporary identity and leaving the file untouched",
      {{"file", path}, {"err", err}});
  host_.startupNoteLocked(identityNotice(
      "Identity could not be loaded",
      {{"problem", "unreadable"}, {"file", path}, {"detail", err.Message()}},
      path + " could not be read (" + err.Message() +
          "). It was not changed. You are using a temporary identity for this session; fix the "
          "file (or its permissions) and restart."));
  setIdentityLocked(NewIdentityKey());
}

void Configuration::loadIdentityLocked() {
  IdentityFile f;
  bool salvaged = false;
  DecodeFunc whole = DecodeInto(f);
  LoadOutcome r = loadJSONLocked(kIdentityFile, [&](std::string_view text) -> base::Error {
    base::Error err = whole(text);
    if (!err) return {};
    // A file cut short or with odd members still holds the identity when
    // its seed is whole: losing it costs the user their place on every
    // server.
    std::optional<std::string> seed = salvageSeed(text);
    if (!seed || !DecodeSeed(*seed).ok()) return err;
    f = IdentityFile{};
    f.Seed = std::move(*seed);
    salvaged = true;
    return {};
  });
  if (!r.err && !r.loaded) {
    newIdentityLocked();  // first start
    return;
  }
  if (!r.err) {
    base::Result<IdentityKey> key = DecodeSeed(f.Seed);
    if (key.ok()) {
      setIdentityLocked(*key);
      if (salvaged || r.bom) repairIdentityLocked(*key);
      return;
    }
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
  const CorruptError* corrupt = base::As<CorruptError>(r.err);
  if (corrupt != nullptr && corrupt->moved) {
    replacedIdentityNoteLocked(corrupt->backup);
    newIdentityLocked();
    return;
  }
  ephemeralIdentityLocked(r.err);
}

core::Identity Configuration::Identity() const {
  std::lock_guard lk(mu_);
  return core::Identity{uid_, base::Base64Encode(ident_.PublicKey())};
}

base::Result<std::string> Configuration::ExportIdentity() const {
  std::lock_guard lk(mu_);
  return ExportIdentityText(ident_);
}

base::Error Configuration::ImportIdentity(const std::string& text) {
  base::Result<IdentityKey> key = ParseIdentityText(text);
  if (!key.ok()) return key.error();
  return replaceIdentity(*key);
}

base::Error Configuration::RegenerateIdentity() { return replaceIdentity(NewIdentityKey()); }

base::Error Configuration::replaceIdentity(const IdentityKey& key) {
  // The next connection must log in with the new key.
  host_.disconnect();
  // Two replacements at once must leave the file and the key in use the
  // same: the file-save lock spans the write and the switch.
  std::lock_guard order(saveMu_);
  if (base::Error err = writeIdentity(key)) return err;
  std::lock_guard lk(mu_);
  setIdentityLocked(key);
  host_.markDirtyLocked();
  return {};
}

}  // namespace voxharbor::core
