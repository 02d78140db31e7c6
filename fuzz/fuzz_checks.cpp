// The small checks that stand between outside text and something that
// matters: a link opened in the browser, a file name offered for saving, a
// server address that keys pins and bookmarks, an imported identity. The
// first byte picks the check, the rest is its input. What a check lets
// through keeps its promise and passes the same check unchanged.
#include <string>
#include <string_view>

#include "base/text.h"
#include "client/core/config/identity.h"
#include "client/shell/browser_url.h"
#include "client/shell/safe_name.h"
#include "client/signal/address.h"
#include "fuzz/fuzz_target.h"

namespace core = voxharbor::core;
namespace shell = voxharbor::shell;
namespace signal = voxharbor::signal;
namespace base = voxharbor::base;

namespace {

bool hasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

void checkLink(std::string_view in) {
  auto url = shell::BrowserURL(in);
  if (!url.ok()) return;
  FUZZ_DECODED();
  FUZZ_CHECK(!url->empty() && url->size() <= shell::kMaxLinkBytes);
  FUZZ_CHECK(url->starts_with("http://") || url->starts_with("https://"));
  FUZZ_CHECK(!hasControl(*url));
  auto again = shell::BrowserURL(*url);
  FUZZ_CHECK(again.ok() && *again == *url);
}

void checkSaveName(std::string_view in) {
  // The file id comes after the first NUL, if there is one.
  std::string_view name = in, id;
  if (auto nul = in.find('\0'); nul != std::string_view::npos) {
    name = in.substr(0, nul);
    id = in.substr(nul + 1);
  }
  std::string safe = shell::SafeSaveName(name, id);
  FUZZ_DECODED();
  FUZZ_CHECK(!safe.empty());
  FUZZ_CHECK(base::ValidUTF8(safe));
  FUZZ_CHECK(base::RuneCount(safe) <= shell::kMaxSaveNameRunes);
  FUZZ_CHECK(!hasControl(safe));
  FUZZ_CHECK(safe.find_first_of("<>:\"/\\|?*") == std::string::npos);
  FUZZ_CHECK(safe != "." && safe != "..");
  FUZZ_CHECK(safe.front() != ' ' && safe.back() != ' ' && safe.back() != '.');
  FUZZ_CHECK(shell::SafeSaveName(safe, id) == safe);
}

void checkAddress(std::string_view in) {
  auto addr = signal::NormalizeAddress(in);
  if (!addr.ok()) {
    FUZZ_CHECK(base::Is(addr.error(), signal::ErrInvalidAddress));
    return;
  }
  FUZZ_DECODED();
  FUZZ_CHECK(!addr->host.empty());
  FUZZ_CHECK(addr->address.find_first_of(" \t\r\n/") == std::string::npos);
  FUZZ_CHECK(!hasControl(addr->address));
  auto again = signal::NormalizeAddress(addr->address);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->address == addr->address && again->host == addr->host);
  (void)signal::IsLoopback(addr->address);
}

void checkIdentity(std::string_view in) {
  auto key = core::ParseIdentityText(in);
  if (!key.ok()) {
    FUZZ_CHECK(base::Is(key.error(), core::kErrNotIdentity) ||
               base::Is(key.error(), core::kErrInvalidIdentityKey));
    return;
  }
  FUZZ_DECODED();
  FUZZ_CHECK(*key == core::KeyFromSeed(key->Seed()));
  auto back = core::ParseIdentityText(core::ExportIdentityText(*key));
  FUZZ_CHECK(back.ok() && *back == *key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: checkLink(in); break;
    case 1: checkSaveName(in); break;
    case 2: checkAddress(in); break;
    default: checkIdentity(in); break;
  }
  return 0;
}
