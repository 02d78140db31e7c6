/*
 * Checks the quoting, the printable test and the duration text against fixed expectations. The two
 * tables run in loops that use non-fatal checks under a trace of the input, so one failing row
 * names itself and the remaining rows still run. The Unicode rows rest on GLib's character
 * categories as well as on the code under test.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace voxharbor::base {
namespace {

using namespace std::chrono_literals;

// Expected texts are mostly raw strings, so a backslash there is one the output must contain. The
// NUL row gives its length explicitly, because a view made from the bare literal would end at the
// NUL and be empty. "abc\xff" is split from "def" because a hex escape would otherwise take in d,
// e and f as further digits.
TEST(QuoteTest, Table) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"hello", R"("hello")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\a\b\f\r\n\t\v", R"("\a\b\f\r\n\t\v")"},
      {std::string_view("\x00", 1), R"("\x00")"},
      {"\x04\x1f", R"("\x04\x1f")"},
      {"\x7f", R"("\x7f")"},
      // Invalid UTF-8: each stray byte on its own.
      {"abc\xff" "def", R"("abc\xffdef")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},        // encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},                // overlong '/'
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      // Printable Unicode stays as it is.
      {"\u263a", "\"\u263a\""},
      {"Gr\u00fc\u00dfe", "\"Gr\u00fc\u00dfe\""},
      {"e\u0301", "\"e\u0301\""},           // combining mark
      {"\U0001F600", "\"\U0001F600\""},     // emoji (symbol)
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is a symbol
      // Unprintable: spaces other than ASCII blank, format, private use,
      // separators, C1 controls, unassigned.
      {"!\u00a0!\u2000!\u3000!", R"("!\u00a0!\u2000!\u3000!")"},
      {"a\u200bb", R"("a\u200bb")"},
      {"\u202e", R"("\u202e")"},
      {"\u2028", R"("\u2028")"},
      {"\u0085", R"("\u0085")"},
      {"\ue000", R"("\ue000")"},
      {"\U0010ffff", R"("\U0010ffff")"},
      {"\U000e0001", R"("\U000e0001")"},  // language tag, format
  };
  for (const Case& c : cases) {
    // PrintToString shows unprintable bytes as escapes, so a failing row stays readable.
    SCOPED_TRACE(testing::Message() << "input bytes " << testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(QuoteTest, AppendKeepsPrefix) {
  std::string out = "x=";
  AppendQuoted(out, "a b");
  EXPECT_EQ(out, R"(x="a b")");
}

TEST(IsPrintTest, Categories) {
  EXPECT_TRUE(IsPrint(' '));
  EXPECT_TRUE(IsPrint('~'));
  EXPECT_TRUE(IsPrint(0x00E9));   // letter
  EXPECT_TRUE(IsPrint(0x0301));   // mark
  EXPECT_TRUE(IsPrint(0x0663));   // Arabic-Indic digit three
  EXPECT_TRUE(IsPrint(0x20AC));   // euro sign
  EXPECT_FALSE(IsPrint(0x00A0));  // no-break space
  EXPECT_FALSE(IsPrint(0x00AD));  // soft hyphen (format)
  EXPECT_FALSE(IsPrint(0x7F));
  // A C1 control lies above the explicit range checks in IsPrint, so its category has to refuse
  // it.
  EXPECT_FALSE(IsPrint(0x9F));
  EXPECT_FALSE(IsPrint(0xD800));  // surrogate
  // The first value past the end of the Unicode range.
  EXPECT_FALSE(IsPrint(0x110000));
}

// Rows sit on both sides of the unit changes, such as 999ns and 1100ns. "8m0.000000001s" shows
// that only trailing zeros go, not those after the point. The last row's magnitude is one more
// than an int64 can hold, so it fails if the value is negated as signed.
TEST(FormatDurationTest, Table) {
  struct Case {
    std::chrono::nanoseconds in;
    std::string_view want;
  };
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1100ns, "1.1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {2200us, "2.2ms"},
      {250ms, "250ms"},
      {1ms + 1ns, "1.000001ms"},
      {1500ms, "1.5s"},
      {3300ms, "3.3s"},
      {60s, "1m0s"},
      {4min + 5s, "4m5s"},
      {4min + 5001ms, "4m5.001s"},
      {1h, "1h0m0s"},
      {1h + 2min + 3500ms, "1h2m3.5s"},
      {5h + 6min + 7001ms, "5h6m7.001s"},
      {8min + 1ns, "8m0.000000001s"},
      {-1ns, "-1ns"},
      {-1500ms, "-1.5s"},
      {-60s, "-1m0s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()),
       "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()),
       "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.count());
    EXPECT_EQ(FormatDuration(c.in), c.want);
  }
}

// Coarser durations convert to nanoseconds implicitly and without loss, so callers need no cast.
TEST(FormatDurationTest, AcceptsCoarserDurations) {
  EXPECT_EQ(FormatDuration(std::chrono::seconds(90)), "1m30s");
  EXPECT_EQ(FormatDuration(std::chrono::milliseconds(5)), "5ms");
}

}  // namespace
}  // namespace voxharbor::base
