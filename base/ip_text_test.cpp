/*
 * Checks the address writers; IPv6 inputs are parsed by inet_pton, so rows can use spellings that
 * the writer must normalize, such as upper case or leading zeros.
 */
#include "base/ip_text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>

namespace voxharbor::base {
namespace {

std::array<std::uint8_t, 16> v6(const char* text) {
  std::array<std::uint8_t, 16> b{};
  // A failed parse is reported but does not stop the test; the caller then gets whatever b holds,
  // zeros at the start.
  EXPECT_EQ(inet_pton(AF_INET6, text, b.data()), 1) << text;
  return b;
}

TEST(IPText, IPv6InTheRFC5952Form) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"0:0:0:0:0:0:7f00:1", "::7f00:1"},  // glibc prints ::127.0.0.1
      {"::ffff:127.0.0.1", "::ffff:7f00:1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a lone zero group stays
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longer run wins
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first on a tie
      {"fe80::0abc:00de", "fe80::abc:de"},               // no leading zeros
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
      {"1:0:0:0:0:0:0:0", "1::"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The temporary array lives until the full expression ends, so the span into it stays valid
    // during the call.
    EXPECT_EQ(FormatIPv6(v6(c.in)), c.want);
  }
}

TEST(IPText, IPv4DottedQuad) {
  std::array<std::uint8_t, 4> a{192, 0, 2, 255};
  EXPECT_EQ(FormatIPv4(a), "192.0.2.255");
  std::array<std::uint8_t, 4> z{};
  EXPECT_EQ(FormatIPv4(z), "0.0.0.0");
}

}  // namespace
}  // namespace voxharbor::base
