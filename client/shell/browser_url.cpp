/*
 * Takes a link apart from left to right with string views and refuses it at the first part that
 * does not fit, each time with kErrLinksOnly. Scheme, authority and tail are cut from the trimmed
 * input, the host is checked inside the authority, and the result is put together from those same
 * pieces.
 */
#include "client/shell/browser_url.h"

#include "base/text.h"
#include "client/shell/ui_error.h"

namespace voxharbor::shell {

namespace {

bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// validEscapes: every "%" starts a two-digit hexadecimal escape.
bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Both digits must lie inside s: in "a%41" the last digit is at index 3 of 4 and passes, while
    // "%4" ends too soon.
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

}  // namespace

base::Result<std::string> BrowserURL(std::string_view link) {
  std::string_view s = base::TrimSpace(link);
  if (s.empty() || s.size() > kMaxLinkBytes) return kErrLinksOnly;
  for (char c : s) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and would
    // be refused as control characters.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return kErrLinksOnly;
  }
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return kErrLinksOnly;
  for (size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(s[i], i == 0)) return kErrLinksOnly;
  }
  std::string scheme = base::ToLowerASCII(s.substr(0, colon));
  if (scheme != "http" && scheme != "https") return kErrLinksOnly;
  std::string_view rest = s.substr(colon + 1);
  // "http:example.org" is an opaque URL; only "//host..." has a host.
  if (rest.substr(0, 2) != "//") return kErrLinksOnly;
  std::string_view afterSlashes = rest.substr(2);
  size_t end = afterSlashes.find_first_of("/?#");
  // With no delimiter end is npos, so the authority takes everything and the tail stays empty.
  std::string_view authority = afterSlashes.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : afterSlashes.substr(end);
  std::string_view host = authority;
  // User information ends at the last "@"; it is skipped for the host checks but kept in the
  // result.
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.find_first_of(" \\") != std::string_view::npos) return kErrLinksOnly;
  std::string_view name = host;
  // A bracketed IPv6 address has colons of its own, so its end is found by "]": "[::1]:8080" gives
  // the name "[::1]".
  if (!name.empty() && name.front() == '[') {
    size_t close = name.find(']');
    if (close == std::string_view::npos) return kErrLinksOnly;
    std::string_view after = name.substr(close + 1);
    if (!after.empty() && after.front() != ':') return kErrLinksOnly;
    name = name.substr(0, close + 1);
  } else if (size_t pc = name.rfind(':'); pc != std::string_view::npos) {
    std::string_view port = name.substr(pc + 1);
    for (char c : port) {
      if (c < '0' || c > '9') return kErrLinksOnly;
    }
    // For ":8080" this leaves an empty name, refused below; "example.org:" has an empty port and
    // passes.
    name = name.substr(0, pc);
  }
  if (name.empty()) return kErrLinksOnly;
  if (!validEscapes(authority) || !validEscapes(tail)) return kErrLinksOnly;
  return scheme + "://" + std::string(authority) + std::string(tail);
}

}  // namespace voxharbor::shell
