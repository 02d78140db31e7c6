/*
 * Checks the Base64 and hex codecs against fixed texts, by round trips and by the exact error each
 * malformed input gives. Most tests walk a table of cases, with SCOPED_TRACE naming the case that
 * failed. A Result is tested with ok() before its value or error is read, and As finds the
 * concrete error type so that the offset can be compared as a number as well as through the
 * message.
 */
#include "base/codec.h"

#include <gtest/gtest.h>

namespace voxharbor::base {
namespace {

// Copies the decoded bytes into a string, so that they compare with a literal and a failure prints
// as text.
std::string str(const Bytes& b) { return std::string(AsText(b)); }

TEST(Base64Test, EncodeVectors) {
  struct Case {
    std::string_view in, std, url;
  };
  // The lengths cover the three possible remainders modulo 3, which decide the padding. The bytes
  // fb ff bf split into the six-bit values 62, 63, 62, 63, the two places where the alphabets
  // differ. The NUL row needs its explicit length, since a view made from the bare literal would
  // end before it.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {"hw:0,0", "aHc6MCww", "aHc6MCww"},
      {std::string_view("\x00", 1), "AA==", "AA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(Base64Encode(c.in), c.std);
    EXPECT_EQ(Base64URLEncode(c.in), c.url);
    EXPECT_EQ(Base64EncodedLen(c.in.size()), c.std.size());
    EXPECT_EQ(Base64URLEncodedLen(c.in.size()), c.url.size());
    auto s = Base64Decode(c.std);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    EXPECT_EQ(str(*s), c.in);
    auto u = Base64URLDecode(c.url);
    ASSERT_TRUE(u.ok()) << u.error().Message();
    EXPECT_EQ(str(*u), c.in);
  }
}

// 32 bytes make (32 + 2) / 3 * 4 = 44 characters and 64 make 88, padding included. Without
// padding, 16 bytes make 5 full groups, or 20 characters, plus 2 for the byte left over.
TEST(Base64Test, SeedSizes) {
  Bytes seed(32, 0xAB), sig(64, 0x01);
  EXPECT_EQ(Base64Encode(seed).size(), 44u);
  EXPECT_EQ(Base64Encode(sig).size(), 88u);
  Bytes uid(16, 0x7F);
  EXPECT_EQ(Base64URLEncode(uid).size(), 22u);
}

TEST(Base64Test, RoundTripAllLengths) {
  Bytes data;
  for (int n = 0; n < 70; ++n) {
    SCOPED_TRACE(n);
    auto s = Base64Decode(Base64Encode(data));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, data);
    auto u = Base64URLDecode(Base64URLEncode(data));
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(*u, data);
    // Growing the data last means pass n works on n bytes, beginning with none. The cast keeps the
    // low eight bits, so n = 7 appends 270 - 256 = 14.
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

TEST(Base64Test, SkipsLineBreaks) {
  auto r = Base64Decode("Zm9v\r\nYmFy\n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(str(*r), "foobar");
  // The line break sits between the two padding characters, where the decoder skips newlines in a
  // separate step from the one for ordinary characters.
  r = Base64Decode("Zg=\n=");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(str(*r), "f");
  auto u = Base64URLDecode("Zm9v\nYg");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(str(*u), "foob");
}

// The offset depends on how the text fails. "Zm9vZg" ends in a short quantum and reports that
// quantum's start, 4. "Zg=x" lacks its second '=' and reports the first one, at 2. "Zg=" runs out
// while looking for it and reports the text's length, 3. Data after complete padding is reported
// where that data begins.
TEST(Base64Test, StdRejects) {
  struct Case {
    std::string_view in;
    std::size_t offset;
  };
  const Case cases[] = {
      // Offsets as Go's encoding/base64 reports them: a short final
      // quantum at its start, unused bits just before the padding.
      {"Zg", 0},          // padding missing
      {"Zm9vZg", 4},
      {"Zg=", 3},         // padding incomplete
      {"Zg=x", 2},
      {"Zm8", 0},
      {"Z", 0},           // one character holds no byte
      {"Zm9vY", 4},
      {"=", 0},
      {"====", 0},
      {"Z===", 1},
      {"Zg==Zg==", 4},    // data after the padding
      {"Zm8==", 4},       // too much padding
      {"Zh==Zg==", 4},    // unused bits set, then data after the padding
      {"Zm9v YmFy", 4},   // blank
      {"Zm9v\tYmFy", 4},
      {"Zm9v-_", 4},      // URL alphabet
      {"Zm9v\x80", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    auto r = Base64Decode(c.in);
    ASSERT_FALSE(r.ok());
    const auto* e = As<CorruptInputError>(r.error());
    ASSERT_NE(e, nullptr) << r.error().Message();
    EXPECT_EQ(e->offset(), c.offset);
    EXPECT_EQ(r.error().Message(), "illegal base64 data at input byte " + std::to_string(c.offset));
  }
}

// The unused low bits of the last character are ignored, as by the classic
// decoder: a text another tool wrote that way reads as the canonical one,
// and writing gives the canonical text back.
TEST(Base64Test, UnusedBitsAreIgnored) {
  // In "Zh==", Z is 25 (011001) and h is 33 (100001). The first eight bits give 01100110, which is
  // "f", and the last four, 0001, are dropped; the encoder writes zeros there, hence "Zg==".
  struct Case {
    std::string_view in;
    std::string_view want;
    std::string_view canonical;
    bool url;
  };
  const Case cases[] = {
      {"Zh==", "f", "Zg==", false},   {"Zv==", "f", "Zg==", false},
      {"Zm9=", "fo", "Zm8=", false},  {"Zm9vYmF=", "fooba", "Zm9vYmE=", false},
      {"Zh", "f", "Zg", true},        {"Zm9", "fo", "Zm8", true},
      {"Zm9v_-", "foo\xff", "Zm9v_w", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    auto r = c.url ? Base64URLDecode(c.in) : Base64Decode(c.in);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(str(*r), c.want);
    EXPECT_EQ(c.url ? Base64URLEncode(*r) : Base64Encode(*r), c.canonical);
  }
}

TEST(Base64Test, URLRejectOffsets) {
  struct Case {
    std::string_view in;
    std::size_t offset;
  };
  // Without padding '=' is a foreign character, so "Zg==" fails at the first one, offset 2. A lone
  // last character carries six bits, too few for a byte, and is reported at its own position.
  const Case cases[] = {{"Zg==", 2}, {"Z", 0}, {"Zm9vY", 4}, {"Zm9v!", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    auto r = Base64URLDecode(c.in);
    ASSERT_FALSE(r.ok());
    const auto* e = As<CorruptInputError>(r.error());
    ASSERT_NE(e, nullptr) << r.error().Message();
    EXPECT_EQ(e->offset(), c.offset);
  }
}

TEST(Base64Test, URLRejects) {
  for (std::string_view in : {"Zg==", "Zg=", "Z", "Zm9vY", "+/+/", "Zm9v Yg", "Zm9v!"}) {
    SCOPED_TRACE(in);
    auto r = Base64URLDecode(in);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(As<CorruptInputError>(r.error()), nullptr);
  }
}

TEST(HexTest, Encode) {
  EXPECT_EQ(HexEncode(std::string_view("")), "");
  // The explicit length 4 keeps the leading zero byte, at which a view of the bare literal would
  // stop.
  EXPECT_EQ(HexEncode(std::string_view("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(HexEncode(Bytes{0xDE, 0xAD, 0xBE, 0xEF}), "deadbeef");
}

TEST(HexTest, Decode) {
  auto r = HexDecode("deadBEEF");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  r = HexDecode("");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
}

// HexDecode checks whole pairs first and then a left-over last character. In "abc" the left-over c
// is a valid digit, so the odd length is the error; in "abz" the z is reported instead. The
// control character 01 is not printable, so its message ends after the code point with no quoted
// character.
TEST(HexTest, DecodeErrors) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"abc", "encoding/hex: odd length hex string"},
      {"zz", "encoding/hex: invalid byte: U+007A 'z'"},
      {"0g", "encoding/hex: invalid byte: U+0067 'g'"},
      {"abz", "encoding/hex: invalid byte: U+007A 'z'"},  // bad digit before odd length
      {"ab\x01", "encoding/hex: invalid byte: U+0001"},
      {"a:", "encoding/hex: invalid byte: U+003A ':'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    auto r = HexDecode(c.in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // The odd length is a shared error value, matched with Is, while a bad digit has a type of its
  // own that carries the byte and is found with As.
  EXPECT_TRUE(Is(HexDecode("abc").error(), kErrOddLengthHex));
  EXPECT_NE(As<InvalidHexByteError>(HexDecode("zz").error()), nullptr);
}

}  // namespace
}  // namespace voxharbor::base
