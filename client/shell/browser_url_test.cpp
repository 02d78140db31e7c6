/*
 * Runs BrowserURL over two tables, one of links with their expected rewritten form and one of
 * links that must fail, and then checks the length limit from both sides.
 */
#include "client/shell/browser_url.h"

#include <gtest/gtest.h>

#include "client/shell/ui_error.h"

namespace voxharbor::shell {
namespace {

TEST(BrowserURL, Accepts) {
  struct Row {
    std::string in, want;
  };
  // The third row shows that only the scheme is lowered: the capitals in the host and path
  // survive.
  const Row rows[] = {
      {"https://example.org", "https://example.org"},
      {"  http://example.org/a?b=c#d \n", "http://example.org/a?b=c#d"},
      {"HTTPS://Example.org/Path", "https://Example.org/Path"},
      {"https://user@example.org:8443/x", "https://user@example.org:8443/x"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
  };
  for (const Row& r : rows) {
    auto got = BrowserURL(r.in);
    ASSERT_TRUE(got.ok()) << r.in;
    EXPECT_EQ(*got, r.want);
  }
}

TEST(BrowserURL, Refuses) {
  // The last row is 20 + 8192 = 8212 bytes, so it fails on length alone.
  const std::string rows[] = {
      "",
      "   ",
      "mailto:ann@example.org",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "voxharbor://app/",
      "http:example.org",   // opaque
      "http://",             // no host
      "http://:8080/",       // only a port
      "http://exa mple.org/",
      "http://exa\\mple.org/",
      "http://example.org/\x01",
      "example.org",
      "https://example.org/" + std::string(8192, 'a'),
  };
  for (const std::string& in : rows) {
    auto got = BrowserURL(in);
    ASSERT_FALSE(got.ok()) << in;
    EXPECT_EQ(got.error(), kErrLinksOnly);
  }
  EXPECT_TRUE(BrowserURL("https://e.org/" + std::string(8192 - 14, 'a')).ok());  // 8192 bytes
}

}  // namespace
}  // namespace voxharbor::shell
