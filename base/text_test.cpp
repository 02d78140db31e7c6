#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxharbor::base {
namespace {

TEST(DecodeRuneTest, Table) {
  struct Case {
    // A plain literal converts to a view that stops at its first NUL, which is why the row for
    // U+0000 passes its length.
    std::string_view in;
    char32_t rune;
    std::size_t size;
  };
  // The valid rows sit on the edges of the length classes: 0x7F and 0x80, 0x7FF and 0x800, 0x10000
  // and 0x10FFFF. As an example of the arithmetic, e2 82 ac gives 0x2000 + 0x80 + 0x2C = 0x20AC.
  const Case cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {std::string_view("\x00", 1), 0, 1},
      {"\x7f", 0x7F, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xdf\xbf", 0x7FF, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xef\xbf\xbd", kRuneError, 3},  // a real U+FFFD
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      // Invalid: always one byte.
      {"\x80", kRuneError, 1},
      {"\xbf", kRuneError, 1},
      {"\xc0\x80", kRuneError, 1},          // overlong NUL
      {"\xc1\xbf", kRuneError, 1},          // overlong
      {"\xe0\x9f\xbf", kRuneError, 1},      // overlong
      {"\xed\xa0\x80", kRuneError, 1},      // surrogate D800
      {"\xed\xbf\xbf", kRuneError, 1},      // surrogate DFFF
      {"\xf0\x8f\xbf\xbf", kRuneError, 1},  // overlong
      {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xf5\x80\x80\x80", kRuneError, 1},
      {"\xff", kRuneError, 1},
      {"\xe2\x82", kRuneError, 1},          // truncated
      {"\xe2\x82x", kRuneError, 1},
      {"\xf0\x90\x80", kRuneError, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    DecodedRune d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune);
    // The size matters as much as the rune: kRuneError comes with 0 for empty input, 1 for a bad
    // byte and 3 for an encoded U+FFFD.
    EXPECT_EQ(d.size, c.size);
  }
}

TEST(RunesTest, IteratesWithOffsetsAndOneErrorPerBadByte) {
  // After the euro sign at offsets 1 to 3, e2 82 lacks its third byte. The 'z' fails the
  // continuation check, so e2 is an error at 4, the stray 82 is another at 5, and 'z' is still
  // read at 6.
  const std::string s = "a\xe2\x82\xac\xe2\x82z\xf0\x9f\x98\x80";
  std::vector<RuneAt> got;
  for (RuneAt c : Runes(s)) got.push_back(c);
  // Must be fatal, since the loop below indexes want by the size of got.
  ASSERT_EQ(got.size(), 6u);
  const RuneAt want[] = {{0, 'a', 1},        {1, 0x20AC, 3}, {4, kRuneError, 1},
                         {5, kRuneError, 1}, {6, 'z', 1},    {7, 0x1F600, 4}};
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].offset, want[i].offset);
    EXPECT_EQ(got[i].rune, want[i].rune);
    EXPECT_EQ(got[i].size, want[i].size);
  }
  EXPECT_EQ(RuneCount(s), 6u);
  int n = 0;
  for (RuneAt c : Runes("")) {
    (void)c;
    ++n;
  }
  EXPECT_EQ(n, 0);
}

TEST(ValidUTF8Test, Table) {
  EXPECT_TRUE(ValidUTF8(""));
  EXPECT_TRUE(ValidUTF8("plain"));
  // An encoded U+FFFD is valid text; ValidUTF8 tells it from a decoding error by its size of 3.
  EXPECT_TRUE(ValidUTF8("\xef\xbf\xbd"));
  EXPECT_TRUE(ValidUTF8("\u00e4\U0001F600"));
  EXPECT_FALSE(ValidUTF8("a\xff"));
  EXPECT_FALSE(ValidUTF8("\xed\xa0\x80"));
  EXPECT_FALSE(ValidUTF8("\xe2\x82"));
}

