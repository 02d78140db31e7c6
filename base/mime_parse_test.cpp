/*
 * Runs the parsers and the formatter on tables of header values, then checks that they undo each
 * other. The valid rows compare parsed fields, the invalid rows compare the error by identity, and
 * the last tests format parsed or given parameters and parse the text again. In the table tests an
 * ASSERT on ok() comes before the result or its error is used, and SCOPED_TRACE names the input of
 * a failing row.
 */
#include "base/mime_parse.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/text.h"

namespace voxharbor::base {
namespace {

// Covers letter case, white space around ";" and "=", trailing semicolons, quoting and repeated
// names. Only type and names are lowered, so Charset=UTF-8 keeps its value in upper case.
TEST(MimeParse, MediaTypes) {
  struct {
    std::string_view in;
    std::string_view essence;
    MediaParams params;
  } rows[] = {
      {"text/plain", "text/plain", {}},
      {"Text/PLAIN; Charset=UTF-8", "text/plain", {{"charset", "UTF-8"}}},
      {"  image/png  ", "image/png", {}},
      {"text/plain;charset=utf-8", "text/plain", {{"charset", "utf-8"}}},
      {"text/plain ; charset = \"utf-8\" ", "text/plain", {{"charset", "utf-8"}}},
      {"text/plain; charset=utf-8;", "text/plain", {{"charset", "utf-8"}}},
      {"text/plain; charset=utf-8; ", "text/plain", {{"charset", "utf-8"}}},
      {"multipart/form-data; boundary=\"a;b=c\"", "multipart/form-data", {{"boundary", "a;b=c"}}},
      {"a/b; x=\"q\\\"uote\\\\d\"", "a/b", {{"x", "q\"uote\\d"}}},
      // A backslash before an ordinary character stays.
      {"a/b; x=\"C:\\dir\\f.txt\"", "a/b", {{"x", "C:\\dir\\f.txt"}}},
      {"a/b; x=\"\"", "a/b", {{"x", ""}}},
      {"a/b; x=1; y=2", "a/b", {{"x", "1"}, {"y", "2"}}},
      // The same parameter twice with the same value is accepted.
      {"a/b; x=1; X=1", "a/b", {{"x", "1"}}},
      {"application/vnd.api+json", "application/vnd.api+json", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.in));
    auto mt = ParseMediaType(row.in);
    ASSERT_TRUE(mt.ok()) << mt.error().Message();
    EXPECT_EQ(mt->Essence(), row.essence);
    // Compares the whole map, so an unexpected extra parameter fails too.
    EXPECT_EQ(mt->params, row.params);
  }
}

// The error tells how far parsing came: "text" ends before a slash, "text/" lacks the subtype, and
// "text/plain/x" has text left over. In "a=1;; b=2" the second ";" stands where a name must begin,
// which makes it an invalid parameter.
TEST(MimeParse, InvalidMediaTypes) {
  struct {
    std::string_view in;
    // A reference to the constant itself, so that Is compares with the very error object the
    // parser returns.
    const Error& want;
  } rows[] = {
      {"", kErrNoMediaType},
      {"   ", kErrNoMediaType},
      {"; charset=utf-8", kErrNoMediaType},
      {"/plain", kErrNoMediaType},
      {"text", kErrExpectedSlash},
      {"text plain", kErrExpectedSlash},
      {"text/", kErrExpectedSubtype},
      {"text/plain/x", kErrContentAfterType},
      {"text/pla in", kErrContentAfterType},
      {"t\xC3\xA9xt/plain", kErrExpectedSlash},
      {"text/plain; charset", kErrInvalidMediaParameter},
      {"text/plain; charset=", kErrInvalidMediaParameter},
      {"text/plain; =utf-8", kErrInvalidMediaParameter},
      {"text/plain; charset=\"utf-8", kErrInvalidMediaParameter},
      {"text/plain; x=\"a\nb\"", kErrInvalidMediaParameter},
      {"text/plain; charset=utf 8", kErrInvalidMediaParameter},
      {"text/plain; a=1;; b=2", kErrInvalidMediaParameter},
      {"text/plain; charset=a; charset=b", kErrDuplicateParameter},
      {"text/plain; charset=a; CHARSET=b", kErrDuplicateParameter},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.in));
    auto mt = ParseMediaType(row.in);
    ASSERT_FALSE(mt.ok());
    EXPECT_TRUE(Is(mt.error(), row.want)) << mt.error().Message();
  }
  // The comparisons above go by identity, so the text of a message is pinned separately here.
  EXPECT_EQ(kErrInvalidMediaParameter.Message(), "mime: invalid media parameter");
}

struct DispRow {
  std::string_view in;
  std::string_view type;
  // An empty string stands for no file name, since Filename() returns "" when the parameter is
  // absent.
  std::string_view filename;
};

