/*
 * Writes IP addresses as text from their bytes in network order; the IPv6 writer first finds the
 * zero run to shorten, then writes the groups.
 */
#include "base/ip_text.h"

namespace voxharbor::base {

std::string FormatIPv4(std::span<const std::uint8_t, 4> ip) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i) out += '.';
    out += std::to_string(ip[i]);
  }
  return out;
}

std::string FormatIPv6(std::span<const std::uint8_t, 16> ip) {
  std::uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>(ip[2 * i] << 8 | ip[2 * i + 1]);
  // The longest run of zero groups, at least two long; the first on a tie.
  int bestStart = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // Strictly greater, with bestLen starting at 1, so a lone zero group never counts and the
    // first run wins a tie.
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    // No separator after "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (g[i] >> shift) & 0xf;
      // The last digit is always written, so a zero group gives "0".
      if (d || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
  }
  return out;
}

}  // namespace voxharbor::base
