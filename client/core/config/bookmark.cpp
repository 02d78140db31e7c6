/*
 * Prepares bookmarks for storing: one function cleans a single entry, the other leaves a list with
 * at most one auto-connect entry. Loading the configuration runs the second over the decoded list.
 */
#include "client/core/config/bookmark.h"

#include "base/random.h"
#include "base/text.h"
#include "client/core/text_limits.h"
#include "client/signal/address.h"

namespace voxharbor::core {

const base::Error kErrBookmarkNotFound = base::NewError("bookmark not found");

namespace {
constexpr std::size_t kPasswordChars = 256;
constexpr std::size_t kIdChars = 64;
}  // namespace

// Works on a copy that replaces b only at the end, so a refused address leaves b untouched.
base::Error NormalizeBookmark(Bookmark& b) {
  auto addr = signal::NormalizeAddress(b.Address);
  if (!addr.ok()) return addr.error();
  Bookmark out = b;
  out.Address = addr->address;
  out.Name = base::CleanText(b.Name, kNameChars);
  if (out.Name.empty()) out.Name = out.Address;
  out.Nick = base::CleanText(b.Nick, kNickChars);
  // The password is the user's secret exactly as typed: only its length is
  // bounded.
  out.Password = std::string(base::TruncRunes(b.Password, kPasswordChars));
  out.Id = base::CleanText(b.Id, kIdChars);
  if (out.Id.empty()) out.Id = base::RandomID();
  b = std::move(out);
  return {};
}

void KeepFirstAutoConnect(std::vector<Bookmark>& list) {
  bool seen = false;
  for (Bookmark& b : list) {
    if (!b.AutoConnect) continue;
    // Flags true, false, true become true, false, false.
    if (seen) b.AutoConnect = false;
    seen = true;
  }
}

}  // namespace voxharbor::core