// Every row must parse: a starred parameter that cannot be decoded costs only that name and never
// makes the call fail. Rows that pair it with a plain file name show that the plain one then
// stands.
TEST(MimeParse, ContentDisposition) {
  DispRow rows[] = {
      {"attachment", "attachment", ""},
      {"INLINE", "inline", ""},
      {"attachment; filename=report.pdf", "attachment", "report.pdf"},
      {"attachment; FileName=\"my report.pdf\"", "attachment", "my report.pdf"},
      {"attachment; filename=\"a \\\"b\\\".txt\"", "attachment", "a \"b\".txt"},
      // RFC 5987: the extended value wins over the plain one, in either order.
      {"attachment; filename=\"EURO rates.txt\"; filename*=UTF-8''%E2%82%AC%20rates.txt",
       "attachment", "\xE2\x82\xAC rates.txt"},
      {"attachment; filename*=UTF-8''%E2%82%AC%20rates.txt; filename=\"EURO rates.txt\"",
       "attachment", "\xE2\x82\xAC rates.txt"},
      {"attachment; filename*=utf-8'en'%C3%A4.txt", "attachment", "\xC3\xA4.txt"},
      {"attachment; filename*=iso-8859-1'de'%E4.txt", "attachment", "\xC3\xA4.txt"},
      {"attachment; filename*=US-ASCII''a%20b.txt", "attachment", "a b.txt"},
      {"attachment; filename*=\"UTF-8''quoted%20ext.txt\"", "attachment", "quoted ext.txt"},
      // An extended value that cannot be decoded is ignored: the plain one
      // stands, or there is no name.
      {"attachment; filename=plain.txt; filename*=UTF-8''%E2%82.txt", "attachment", "plain.txt"},
      {"attachment; filename=plain.txt; filename*=UTF-8''%zz.txt", "attachment", "plain.txt"},
      {"attachment; filename=plain.txt; filename*=UTF-8''bad%2", "attachment", "plain.txt"},
      {"attachment; filename=plain.txt; filename*=KOI8-R''%C1.txt", "attachment", "plain.txt"},
      {"attachment; filename=plain.txt; filename*=''a.txt", "attachment", "plain.txt"},
      {"attachment; filename=plain.txt; filename*=UTF-8'a.txt", "attachment", "plain.txt"},
      {"attachment; filename=plain.txt; filename*=US-ASCII''%C3%A4", "attachment", "plain.txt"},
      {"attachment; filename*=UTF-8''%E2%82.txt", "attachment", ""},
      {"attachment; filename=p.txt; filename*=UTF-8''%C0%AF.txt", "attachment", "p.txt"},
      {"attachment; filename=p.txt; filename*=UTF-8''%ED%A0%80.txt", "attachment", "p.txt"},
      // RFC 2231 continuations, plain and encoded.
      {"attachment; filename*0=\"long \"; filename*1=name; filename*2=.txt", "attachment",
       "long name.txt"},
      {"attachment; filename*0*=UTF-8''%E2%82; filename*1*=%AC.txt", "attachment",
       "\xE2\x82\xAC.txt"},
      {"attachment; filename*0*=UTF-8''a%20; filename*1=b.txt", "attachment", "a b.txt"},
      // A gap ends the continuation; a leading zero is not an index.
      {"attachment; filename*0=a; filename*2=c", "attachment", "a"},
      {"attachment; filename*1=b", "attachment", ""},
      {"attachment; filename*00=a", "attachment", ""},
      {"attachment; filename=x; filename*0=a; filename*1=b", "attachment", "ab"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.in));
    auto cd = ParseContentDisposition(row.in);
    ASSERT_TRUE(cd.ok()) << cd.error().Message();
    EXPECT_EQ(cd->type, row.type);
    EXPECT_EQ(cd->Filename(), row.filename);
  }
}

// A disposition is a single token, so a slash or a second word before the first ";" is an error of
// its own. From there on the parameter errors are the same as for media types.
TEST(MimeParse, InvalidContentDisposition) {
  struct {
    std::string_view in;
    const Error& want;
  } rows[] = {
      {"", kErrNoDisposition},
      {"; filename=a", kErrNoDisposition},
      {"attachment/x; filename=a", kErrContentAfterDisposition},
      {"attach ment", kErrContentAfterDisposition},
      {"attachment; filename=a b.txt", kErrInvalidMediaParameter},
      {"attachment; filename=\"unterminated", kErrInvalidMediaParameter},
      {"attachment filename=a", kErrContentAfterDisposition},
      {"attachment; filename=a; filename=b", kErrDuplicateParameter},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.in));
    auto cd = ParseContentDisposition(row.in);
    ASSERT_FALSE(cd.ok());
    EXPECT_TRUE(Is(cd.error(), row.want)) << cd.error().Message();
  }
}

