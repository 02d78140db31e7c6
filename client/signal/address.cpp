/*
 * Parses server addresses into one canonical spelling and recognises loopback addresses.
 * NormalizeAddress strips the scheme and one trailing slash, splits host from port, and then
 * rewrites the host through ParseIP and FormatIP or checks it as a DNS name, so different
 * spellings of one address end up as the same text. IsLoopback splits more leniently, because it
 * answers yes or no and reports no errors, but it shares ParseIP and so treats IPv4-mapped
 * addresses as IPv4 too.
 */
#include "client/signal/address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "base/ip_text.h"
#include "base/text.h"

namespace voxharbor::signal {

const base::Error ErrInvalidAddress = base::NewError("invalid server address");

namespace {

// Longest host name, and longest label, that DNS allows.
constexpr size_t kMaxHostName = 253;
constexpr size_t kMaxLabel = 63;

// Quotes the input as it was typed, not the trimmed or lower-cased form, and keeps
// ErrInvalidAddress in the chain so that base::Is finds it.
base::Error invalid(std::string_view input, std::string_view reason) {
  std::string text = ErrInvalidAddress.Message();
  text += ' ';
  text += base::Quote(input);
  text += ": ";
  text += reason;
  return base::WrapText(std::move(text), ErrInvalidAddress);
}

// Changes ASCII letters only and ignores the locale; other bytes pass through and are refused
// later by validHostName.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// The prefix itself must be given in lower case, since only s is folded.
bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

// parsePort accepts what a decimal integer parser accepts (optional '+',
// leading zeros) and keeps 1..65535.
std::optional<int> parsePort(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // Checking inside the loop keeps a long digit string from overflowing: v is at most 65535
    // before a step, so it never exceeds 655359.
    if (v > 65535) return std::nullopt;
  }
  if (v < 1) return std::nullopt;
  return int(v);
}

// Expects text that is already in lower case and has no trailing dot: capitals are refused, and
// "a..b" or "a." fails on its empty label.
bool validHostName(std::string_view h) {
  if (h.empty() || h.size() > kMaxHostName) return false;
  size_t start = 0;
  while (true) {
    size_t dot = h.find('.', start);
    std::string_view label = h.substr(start, dot == std::string_view::npos ? h.npos : dot - start);
    if (label.empty() || label.size() > kMaxLabel) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// A mapped address is ten zero bytes, two 0xff bytes and then the four IPv4 bytes.
bool isMapped(const uint8_t b[16]) {
  static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(b, prefix, 12) == 0;
}

}  // namespace

std::optional<IP> ParseIP(std::string_view text) {
  // inet_pton needs a terminated string; addresses are short.
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::string s(text);
  IP ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes) == 1) {
    ip.v4 = true;
    return ip;
  }
  uint8_t b[16];
  if (inet_pton(AF_INET6, s.c_str(), b) == 1) {
    if (isMapped(b)) {
      ip.v4 = true;
      std::memcpy(ip.bytes, b + 12, 4);
    } else {
      std::memcpy(ip.bytes, b, 16);
    }
    return ip;
  }
  return std::nullopt;
}

std::string FormatIP(const IP& ip) {
  if (ip.v4) return base::FormatIPv4(std::span<const uint8_t, 4>(ip.bytes, 4));
  return base::FormatIPv6(std::span<const uint8_t, 16>(ip.bytes, 16));
}

base::Result<NormalizedAddress> NormalizeAddress(std::string_view input) {
  std::string_view s = base::TrimSpace(input);
  if (s.empty()) return invalid(input, "empty");

  if (hasPrefixFold(s, "wss://")) {
    s.remove_prefix(6);
  } else if (hasPrefixFold(s, "https://")) {
    s.remove_prefix(8);
  }
  if (s.find("://") != std::string_view::npos) return invalid(input, "unsupported scheme");
  // Only one slash is dropped; "host//" keeps the other and fails the next check.
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.find_first_of("/?#@\\ \t") != std::string_view::npos) {
    return invalid(input, "paths, queries and credentials are not allowed");
  }
  if (s.empty()) return invalid(input, "empty host");

  std::string host;
  // Holds the default as text so that it takes the same path through parsePort; it has to agree
  // with kDefaultPort. A colon with nothing after it replaces it with empty text, which is an
  // invalid port.
  std::string_view port = "9987";
  if (s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return invalid(input, "missing ]");
    std::string_view inner = s.substr(1, close - 1);
    std::string_view rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return invalid(input, "garbage after ]");
      port = rest.substr(1);
    }
    if (inner.find(':') == std::string_view::npos || !ParseIP(inner)) {
      return invalid(input, "invalid IPv6 literal");
    }
    host = std::string(inner);
  } else {
    size_t colons = std::count(s.begin(), s.end(), ':');
    if (colons > 1) {
      // With several colons and no brackets, a port could not be told from the last group, so the
      // whole text must be an address.
      if (!ParseIP(s)) return invalid(input, "invalid IPv6 literal");
      host = std::string(s);
    } else if (colons == 1) {
      for (char bracket : {'[', ']'}) {
        if (s.find(bracket) != std::string_view::npos) {
          return invalid(input, "address " + std::string(s) + ": unexpected '" +
                                    std::string(1, bracket) + "' in address");
        }
      }
      size_t colon = s.find(':');
      host = std::string(s.substr(0, colon));
      port = s.substr(colon + 1);
    } else {
      host = std::string(s);
    }
  }

  std::optional<int> portNum = parsePort(port);
  if (!portNum) return invalid(input, "invalid port");

  if (!host.empty() && host.back() == '.') host.pop_back();
  host = toLower(host);
  if (auto ip = ParseIP(host)) {
    host = FormatIP(*ip);
  } else if (!validHostName(host)) {
    return invalid(input, "invalid host name");
  }

  NormalizedAddress out;
  out.host = host;
  if (host.find(':') != std::string::npos) {
    out.address = "[" + host + "]:" + std::to_string(*portNum);
  } else {
    out.address = host + ":" + std::to_string(*portNum);
  }
  return out;
}

bool IsLoopback(std::string_view address) {
  // Split off the port the way a host:port splitter does; text it cannot
  // split (no port, a bare IPv6 address) is all host.
  std::string_view host = address;
  size_t colon = address.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view h = address.substr(0, colon);
    if (!h.empty() && h.front() == '[') {
      // For "[::1]:80" the bracket closes right before the last colon, leaving "::1". For "[::1]"
      // the last colon lies inside the brackets, so the text stays whole and the loops below strip
      // them.
      size_t close = h.find(']');
      if (close == h.size() - 1) host = h.substr(1, close - 1);
    } else if (h.find(':') == std::string_view::npos &&
               h.find_first_of("[]") == std::string_view::npos) {
      host = h;
    }
  }
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  if (toLower(host) == "localhost") return true;
  auto ip = ParseIP(host);
  if (!ip) return false;
  // The entire 127 block counts, so the first byte decides; mapped addresses arrive here as well.
  if (ip->v4) return ip->bytes[0] == 127;
  static const uint8_t loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip->bytes, loop6, 16) == 0;
}

}  // namespace voxharbor::signal