TEST(AppendRuneTest, EncodesAndReplacesInvalid) {
  std::string out;
  // A character literal cannot name a surrogate or a value above U+10FFFF, hence the casts. Each
  // of the two is written as its own U+FFFD.
  for (char32_t r : {U'A', U'\u00e4', U'\u20ac', U'\U0001F600', char32_t(0xD800), char32_t(0x110000)}) {
    AppendRune(out, r);
  }
  EXPECT_EQ(out, "A\u00e4\u20ac\U0001F600\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(ToValidUTF8Test, RunsBecomeOneReplacement) {
  EXPECT_EQ(ToValidUTF8("ok"), "ok");
  // The literal is split because 'b' is a hex digit and would otherwise be taken into the \xfe
  // escape.
  EXPECT_EQ(ToValidUTF8("a\xff\xfe" "b"), "a\xef\xbf\xbd" "b");
  // The valid 'b' ends the first bad run, so the second one gets a replacement of its own.
  EXPECT_EQ(ToValidUTF8("a\xff" "b\xc0", "?"), "a?b?");
  EXPECT_EQ(ToValidUTF8("\xe2\x82\xac\xe2\x82", ""), "\xe2\x82\xac");
}

TEST(ScrubUTF8Test, EachBadByteBecomesOneReplacement) {
  EXPECT_EQ(ScrubUTF8("ok \u00e4"), "ok \u00e4");
  EXPECT_EQ(ScrubUTF8("a\xff\xfe" "b"), "a\xef\xbf\xbd\xef\xbf\xbd" "b");
  // A truncated sequence is two errors here, the lead byte and then the stray continuation byte,
  // where ToValidUTF8 would write one replacement.
  EXPECT_EQ(ScrubUTF8("\xe2\x82"), "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(TruncRunesTest, Table) {
  struct Case {
    std::string_view in;
    std::size_t n;
    std::string_view want;
  };
  // The count is compared before each decode, so n = 0 returns an empty prefix at once, while a
  // text of exactly n characters runs off the loop and is returned whole.
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"abc", 0, ""},
      {"\u00e4\u00f6\u00fc\u00df", 2, "\u00e4\u00f6"},
      {"  x  ", 4, "  x "},  // no trimming
      {"a\xff\xfe" "b", 2, "a\xff"},  // bytes kept, one character each
      {"\U0001F600\U0001F600", 1, "\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)) + " n=" + std::to_string(c.n));
    EXPECT_EQ(TruncRunes(c.in, c.n), c.want);
  }
}

TEST(TruncBytesTest, CutsOnCharacterStart) {
  struct Case {
    std::string_view in;
    std::size_t n;
    std::string_view want;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abc", 5, "abc"},
      {"abcd", 3, "abc"},
      {"abc", 0, ""},
      {"a\u20ac", 1, "a"},
      {"a\u20ac", 2, "a"},  // byte 2 is a continuation byte: back to 1
      {"a\u20ac", 3, "a"},
      {"a\u20ac", 4, "a\u20ac"},
      {"\u20ac\u20ac", 3, "\u20ac"},
      {"\x80\x80\x80", 2, ""},  // only continuation bytes: back to 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)) + " n=" + std::to_string(c.n));
    EXPECT_EQ(TruncBytes(c.in, c.n), c.want);
  }
}

TEST(IsSpaceTest, UnicodeWhiteSpace) {
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680',
                     U'\u2000', U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    SCOPED_TRACE(static_cast<unsigned>(r));
    EXPECT_TRUE(IsSpace(r));
  }
  // Near misses: U+200B directly follows the range U+2000 to U+200A. kRuneError has to be refused
  // too, or TrimSpace would eat invalid bytes.
  for (char32_t r : {U'a', U'\0', U'\u200b', U'\u180e', U'\ufeff', U'\u001c', kRuneError}) {
    SCOPED_TRACE(static_cast<unsigned>(r));
    EXPECT_FALSE(IsSpace(r));
  }
}