TEST(MimeParse, FormatMediaType) {
  EXPECT_EQ(FormatMediaType("Text", "Plain", {{"charset", "utf-8"}}), "text/plain; charset=utf-8");
  // An empty subtype leaves out the slash, which is how a disposition is written.
  EXPECT_EQ(FormatMediaType("attachment", "", {{"filename", "a b.txt"}}),
            "attachment; filename=\"a b.txt\"");
  // The map orders names, so x comes before y although y is given first. The quote and the
  // backslash in the value each gain a backslash.
  EXPECT_EQ(FormatMediaType("a", "b", {{"y", "2"}, {"x", "q\"\\"}}), "a/b; x=\"q\\\"\\\\\"; y=2");
  // Once a value has a non-ASCII byte all of it is percent encoded, so the space becomes %20 and
  // no quotes are used.
  EXPECT_EQ(FormatMediaType("attachment", "", {{"filename", "\xE2\x82\xAC 1.txt"}}),
            "attachment; filename*=utf-8''%E2%82%AC%201.txt");
  // A type, subtype or parameter name that is no token gives an empty result, not a partial one;
  // an empty type counts as no token.
  EXPECT_EQ(FormatMediaType("a b", "c"), "");
  EXPECT_EQ(FormatMediaType("a", "c/d"), "");
  EXPECT_EQ(FormatMediaType("a", "b", {{"x y", "1"}}), "");
  EXPECT_EQ(FormatMediaType("", "b"), "");
}

// The first set holds a non-ASCII value and takes the extended form, the second is plain ASCII and
// takes the quoted form.
TEST(MimeParse, FormatThenParseRoundTrips) {
  // The literal %41 must come back unchanged and not as "A", which works because the formatter
  // writes its percent sign as %25.
  MediaParams params = {{"filename", "\xE2\x82\xAC \"quoted\" \\ %41.txt"}, {"size", "12"}};
  auto cd = ParseContentDisposition(FormatMediaType("attachment", "", params));
  ASSERT_TRUE(cd.ok()) << cd.error().Message();
  // The text carries "filename*", yet the parser stores the decoded value under "filename", so the
  // maps are equal.
  EXPECT_EQ(cd->params, params);
  // ";" and "=" inside quotes must not end the value or start a new parameter.
  MediaParams ascii = {{"filename", "a \"b\" \\c; d=e.txt"}};
  auto cd2 = ParseContentDisposition(FormatMediaType("inline", "", ascii));
  ASSERT_TRUE(cd2.ok());
  EXPECT_EQ(cd2->params, ascii);
}


// Random header values built from the characters that matter to the
// parser: never a crash (the sanitizer build checks every read), and
// whatever parses formats back to the same parameters.
TEST(MimeParse, RandomValuesParseSafelyAndRoundTrip) {
  // C3 and A4 are drawn singly, so they form a valid character only when they happen to land side
  // by side; FF is never valid UTF-8.
  static constexpr std::string_view kAlphabet = "ab*0129'%;=\" \\/\t\r\nAE\xC3\xA4\xFF";
  // A fixed seed repeats the same values on each run of a build, so a failure can be reproduced.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::uniform_int_distribution<int> len(0, 40);
  // Three prefixes lead the random tail straight into a parameter, the last of them into a
  // continuation; the empty one exercises the type itself. Each gets 5000 of the 20000 rounds.
  const std::string_view prefixes[] = {"attachment; filename", "a/b; x", "inline; filename*0", ""};
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string v(prefixes[i % 4]);
    int n = len(rng);
    for (int j = 0; j < n; ++j) v.push_back(kAlphabet[pick(rng)]);
    auto mt = ParseMediaType(v);
    if (mt.ok()) {
      EXPECT_FALSE(mt->type.empty());
    }
    auto cd = ParseContentDisposition(v);
    // Most random tails are malformed; being refused is a valid outcome.
    if (!cd.ok()) continue;
    ++parsed;
    bool utf8 = true;
    for (const auto& [name, value] : cd->params) utf8 = utf8 && ValidUTF8(value);
    // The formatter labels values with non-ASCII bytes as utf-8 without checking them, and the
    // parser drops such a value if it is not valid UTF-8, so these cannot round trip.
    if (!utf8) continue;
    SCOPED_TRACE(v);
    // Parsed names never contain "*", because starred ones are stored under their base name, so
    // the formatter accepts each of them.
    auto again = ParseContentDisposition(FormatMediaType(cd->type, "", cd->params));
    ASSERT_TRUE(again.ok()) << again.error().Message();
    EXPECT_EQ(again->params, cd->params);
  }
  // Guards against a run in which nearly everything is refused and the round trip is hardly
  // tested.
  EXPECT_GT(parsed, 100);
}

}  // namespace
}  // namespace voxharbor::base
