/*
 * Runs a table of URLs through the parser, each with the parts expected or nullopt for a refusal.
 * The accepted rows cover both default ports, explicit ports, lower-casing and brackets.
 */
#include "client/rtc/transport/ice_server_url.h"

#include <gtest/gtest.h>

namespace voxharbor::rtc {
namespace {

TEST(ParseServerURL, Table) {
  struct Case {
    const char* url;
    std::optional<ServerURL> want;
  } cases[] = {
      {"stun:stun.example", ServerURL{"stun", "stun.example", 3478, ""}},
      {"STUNS:stun.example", ServerURL{"stuns", "stun.example", 5349, ""}},
      {"turn:198.51.100.2:3479?transport=tcp", ServerURL{"turn", "198.51.100.2", 3479, "tcp"}},
      {"turns:[2001:db8::1]:5350", ServerURL{"turns", "2001:db8::1", 5350, ""}},
      {"turn:[2001:db8::1]?transport=udp", ServerURL{"turn", "2001:db8::1", 3478, "udp"}},
      // An unbracketed IPv6 address is no host and port.
      {"stun:2001:db8::1", std::nullopt},
      {"turn:2001:db8::1:3478", std::nullopt},
      {"turn:2fe80::1%eth0]:3478", std::nullopt},
      {"turn:a]b:1", std::nullopt},
      {"turn:a[b", std::nullopt},
      {"stun:[2001:db8::1]x", std::nullopt},
      {"stun:[2001:db8::1", std::nullopt},
      {"stun:host:0", std::nullopt},
      {"stun:host:65536", std::nullopt},
      {"stun:host:", ServerURL{"stun", "host", 3478, ""}},
      {"stun:host?transport=sctp", std::nullopt},
      {"stun:", std::nullopt},
      {"stun", std::nullopt},
  };
  for (const auto& c : cases) {
    // The rows share one expectation, so the trace names the URL that failed.
    SCOPED_TRACE(c.url);
    // Comparing optionals checks first that both hold a value or neither does, then each field
    // through the defaulted operator==.
    EXPECT_EQ(ParseServerURL(c.url), c.want);
  }
}

}  // namespace
}  // namespace voxharbor::rtc
