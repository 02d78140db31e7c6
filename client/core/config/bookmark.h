// Bookmark: one saved server ("bookmarks.json" holds the list).
//
// The file keeps server passwords as the user typed them; it is written
// readable by the user only, in a folder readable by the user only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace voxharbor::core {

struct Bookmark {
  std::string Id;
  std::string Name;
  std::string Address;   // canonical server address
  std::string Nick;      // left out when empty
  std::string Password;  // left out when empty
  uint64_t Channel = 0;  // left out when 0
  bool AutoConnect = false;
  friend bool operator==(const Bookmark&, const Bookmark&) = default;
};

// NormalizeBookmark cleans a bookmark for storing: the address to its
// canonical form (its error is returned and the bookmark left as given),
// the name to 64 characters (empty: the address), the nick to 32, the
// password cut to 256 characters, the id to 64 (empty: a new random id).
base::Error NormalizeBookmark(Bookmark& b);

// KeepFirstAutoConnect clears the auto-connect flag on every bookmark but
// the first that has it.
void KeepFirstAutoConnect(std::vector<Bookmark>& list);

extern const base::Error kErrBookmarkNotFound;  // "bookmark not found"

}  // namespace voxharbor::core
