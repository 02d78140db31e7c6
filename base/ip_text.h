// Text forms of IP addresses.
//
// The C library's inet_ntop does not follow RFC 5952 everywhere (glibc
// writes ::7f00:1 as ::127.0.0.1), and addresses are compared and shown by
// their text, so this is the one canonical writer:
//
//   uint8_t v6[16] = {0, 0, ..., 0x7f, 0, 0, 1};
//   base::FormatIPv6(v6);  // "::7f00:1"
//   uint8_t v4[4] = {192, 0, 2, 1};
//   base::FormatIPv4(v4);  // "192.0.2.1"
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace voxharbor::base {

// FormatIPv4 writes the dotted quad of a 4-byte address.
std::string FormatIPv4(std::span<const std::uint8_t, 4> ip);

// FormatIPv6 writes a 16-byte address in the RFC 5952 form: lower-case hex
// groups without leading zeros, the longest run of two or more zero groups
// shortened to "::" (the first on a tie), and never a dotted quad, also
// for IPv4-mapped addresses (callers that want "::ffff:1.2.3.4" or the bare
// IPv4 text handle mapped addresses first).
std::string FormatIPv6(std::span<const std::uint8_t, 16> ip);

}  // namespace voxharbor::base
