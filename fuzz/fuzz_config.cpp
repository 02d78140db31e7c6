// The configuration files through their loaders, from bytes in a fresh
// folder: the first byte picks the file (settings, bookmarks, known hosts,
// per-server state, identity, remembered screen choices), the rest is its
// content. The core is started on the folder as the program starts it
// (loading, normalising, moving damaged files aside); what it loaded is
// in range: the settings normalise to themselves, and there is an
// identity. The screen choices are read and one is added.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/log.h"
#include "client/core/client.h"
#include "client/core/records_json.h"
#include "client/core/settings.h"
#include "client/core/store.h"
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

void loadCore(const std::string& dir) {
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
  (void)(*c)->GetState();
  (*c)->Shutdown();
}

void loadTokens(const std::string& dir) {
  voxharbor::screen::TokenStore store(dir + "/" + std::string(voxharbor::screen::kTokenFileName));
  auto before = store.List();
  FUZZ_CHECK(before.size() <= voxharbor::screen::kMaxTokens);
  voxharbor::screen::TokenEntry e;
  e.token = "token";
  e.kind = "monitor";
  auto key = store.Put(e);
  if (key.ok()) FUZZ_CHECK(store.Get(*key).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kFiles[] = {core::kSettingsFile, core::kBookmarksFile,
                                       core::kKnownHostsFile, core::kStateFile,
                                       core::kIdentityFile, nullptr};
  const char* name = kFiles[data[0] % 6];
  Scratch dir;
  const std::string file = dir.path + "/" +
                           (name ? std::string(name) : std::string(voxharbor::screen::kTokenFileName));
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  }
  if (name) {
    loadCore(dir.path);
  } else {
    loadTokens(dir.path);
  }
  return 0;
}
