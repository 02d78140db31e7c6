// The configuration files through their loaders, from bytes in a fresh
// folder. An input holds one or more files, split at NUL bytes: each part's
// first byte picks the file (settings, bookmarks, known hosts, per-server
// state, identity, remembered screen choices), the rest is its content, so
// settings whose whisper entries name bookmark ids meet those bookmarks.
// The core is started on the folder as the program starts it (loading,
// normalising, moving damaged files aside); what it loaded is in range: the
// settings normalise to themselves, and the identity is the one of the
// file's seed whenever the file and its seed decode (a new one otherwise). The
// screen choices are read and one is added.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "client/core/client.h"
#include "client/core/config/identity.h"
#include "client/core/config/records_json.h"
#include "client/core/config/settings.h"
#include "client/core/config/store.h"
#include "client/screen/tokens.h"
#include "fuzz/fuzz_target.h"

namespace core = voxharbor::core;
namespace base = voxharbor::base;

namespace {

// Scratch: a folder of its own, removed with its content.
struct Scratch {
  std::string path;
  Scratch() {
    char tmpl[] = "/tmp/vh_fuzz_config_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

class Quiet final : public base::Handler {
 public:
  bool Enabled(base::Level) const override { return false; }
  void Handle(const base::Record&) override {}
};

// IdentityRecord: the identity file's record, read as the loader reads it.
struct IdentityRecord {
  std::int64_t Version = 0;
  std::string Seed;
  std::int64_t Created = 0;
};
void FromJSON(base::json::Reader& in, IdentityRecord& v) {
  base::json::ObjectReader r(in, "identityFile");
  r.Field("version", v.Version).Field("seed", v.Seed).Field("created", v.Created);
}

// A file that decodes with a seed that decodes gives the identity in use;
// only a damaged file or a bad seed make a new one.
void checkIdentity(const core::Client& c, const std::string& text) {
  IdentityRecord f;
  if (base::json::Unmarshal(text, f)) return;
  auto want = core::DecodeSeed(f.Seed);
  if (!want.ok()) return;
  auto exported = c.ExportIdentity();
  FUZZ_CHECK(exported.ok());
  auto got = core::ParseIdentityText(*exported);
  FUZZ_CHECK(got.ok() && *got == *want);
}

void loadCore(const std::string& dir, const std::optional<std::string>& identity) {
  core::Options opts;
  opts.ConfigDir = dir;
  opts.Logger = base::Logger(std::make_shared<Quiet>());
  opts.readRetries = std::vector<base::Duration>{};
  opts.NewHotkeys = []() -> base::Result<core::ManagerPtr> { return base::NewError("no hotkeys here"); };
  opts.shutdownWait = std::chrono::seconds(5);
  auto c = core::Client::New(std::move(opts));
  FUZZ_CHECK(c.ok());
  core::Settings s = (*c)->GetSettings();
  core::Settings again = s;
  std::set<std::string> ids;
  for (const core::Bookmark& b : (*c)->GetBookmarks()) ids.insert(b.Id);
  core::NormalizeSettings(again, ids);
  FUZZ_CHECK(base::json::Marshal(again).value_or("a") == base::json::Marshal(s).value_or("b"));
  FUZZ_CHECK(!(*c)->Identity().UID.empty());
  if (identity) checkIdentity(**c, *identity);
  (void)(*c)->GetState();
  (*c)->Shutdown();
}

void loadTokens(const std::string& dir, bool only) {
  voxharbor::screen::TokenStore store(dir + "/" + std::string(voxharbor::screen::kTokenFileName));
  auto before = store.List();
  FUZZ_CHECK(before.size() <= voxharbor::screen::kMaxTokens);
  if (!before.empty() && only) FUZZ_DECODED();
  voxharbor::screen::TokenEntry e;
  e.token = "token";
  e.kind = "monitor";
  auto key = store.Put(e);
  if (key.ok()) FUZZ_CHECK(store.Get(*key).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kFiles[] = {core::kSettingsFile, core::kBookmarksFile,
                                       core::kKnownHostsFile, core::kStateFile,
                                       core::kIdentityFile, nullptr};
  Scratch dir;
  std::vector<std::string> written;
  std::optional<std::string> identity;
  bool tokens = false;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (!in.empty()) {
    // Parts are split at NUL bytes, which none of the files holds (so the
    // settings are picked by 6, not 0).
    std::size_t end = std::min(in.find('\0'), in.size());
    std::string_view part = in.substr(0, end);
    in.remove_prefix(std::min(end + 1, in.size()));
    if (part.empty()) continue;
    const char* name = kFiles[static_cast<unsigned char>(part[0]) % 6];
    const std::string file = dir.path + "/" +
                             (name ? std::string(name) : std::string(voxharbor::screen::kTokenFileName));
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(part.data() + 1, std::streamsize(part.size() - 1));
    if (name == nullptr) {
      tokens = true;
      continue;
    }
    if (name == core::kIdentityFile) identity = std::string(part.substr(1));
    written.push_back(file);
  }
  if (written.empty() && !tokens) return 0;
  if (!written.empty()) {
    loadCore(dir.path, identity);
    // A file that did not decode was moved aside (as "<name>.<time>").
    bool kept = true;
    for (const std::string& file : written) {
      kept = kept && std::filesystem::exists(file);
      for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        if (e.path().string().starts_with(file + ".")) kept = false;
      }
    }
    if (kept && !tokens) FUZZ_DECODED();
  }
  if (tokens) loadTokens(dir.path, written.empty());
  return 0;
}