TEST(TrimSpaceTest, Table) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // The trailing side is read backwards. In "x \xe2\x80" the two last bytes do not decode as one
  // character of size 2, so the last byte is judged alone, reads as kRuneError and stops the
  // trimming before the blank.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t a b \r\n", "a b"},
      {"\u3000\u00a0x\u2003\u205f", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {" \xff ", "\xff"},                    // invalid bytes are not trimmed
      {"x \xe2\x80", "x \xe2\x80"},          // truncated sequence at the end stays
      {"\xe3\x80\x80", ""},                  // U+3000 alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
}

TEST(IsControlTest, C0AndC1) {
  EXPECT_TRUE(IsControl(0));
  EXPECT_TRUE(IsControl('\t'));
  EXPECT_TRUE(IsControl(0x1F));
  EXPECT_TRUE(IsControl(0x7F));
  EXPECT_TRUE(IsControl(0x9F));
  EXPECT_FALSE(IsControl(' '));
  EXPECT_FALSE(IsControl(0xA0));
  // A direction mark is no control character; CleanText removes it through its own list.
  EXPECT_FALSE(IsControl(0x200E));
}

TEST(IsInvisibleFormatTest, FormatCharactersAndSeparators) {
  // U+2028 and U+2029 are separators, not category Cf, and pass through an explicit check.
  for (char32_t r : {U'\u00ad', U'\u0600', U'\u061c', U'\u200b', U'\u200c', U'\u200d', U'\u200e',
                     U'\u200f', U'\u202a', U'\u202e', U'\u2060', U'\u2066', U'\u2069', U'\ufeff',
                     U'\U000e0001', U'\u2028', U'\u2029'}) {
    SCOPED_TRACE(static_cast<unsigned>(r));
    EXPECT_TRUE(IsInvisibleFormat(r));
  }
  // The last two values are not valid runes and are refused before GLib is asked for their
  // category.
  for (char32_t r : {U'a', U' ', U'\t', U'\u00a0', U'\u0301', kRuneError, U'\ue000',
                     char32_t(0xD800), char32_t(0x110000)}) {
    SCOPED_TRACE(static_cast<unsigned>(r));
    EXPECT_FALSE(IsInvisibleFormat(r));
  }
}

TEST(CleanTextTest, Table) {
  struct Case {
    std::string_view in;
    std::size_t n;
    std::string_view want;
  };
  // These strings need names because the rows hold only views; a temporary would be gone before
  // the loop reads it.
  const std::string forty(40, 'x');
  const std::string fortyBlanks = forty + "   ";
  const std::string thirtyOneThenBlank = std::string(31, 'y') + " z";
  // Removal comes first, then trimming, then the cut and a second trim. With 31 'y', a blank and
  // 'z' there are 33 characters; the first 32 end in the blank, and trimming again leaves 31.
  const Case cases[] = {
      {"  a\tb  ", 10, "ab"},
      {fortyBlanks, 32, std::string_view(forty).substr(0, 32)},
      {thirtyOneThenBlank, 32, std::string_view(thirtyOneThenBlank).substr(0, 31)},  // trimmed again
      {"\x01\x1f\x7f\u0085\u009f", 10, ""},
      {" \r\n ", 32, ""},
      {"a\nb\rc", 10, "abc"},
      // Direction marks, embeddings, overrides, isolates, replacement char.
      {"\u061ca\u200eb\u200fc\u202ad\u202ee\u2066f\u2069g\ufffd", 20, "abcdefg"},
      // Invalid bytes go too.
      {"ni\xff" "ck\xe2\x82", 10, "nick"},
      // Other format characters and non-ASCII spaces inside stay.
      {"a\u200bb\u00a0c", 10, "a\u200bb\u00a0c"},
      // White space made visible at the edge only by removals is trimmed.
      {"\u202e  name  \u202c", 10, "name"},
      {"\u3000x\u3000", 10, "x"},
      {"\u00e4\u00f6\u00fc\u00df", 2, "\u00e4\u00f6"},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)) + " n=" + std::to_string(c.n));
    const std::string got = CleanText(c.in, c.n);
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(ValidUTF8(got));
  }
}

