/*
 * Runs tables of inputs with their expected results through the address functions, so that the
 * accepted spellings, the canonical output and the refusal texts are all fixed in one place.
 * NormalizeAddress yields either an address with its bare host or an error, and the tests check
 * both sides. ParseIP and FormatIP are tested as a pair: text is parsed first and the result
 * printed back. IsLoopback is tested on raw text, with and without ports and brackets. The tests
 * share no state, so rows can be added or moved freely.
 */
#include "client/signal/address.h"

#include <gtest/gtest.h>

namespace voxharbor::signal {
namespace {

// One row describes one outcome: an accepted input fills address and host, a refused one fills
// only reason. The loop decides by address alone, so a row that leaves address empty is checked as
// a refusal whatever its host says.
struct NormCase {
  std::string in;
  std::string address;  // empty: refused
  // The host has no port and no brackets: "[::1]:5000" gives host "::1", while address keeps
  // "[::1]:5000".
  std::string host;
  std::string reason;  // expected reason of a refusal
};

TEST(NormalizeAddress, Table) {
  const NormCase cases[] = {
      {"  WSS://Host1/ ", "host1:9987", "host1", ""},
      {"host1", "host1:9987", "host1", ""},
      {"https://host1:443", "host1:443", "host1", ""},
      {"HTTPS://HOST1", "host1:9987", "host1", ""},
      {"host1:443", "host1:443", "host1", ""},
      {"host1:+80", "host1:80", "host1", ""},
      {"host1:0080", "host1:80", "host1", ""},
      {"host1:65535", "host1:65535", "host1", ""},
      {"host1:0", "", "", "invalid port"},
      {"host1:65536", "", "", "invalid port"},
      {"host1:", "", "", "invalid port"},
      {"host1:http", "", "", "invalid port"},
      {"host1:-80", "", "", "invalid port"},
      {"host1:99999999999999999999", "", "", "invalid port"},
      {"ws://host1", "", "", "unsupported scheme"},
      {"https://wss://host1", "", "", "unsupported scheme"},
      {"wss://https://host1", "", "", "unsupported scheme"},
      {"host1/ws", "", "", "paths, queries and credentials are not allowed"},
      {"user@host1", "", "", "paths, queries and credentials are not allowed"},
      {"host1?x", "", "", "paths, queries and credentials are not allowed"},
      {"host1#x", "", "", "paths, queries and credentials are not allowed"},
      {"host1\\x", "", "", "paths, queries and credentials are not allowed"},
      {"host 1", "", "", "paths, queries and credentials are not allowed"},
      {"host\t1", "", "", "paths, queries and credentials are not allowed"},
      {"host1/", "host1:9987", "host1", ""},
      {"host1//", "", "", "paths, queries and credentials are not allowed"},
      {"", "", "", "empty"},
      {"   ", "", "", "empty"},
      {"wss://", "", "", "empty host"},
      {"wss:///", "", "", "empty host"},
      {"[::1]", "[::1]:9987", "::1", ""},
      {"[::1]:5000", "[::1]:5000", "::1", ""},
      {"::1", "[::1]:9987", "::1", ""},
      {"[::1]x", "", "", "garbage after ]"},
      {"[::1", "", "", "missing ]"},
      {"[127.0.0.1]:80", "", "", "invalid IPv6 literal"},
      {"[host1]:80", "", "", "invalid IPv6 literal"},
      {"[::ffff:127.0.0.1]", "127.0.0.1:9987", "127.0.0.1", ""},
      {"::ffff:7f00:1", "127.0.0.1:9987", "127.0.0.1", ""},
      {"[2001:DB8:0:0:0:0:0:1]:1", "[2001:db8::1]:1", "2001:db8::1", ""},
      {"[::7f00:1]", "[::7f00:1]:9987", "::7f00:1", ""},
      {"::127.0.0.1", "[::7f00:1]:9987", "::7f00:1", ""},
      {"fe80::1%eth0", "", "", "invalid IPv6 literal"},
      {"1:2", "1:2", "1", ""},
      {"1:2:3", "", "", "invalid IPv6 literal"},
      {"Host1.", "host1:9987", "host1", ""},
      {"-bad", "", "", "invalid host name"},
      {"bad-", "", "", "invalid host name"},
      {"a..b", "", "", "invalid host name"},
      {"my_host", "my_host:9987", "my_host", ""},
      {"1.2.3", "1.2.3:9987", "1.2.3", ""},
      {"127.000.0.1", "127.000.0.1:9987", "127.000.0.1", ""},
      {"192.168.1.1:80", "192.168.1.1:80", "192.168.1.1", ""},
      {"h\xc3\xa9llo", "", "", "invalid host name"},
      {":80", "", "", "invalid host name"},
      {std::string(64, 'a') + ".x", "", "", "invalid host name"},
      {std::string(63, 'a') + ".x", std::string(63, 'a') + ".x:9987", std::string(63, 'a') + ".x", ""},
      {"host1]:80", "", "", "address host1]:80: unexpected ']' in address"},
      {"ho[st1:80", "", "", "address ho[st1:80: unexpected '[' in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = NormalizeAddress(c.in);
    if (c.address.empty()) {
      // An assertion rather than an expectation, because the error is read below; a wrongly
      // accepted input therefore ends the test and skips the remaining rows.
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(base::Is(r.error(), ErrInvalidAddress));
      std::string msg = r.error().Message();
      // Compares the tail of the message, the 2 extra characters being the ": " before the reason.
      // For "empty" that is the last 7 characters, ": empty".
      EXPECT_EQ(msg.substr(msg.size() - c.reason.size() - 2), ": " + c.reason);
      // With start position 0, rfind can match only at the very beginning, so this is a prefix
      // test.
      EXPECT_EQ(msg.rfind("invalid server address \"", 0), 0u) << msg;
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(r->address, c.address);
      EXPECT_EQ(r->host, c.host);
    }
  }
}

TEST(NormalizeAddress, RefusalQuotesTheInputAsTyped) {
  // The leading blank and the final newline would be trimmed for parsing, but they must still show
  // up in the message. The quote and the newline appear there in escaped form, so the text stays
  // on one line.
  auto r = NormalizeAddress(" ws://a\"b\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "invalid server address \" ws://a\\\"b\\n\": unsupported scheme");
}

// An address that was normalized once can be stored and passed in again without changing. The
// inputs cover a dropped scheme, a compressed IPv6 address that gains brackets, a mapped IPv4
// address and an explicit port.
TEST(NormalizeAddress, CanonicalFormIsAFixedPoint) {
  for (const char* in : {"WSS://Host1/", "[2001:db8:0:0:1:0:0:1]", "::ffff:10.0.0.1", "h.example:1"}) {
    auto first = NormalizeAddress(in);
    ASSERT_TRUE(first.ok()) << in;
    // The second pass sees a port already in place, for example "host1:9987" from the first input,
    // and must keep it instead of adding another.
    auto second = NormalizeAddress(first->address);
    ASSERT_TRUE(second.ok()) << first->address;
    EXPECT_EQ(second->address, first->address);
  }
}

TEST(FormatIP, RFC5952) {
  // The output is lower case, without leading zeros, and shortens one run of zero groups. A dotted
  // tail is accepted on input, yet only ::ffff: addresses are printed in dotted form.
  const std::pair<const char*, const char*> cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"::7f00:1", "::7f00:1"},
      {"::127.0.0.1", "::7f00:1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // first of two equal runs
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},        // the longer run
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"2001:DB8::00AB", "2001:db8::ab"},
      {"1::", "1::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"fe80::", "fe80::"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"::ffff:1.2.3.4", "1.2.3.4"},
      {"10.0.0.255", "10.0.0.255"},
  };
  for (const auto& [in, want] : cases) {
    auto ip = ParseIP(in);
    // Stops before the dereference below when the text did not parse.
    ASSERT_TRUE(ip) << in;
    EXPECT_EQ(FormatIP(*ip), want) << in;
  }
  // ParseIP takes a bare literal: brackets, zones such as "%1", leading zeros and a wrong number
  // of parts are all refused. Code that handles bracketed hosts has to strip the brackets before
  // calling it.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "::g", "[::1]", "fe80::1%1"}) {
    EXPECT_FALSE(ParseIP(bad)) << bad;
  }
}

TEST(IsLoopback, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost:9987", true}, {"LOCALHOST", true},     {"127.0.0.2:1", true},
      {"127.0.0.1", true},      {"[::1]:9987", true},    {"::1", true},
      {"[::1]", true},          {"::ffff:127.0.0.1", true}, {"[::ffff:127.1.2.3]:5", true},
      {"host1", false},         {"host1:9987", false},   {"128.0.0.1", false},
      {"::2", false},           {"", false},             {"localhost.example", false},
      {"10.0.0.1:80", false},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(IsLoopback(in), want) << in;
}

}  // namespace
}  // namespace voxharbor::signal
