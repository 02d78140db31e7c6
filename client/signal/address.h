// Server addresses: the canonical form that keys pins, bookmarks and
// per-server state, and the loopback test.
//
//   auto r = signal::NormalizeAddress(" WSS://Host1/ ");
//   if (!r.ok()) { /* base::Is(r.error(), signal::ErrInvalidAddress) */ }
//   r->address == "host1:9987", r->host == "host1"
//
// Everything here is pure and safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace voxharbor::signal {

// ErrInvalidAddress: every refused server address wraps it, with the text
// "invalid server address \"<input>\": <reason>".
extern const base::Error ErrInvalidAddress;

// The port used when an address names none.
inline constexpr int kDefaultPort = 9987;

// NormalizedAddress: the canonical "host:port" ("[v6]:port" for IPv6) and
// the bare host (no brackets, no port), which is also the TLS server name.
struct NormalizedAddress {
  std::string address;
  std::string host;
};

// NormalizeAddress brings a typed or stored server address into canonical
// form. Accepts an optional "wss://" or "https://" prefix (any letter case),
// one trailing '/', surrounding white space, an optional port (default
// 9987), IPv4, IPv6 (bracketed, or bare without port) and host names.
// Errors wrap ErrInvalidAddress.
base::Result<NormalizedAddress> NormalizeAddress(std::string_view input);

// IsLoopback reports whether an address ("host", "host:port", "[v6]:port"
// or a bare IPv6 address) names this machine: "localhost" in any case,
// 127.0.0.0/8 or ::1 (also IPv4-mapped). Never resolves names.
bool IsLoopback(std::string_view address);

// IP is a parsed IPv4 or IPv6 address. IPv4-mapped IPv6 addresses are
// folded into IPv4.
struct IP {
  bool v4 = false;
  uint8_t bytes[16] = {};  // IPv4 uses the first four
};

// ParseIP parses dotted-quad IPv4 or textual IPv6 (no zone, no brackets).
std::optional<IP> ParseIP(std::string_view text);

// FormatIP writes an address in its canonical text form: dotted quad for
// IPv4, RFC 5952 for IPv6 (lower-case hex, no leading zeros, the longest
// run of two or more zero groups shortened to "::", the first on a tie,
// and never a dotted quad inside IPv6 text).
std::string FormatIP(const IP& ip);

}  // namespace voxharbor::signal
