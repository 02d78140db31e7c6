// BrowserURL: the check in front of opening a link in the user's browser.
//
//   auto url = BrowserURL("  HTTPS://example.org/a?b#c ");   // "https://example.org/a?b#c"
//   if (!url.ok()) return kErrLinksOnly;
//
// Accepted: after trimming, 1 to 8192 bytes; an absolute http or https URL
// (the scheme in any letter case) in hierarchical form with a non-empty
// host name, without blanks or backslashes in the host and without control
// characters anywhere. The result is written out again with the scheme in
// lower case.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace voxharbor::shell {

inline constexpr size_t kMaxLinkBytes = 8192;

base::Result<std::string> BrowserURL(std::string_view link);

}  // namespace voxharbor::shell