TEST(CaseTest, ASCIIOnly) {
  EXPECT_EQ(ToLowerASCII("HeLLo \u00c4"), "hello \u00c4");
  EXPECT_EQ(ToUpperASCII("con.txt \u00e4"), "CON.TXT \u00e4");
  // Unlike ToLower, which turns an invalid byte into U+FFFD, the ASCII form leaves it alone.
  EXPECT_EQ(ToLowerASCII("\xff" "A"), "\xff" "a");  // bytes kept
}

TEST(CaseTest, Unicode) {
  struct Case {
    std::string_view in;
    std::string_view lower;
    std::string_view upper;
  };
  // ToLower has a separate path for pure ASCII; the last two rows cover it up to its highest byte,
  // 0x7F, and the decoding path with ASCII letters on both sides of a wider one.
  const Case cases[] = {
      {"", "", ""},
      {"/Home/User/.Config", "/home/user/.config", "/HOME/USER/.CONFIG"},
      {"\u00c4\u00d6\u00dc", "\u00e4\u00f6\u00fc", "\u00c4\u00d6\u00dc"},
      {"\u0391\u03a9", "\u03b1\u03c9", "\u0391\u03a9"},  // Greek
      {"\u0130", "i", "\u0130"},                          // simple mapping: one character
      {"\u00df", "\u00df", "\u00df"},                     // no one-character upper form
      {"a\xff", "a\xef\xbf\xbd", "A\xef\xbf\xbd"},
      {"Room 12 ZZ\x7f", "room 12 zz\x7f", "ROOM 12 ZZ\x7f"},  // ASCII only
      {"Z\u00c4z", "z\u00e4z", "Z\u00c4Z"},                    // ASCII then not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(ToLower(c.in), c.lower);
    EXPECT_EQ(ToUpper(c.in), c.upper);
  }
}

TEST(EqualFoldTest, Table) {
  EXPECT_TRUE(EqualFold("Go", "GO"));
  EXPECT_TRUE(EqualFold("retryAfterMs", "RETRYAFTERMS"));
  EXPECT_TRUE(EqualFold("\u00e4", "\u00c4"));
  EXPECT_TRUE(EqualFold("\u017f", "S"));      // long s
  // The two sides take 1 and 3 bytes, so EqualFold has to advance its offsets separately.
  EXPECT_TRUE(EqualFold("k", "\u212a"));      // Kelvin sign
  EXPECT_TRUE(EqualFold("", ""));
  // The shared part matches, but only one text is used up, which makes the result false.
  EXPECT_FALSE(EqualFold("go", "goo"));
  EXPECT_FALSE(EqualFold("a", "b"));
  // The dotted capital I and the dotless small i have no simple case
  // folding: each equals only itself, so "ıd" is not the key "id".
  EXPECT_FALSE(EqualFold("\u0131d", "id"));
  // Upper-casing U+0131 gives 'I', so the pair would match if foldKey did not return this
  // character unchanged.
  EXPECT_FALSE(EqualFold("\u0131", "I"));
  EXPECT_FALSE(EqualFold("\u0130", "i"));
  EXPECT_FALSE(EqualFold("\u0130", "I"));
  EXPECT_TRUE(EqualFold("\u0130", "\u0130"));
  // Both reach U+03C3: the final sigma is upper-cased to U+03A3 first, and lower-casing then joins
  // them.
  EXPECT_TRUE(EqualFold("\u03c2", "\u03a3"));  // final sigma and capital sigma
  EXPECT_TRUE(EqualFold("\u1e9e", "\u00df"));  // capital and small sharp s
}

}  // namespace
}  // namespace voxharbor::base
