/*
 * Checks how C++ values are written as JSON, read back from text, and decoded from free trees.
 * Inner and Record each have one Describe template that serves both the ObjectWriter and the
 * ObjectReader, so one list of fields fixes both directions. The tests mostly walk tables of named
 * cases and compare whole texts or whole error messages, down to the offset or field path. The
 * last part makes random documents and compares Parse with nlohmann's own parser on them.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace voxharbor::base::json {
namespace {

using namespace std::chrono_literals;

// A small record family exercising every built-in member type.
struct Inner {
  std::uint32_t id = 0;
  std::string name;
  // The defaulted comparison takes in every member, so a member added later is covered by the
  // whole-record checks without further work.
  bool operator==(const Inner&) const = default;
};

template <class IO, Self<Inner> R>
void Describe(IO& io, R& r) {
  // An id of 0 is still written, so a default Inner appears as {"id":0} inside a zero Record.
  io.Field("id", r.id).FieldOmitEmpty("name", r.name);
}
void ToJSON(Writer& out, const Inner& v) {
  ObjectWriter w(out);
  Describe(w, v);
}
void FromJSON(Reader& in, Inner& v) {
  // Describe hands over the keys and the addresses of the members. The destructor of r does the
  // reading, so v must still be alive at the closing brace.
  ObjectReader r(in);
  Describe(r, v);
}

struct Record {
  std::string text;
  std::string note;  // omitted when empty
  std::int64_t count = 0;
  std::uint32_t small = 0;  // omitted when empty
  bool flag = false;
  bool on = false;  // omitted when empty
  double ratio = 0;
  std::vector<Inner> items;
  std::vector<std::string> tags;  // omitted when empty
  // Being a std::map, it is written in key order whatever the order of insertion.
  std::map<std::string, std::vector<std::string>> reactions;  // omitted when empty
  // Presence decides here, not content: a held empty string is written as "", while an empty note
  // is left out.
  std::optional<std::string> topic;  // omitted when absent
  std::optional<bool> muted;  // omitted when absent
  // Stands in the text as a whole number of nanoseconds, so 1500ms is written as 1500000000.
  std::chrono::nanoseconds wait{0};
  Inner inner;
  // Holds JSON text. White space between its tokens is dropped on writing, so {"k": [1, 2]} comes
  // out as {"k":[1,2]}.
  RawJSON raw;  // omitted when empty
  bool operator==(const Record&) const = default;
};

template <class IO, Self<Record> R>
void Describe(IO& io, R& r) {
  // The order of these calls is the order of the members in the text, which GoldenBytes compares
  // byte for byte. Reading accepts any order, but ObjectReader looks first at the field after the
  // last one matched, so text in this order matches at the first try.
  io.Field("text", r.text)
      .FieldOmitEmpty("note", r.note)
      .Field("count", r.count)
      .FieldOmitEmpty("small", r.small)
      .Field("flag", r.flag)
      .FieldOmitEmpty("on", r.on)
      .Field("ratio", r.ratio)
      .Field("items", r.items)
      .FieldOmitEmpty("tags", r.tags)
      .FieldOmitEmpty("reactions", r.reactions)
      .FieldOmitEmpty("topic", r.topic)
      .FieldOmitEmpty("muted", r.muted)
      .Field("wait", r.wait)
      .Field("inner", r.inner)
      .FieldOmitEmpty("raw", r.raw);
}
void ToJSON(Writer& out, const Record& v) {
  ObjectWriter w(out);
  Describe(w, v);
}
void FromJSON(Reader& in, Record& v) {
  ObjectReader r(in);
  Describe(r, v);
}

// A failure is recorded with EXPECT, as ASSERT cannot be used in a function that returns a value.
// The caller then goes on with an empty string, so its own comparison fails as well.
std::string MustMarshal(const auto& v) {
  auto r = Marshal(v);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : std::string();
}

TEST(JSONWrite, GoldenBytes) {
  struct Case {
    const char* name;
    Record in;
    const char* want;
  };
  Record full;
  full.text = "a\"b\\c\n";
  full.note = "n";
  full.count = -5;
  full.small = 7;
  full.flag = true;
  full.on = true;
  full.ratio = 1.5;
  full.items = {{1, "x"}, {2, ""}};
  full.tags = {"t"};
  // The keys are given out of order on purpose of the check: "aa" must come first in the text.
  full.reactions = {{"zz", {"u2"}}, {"aa", {"u1", "u3"}}};
  // Topic and muted are set to values that count as empty in plain members. Since the optionals
  // hold something, both must still be written.
  full.topic = "";
  full.muted = false;
  full.wait = 1500ms;
  full.inner = {9, "in"};
  full.raw = RawJSON{R"({"k": [1, 2]})"};
  const Case cases[] = {
      {"zero record: omitted members left out, others written",
       Record{},
       R"({"text":"","count":0,"flag":false,"ratio":0,"items":[],"wait":0,"inner":{"id":0}})"},
      {"everything set; map keys sorted; set optionals written even when empty",
       full,
       R"({"text":"a\"b\\c\n","note":"n","count":-5,"small":7,"flag":true,"on":true,)"
       R"("ratio":1.5,"items":[{"id":1,"name":"x"},{"id":2}],"tags":["t"],)"
       R"("reactions":{"aa":["u1","u3"],"zz":["u2"]},"topic":"","muted":false,)"
       R"("wait":1500000000,"inner":{"id":9,"name":"in"},"raw":{"k":[1,2]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MustMarshal(c.in), c.want);
  }
  // MarshalInto writes the same text over what the string held.
  std::string reused = MustMarshal(full);
  // The string starts with the long text of the full record, and the first case is the much
  // shorter zero record, so any old text left at the end would show.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(MarshalInto(c.in, reused));
    EXPECT_EQ(reused, c.want);
  }
}

TEST(JSONWrite, Scalars) {
  // The largest uint64 does not fit an int64, so this fails if unsigned values pass through a
  // signed type on the way. The next check covers the other end, whose magnitude has no positive
  // int64.
  EXPECT_EQ(MustMarshal(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(MustMarshal(std::int64_t{std::numeric_limits<std::int64_t>::min()}),
            "-9223372036854775808");
  EXPECT_EQ(MustMarshal(std::string("x")), R"("x")");
  EXPECT_EQ(MustMarshal(std::optional<int>{}), "null");
  EXPECT_EQ(MustMarshal(std::vector<int>{}), "[]");
  EXPECT_EQ(MustMarshal(std::map<std::string, int>{}), "{}");
  // An empty RawJSON holds no value at all, and writing nothing would leave broken text, so null
  // stands in its place.
  EXPECT_EQ(MustMarshal(RawJSON{}), "null");
  // The unit of the C++ type does not reach the text: 2 seconds are written as 2000000000
  // nanoseconds.
  EXPECT_EQ(MustMarshal(std::chrono::seconds(2)), "2000000000");
}

// Numbers and strings are written as the classic Go mapping writes them, so
// files look the same whichever client wrote them.
TEST(JSONWrite, NumbersAndEscapesInTheClassicForm) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  const Case cases[] = {
      {"whole double", MustMarshal(30.0), "30"},
      {"negative whole double", MustMarshal(-100.0), "-100"},
      {"zero", MustMarshal(0.0), "0"},
      {"fraction", MustMarshal(0.1), "0.1"},
      {"float32 shortest", MustMarshal(0.1f), "0.1"},
      {"float32 negative", MustMarshal(-0.01f), "-0.01"},
      {"float32 third", MustMarshal(1.0f / 3.0f), "0.33333334"},
      {"small uses exponent", MustMarshal(1e-7), "1e-7"},
      {"just above the exponent bound", MustMarshal(1e-6), "0.000001"},
      {"large stays fixed", MustMarshal(1e20), "100000000000000000000"},
      {"huge uses exponent", MustMarshal(1e21), "1e+21"},
      {"html characters", MustMarshal(std::string("<a & b>")), R"("\u003ca \u0026 b\u003e")"},
      {"line separators", MustMarshal(std::string("x\u2028y\u2029")), R"("x\u2028y\u2029")"},
      {"controls", MustMarshal(std::string("\b\f\n\r\t\x01\x1f")), R"("\b\f\n\r\t\u0001\u001f")"},
      {"quotes and backslash", MustMarshal(std::string("\"\\/")), R"("\"\\/")"},
      {"other unicode kept", MustMarshal(std::string("\u00e9\U0001F600")), "\"\u00e9\U0001F600\""},
      {"keys escaped too", MustMarshal(std::map<std::string, int>{{"<k>", 1}}), R"({"\u003ck\u003e":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  float back = 0;
  ASSERT_FALSE(Unmarshal(MustMarshal(0.1f), back));
  EXPECT_EQ(back, 0.1f) << "float32 members read back unchanged";
  // The largest float32 is written "3.4028235e+38", a little above it as a
  // double; it still reads back, as it rounds to the same float32.
  for (float f : {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()}) {
    std::string text = MustMarshal(f);
    EXPECT_EQ(text, f > 0 ? "3.4028235e+38" : "-3.4028235e+38");
    // Cleared before each read, so a read that reports success without storing anything cannot
    // pass on the value of the round before.
    back = 0;
    ASSERT_FALSE(Unmarshal(text, back)) << text;
    EXPECT_EQ(back, f);
  }
}

TEST(JSONWrite, IndentedArraysAndEmptyContainers) {
  // Each level adds two spaces. The empty list under "b" has to stay [] on one line.
  std::map<std::string, std::vector<int>> v{{"a", {1, 2}}, {"b", {}}};
  auto text = MarshalIndent(v);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": []\n}");
}

TEST(JSONWrite, InvalidUTF8IsReplacedNotThrown) {
  Record r;
  r.text = "ok\xFF\xC3";
  EXPECT_EQ(MustMarshal(r.text), R"("ok\ufffd\ufffd")");
  // Between characters beyond ASCII, which are written as they are.
  EXPECT_EQ(MustMarshal(std::string("\xC3\xBC\xFF\xC3\xBC<\xF0\x9F\x98\x80\u2028\xE2\x82\xAC")),
            "\"\xC3\xBC\\ufffd\xC3\xBC\\u003c\xF0\x9F\x98\x80\\u2028\xE2\x82\xAC\"");
  // Inside a record too, and the rest of the record stays.
  auto text = Marshal(r);
  ASSERT_TRUE(text.ok());
  // The count follows the bad text in the record, so finding it shows that writing went on after
  // the replacement.
  EXPECT_NE(text->find("\"count\":0"), std::string::npos);
}

TEST(JSONWrite, NonFiniteAndBadRawAreErrors) {
  struct Case {
    const char* name;
    Result<std::string> got;
    const char* want;
  };
  Record nan;
  nan.ratio = std::numeric_limits<double>::quiet_NaN();
  Record bad_raw;
  // After '{' a quoted key must follow, so the text fails at offset 1. The expected message gives
  // that offset and nothing of the text.
  bad_raw.raw = RawJSON{"{secret"};
  Case cases[] = {
      {"nan", Marshal(nan), "json: unsupported value: NaN"},
      {"+inf", Marshal(std::numeric_limits<double>::infinity()), "json: unsupported value: +Inf"},
      {"-inf", Marshal(-std::numeric_limits<float>::infinity()), "json: unsupported value: -Inf"},
      {"raw", Marshal(bad_raw), "json: invalid raw JSON: json: syntax error at offset 1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got.ok());
    EXPECT_EQ(c.got.error().Message(), c.want);
  }
  // The error does not stick to the thread.
  EXPECT_TRUE(Marshal(1.5).ok());
}

TEST(JSONWrite, Indent) {
  Inner v{3, "a"};
  auto text = MarshalIndent(v);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "{\n  \"id\": 3,\n  \"name\": \"a\"\n}");
}

TEST(JSONRead, RoundTrip) {
  Record full;
  full.text = "t";
  full.count = 1;
  full.small = 2;
  full.ratio = -0.25;
  full.items = {{5, "five"}};
  full.tags = {"a", "b"};
  full.reactions = {{"x", {"u"}}};
  // The empty string must come back as a held value; reading it as absent would make the records
  // differ.
  full.topic = "";
  full.muted = true;
  full.wait = 3s;
  full.inner = {1, "i"};
  // This has no spaces because raw text loses its white space on the way. With spaces the record
  // read back would not equal the first one.
  full.raw = RawJSON{R"([1,{"a":null}])"};
  Record back;
  ASSERT_FALSE(Unmarshal(MustMarshal(full), back));
  EXPECT_EQ(back, full);
}

TEST(JSONRead, Lenient) {
  struct Case {
    const char* name;
    const char* in;
    Inner want;
  };
  // Neither member has its default value, so a member that was left alone can be told from one
  // that was reset.
  const Inner start{77, "start"};
  // Members are read as they come, whether the key matches exactly or by folding. For
  // {"id":2,"Id":1} the exact key stores 2 and the folded one then stores 1, so the later wins. An
  // exact match has no precedence over a folded one given later.
  const Case cases[] = {
      {"exact keys", R"({"id":1,"name":"a"})", {1, "a"}},
      {"letter case ignored", R"({"ID":2,"NaMe":"b"})", {2, "b"}},
      // A key given twice reads from its last occurrence, exact or folded,
      // as the server's decoder reads it.
      {"last of exact and folded", R"({"Id":1,"id":2})", {2, "start"}},
      {"last of folded and exact", R"({"id":2,"Id":1})", {1, "start"}},
      {"last of two folded", R"({"Id":1,"iD":2})", {2, "start"}},
      {"last of two exact", R"({"id":1,"name":"x","id":3})", {3, "x"}},
      {"a later null leaves the earlier value", R"({"id":1,"id":null})", {1, "start"}},
      {"unknown keys ignored", R"({"zzz":{"deep":[1,2,{"x":null}]},"id":3})", {3, "start"}},
      {"missing keys leave members unchanged", R"({})", {77, "start"}},
      {"null leaves members unchanged", R"({"id":null,"name":null})", {77, "start"}},
      {"null record leaves it unchanged", R"(null)", {77, "start"}},
      {"keys in another order", R"({"name":"c","id":4})", {4, "c"}},
      {"white space around", " \n{ \"id\" : 5 }\t", {5, "start"}},
      {"uint32 max", R"({"id":4294967295})", {4294967295u, "start"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Inner v = start;
    Error err = Unmarshal(c.in, v);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(v, c.want);
  }
}

TEST(JSONRead, KeyGivenTwiceReadsEachOccurrenceInTurn) {
  // As the server's decoder does: a record given twice is filled by both,
  // a list is replaced by the last, and the last scalar wins.
  Record r;
  // INNER finds the field inner by folding. Its object has only a name, so the id 1 read from the
  // first occurrence stays in place.
  ASSERT_FALSE(Unmarshal(R"({"inner":{"id":1},"tags":["a"],"count":1,"INNER":{"name":"n"},)"
                         R"("tags":["b","c"],"count":2})",
                         r));
  EXPECT_EQ(r.inner, (Inner{1, "n"}));
  EXPECT_EQ(r.tags, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(r.count, 2);
  // A later occurrence of the wrong kind fails, though an earlier one fits.
  Error err = Unmarshal(R"({"count":1,"count":"x"})", r);
  // The message names the field by the key given to Describe.
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "json: cannot decode string into field count of type int64");
}

TEST(JSONRead, FoldedKeysMatchOurASCIIKeys) {
  // "ſ" (U+017F) folds to s and "K" (U+212A) to k, as in Go.
  struct Ks {
    std::string sid;
    std::string k;
  };
  Ks v;
  // The folded keys are longer in bytes than the fields: four against three for sid, three against
  // one for k. FoldedKeyEquals may therefore use the lengths to rule out a match only when both
  // keys are ASCII.
  Reader in("{\"\xC5\xBFid\":\"a\",\"\xE2\x84\xAA\":\"b\"}");
  {
    // The inner block makes r read the object before End is called. Without it End would find the
    // whole object still unread and fail on it.
    ObjectReader r(in);
    r.Field("sid", v.sid).Field("k", v.k);
  }
  in.End();
  ASSERT_FALSE(in.Finish());
  EXPECT_EQ(v.sid, "a");
  EXPECT_EQ(v.k, "b");
}

TEST(JSONRead, NullClearsContainersAndOptionals) {
  Record r;
  // Everything is filled first, so that the effect of null shows: lists, maps and optionals are
  // emptied, while the plain number keeps its 9.
  r.items = {{1, "a"}};
  r.reactions = {{"x", {"u"}}};
  r.topic = "t";
  r.count = 9;
  ASSERT_FALSE(Unmarshal(R"({"items":null,"reactions":null,"topic":null,"count":null})", r));
  EXPECT_TRUE(r.items.empty());
  EXPECT_TRUE(r.reactions.empty());
  EXPECT_FALSE(r.topic.has_value());
  EXPECT_EQ(r.count, 9);
  // An array replaces the old elements; a map adds to the old keys.
  r.items = {{1, "a"}, {2, "b"}};
  r.reactions = {{"x", {"u"}}};
  // The one new item has an empty name and not the "a" of the old first item, so elements are not
  // read on top of old ones. In the map, "x" stays beside the new "y".
  ASSERT_FALSE(Unmarshal(R"({"items":[{"id":3}],"reactions":{"y":["v"]}})", r));
  EXPECT_EQ(r.items, (std::vector<Inner>{{3, ""}}));
  EXPECT_EQ(r.reactions.size(), 2u);
}

TEST(JSONRead, RawKeepsTheMember) {
  Record r;
  // The spaces go, but the members keep the order of the text, b before a.
  ASSERT_FALSE(Unmarshal(R"({"raw": {"b": [1, 2.5, "x"], "a": null}})", r));
  EXPECT_EQ(r.raw.text, R"({"b":[1,2.5,"x"],"a":null})");
  // For raw text null is a value like others and is stored as the text "null". It neither clears
  // the member nor leaves the old text standing.
  ASSERT_FALSE(Unmarshal(R"({"raw": null})", r));
  EXPECT_EQ(r.raw.text, "null");
}

TEST(JSONRead, CheckedNumbers) {
  struct Case {
    const char* name;
    const char* in;
    const char* want_err;  // empty: success
  };
  // The spelling decides what is an integer: a point or an exponent makes a float, so 1.0 and 1e2
  // do not fit an integer member. The message shows the number as read, hence 100.0 for 1e2.
  // 9223372036854775808 still fits a uint64 and is named in full, while 18446744073709551616 fits
  // no 64-bit type and is named as a double.
  const Case cases[] = {
      {"fraction", R"({"items":[{"id":1},{"id":1.5}]})",
       "json: cannot decode number 1.5 into field items[1].id of type uint32"},
      {"whole float", R"({"small":1.0})",
       "json: cannot decode number 1.0 into field small of type uint32"},
      {"exponent", R"({"small":1e2})",
       "json: cannot decode number 100.0 into field small of type uint32"},
      {"negative into unsigned", R"({"small":-1})",
       "json: cannot decode number -1 into field small of type uint32"},
      {"one past uint32", R"({"small":4294967296})",
       "json: cannot decode number 4294967296 into field small of type uint32"},
      {"past int64", R"({"count":9223372036854775808})",
       "json: cannot decode number 9223372036854775808 into field count of type int64"},
      {"past uint64 reads as float", R"({"count":18446744073709551616})",
       "json: cannot decode number 1.8446744073709552e+19 into field count of type int64"},
      {"int64 min", R"({"count":-9223372036854775808})", ""},
      {"duration fraction", R"({"wait":1.5})",
       "json: cannot decode number 1.5 into field wait of type duration"},
      {"integer into float", R"({"ratio":3})", ""},
      {"float into float", R"({"ratio":3.25e-3})", ""},
      {"nested record", R"({"inner":{"id":-3}})",
       "json: cannot decode number -3 into field inner.id of type uint32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    Error err = Unmarshal(c.in, r);
    if (*c.want_err == '\0') {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), c.want_err);
      // The text itself is well formed, so the error must be a DecodeError, which callers can tell
      // from a SyntaxError.
      EXPECT_NE(As<DecodeError>(err), nullptr);
    }
  }
}

TEST(JSONRead, NarrowWidths) {
  std::uint8_t u8 = 0;
  EXPECT_FALSE(Unmarshal("255", u8));
  EXPECT_EQ(u8, 255);
  // A bare value has no field path, so the message says "value". The variable keeps its 255, which
  // the last line of the test relies on.
  EXPECT_EQ(Unmarshal("256", u8).Message(),
            "json: cannot decode number 256 into value of type uint8");
  std::int32_t i32 = 0;
  EXPECT_FALSE(Unmarshal("-2147483648", i32));
  EXPECT_EQ(i32, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(Unmarshal("2147483648", i32).Message(),
            "json: cannot decode number 2147483648 into value of type int32");
  std::uint16_t u16 = 0;
  EXPECT_EQ(Unmarshal("65536", u16).Message(),
            "json: cannot decode number 65536 into value of type uint16");
  float f = 0;
  EXPECT_FALSE(Unmarshal("1.5", f));
  EXPECT_EQ(f, 1.5f);
  // 1e39 is an ordinary double but lies past the largest float32, about 3.4e38, so the check has
  // to be made for the width of the target.
  EXPECT_EQ(Unmarshal("1e39", f).Message(),
            "json: cannot decode number 1e+39 into value of type float32");
  // Half a unit above the largest float32 rounds to infinity: too large.
  EXPECT_TRUE(Unmarshal("3.40282357e38", f));
  EXPECT_EQ(u8, 255);  // failed reads left it
}

TEST(JSONRead, WrongKindsNameOnlyTheKind) {
  struct Case {
    const char* name;
    const char* in;
    const char* want_err;
  };
  // The values here stand for secrets: none may appear in the text.
  const Case cases[] = {
      {"string into integer", R"({"count":"hunter2"})",
       "json: cannot decode string into field count of type int64"},
      {"number into string", R"({"text":271828})",
       "json: cannot decode number into field text of type string"},
      {"object into string", R"({"text":{"pw":"hunter2"}})",
       "json: cannot decode object into field text of type string"},
      {"string into bool", R"({"flag":"hunter2"})",
       "json: cannot decode string into field flag of type bool"},
      {"array into record", R"({"inner":["hunter2"]})",
       "json: cannot decode array into field inner of type object"},
      {"object into list", R"({"items":{"hunter2":1}})",
       "json: cannot decode object into field items of type array"},
      {"string in a list", R"({"tags":["a","b",7]})",
       "json: cannot decode number into field tags[2] of type string"},
      {"map element", R"({"reactions":{"hunter2":"x"}})",
       "json: cannot decode string into field reactions of type array"},
      {"top level", R"("hunter2")", "json: cannot decode string into value of type object"},
      {"bool into float", R"({"ratio":true})",
       "json: cannot decode bool into field ratio of type float64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    Error err = Unmarshal(c.in, r);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want_err);
    // Map keys come from the input as well. The error inside reactions therefore names the field
    // without the key, while a position in a list, as in tags[2], is given.
    EXPECT_EQ(err.Message().find("hunter2"), std::string::npos);
    EXPECT_EQ(err.Message().find("271828"), std::string::npos);
  }
}

TEST(JSONRead, SyntaxErrorsDoNotQuoteInput) {
  struct Case {
    const char* name;
    std::string in;
    const char* want_err;
  };
  // Record has no member password, so these values are skipped, and skipping checks them all the
  // same. The bare word fails at its first letter, offset 12, and the control character at 16. The
  // nested arrays do not fit a Record either, yet the depth error is the one reported.
  const Case cases[] = {
      {"empty", "", "json: unexpected end of input"},
      {"cut off", R"({"password":"hunter2)", "json: unexpected end of input"},
      {"bad literal", R"({"password":hunter2})", "json: syntax error at offset 12"},
      {"trailing text", R"({"a":1} hunter2)", "json: syntax error at offset 8"},
      {"control character in string", "{\"password\":\"hun\x01ter2\"}",
       "json: syntax error at offset 16"},
      {"too deep", std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']'),
       "json: exceeded max depth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    Error err = Unmarshal(c.in, r);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want_err);
    EXPECT_NE(As<SyntaxError>(err), nullptr);
    EXPECT_EQ(err.Message().find("hunter"), std::string::npos);
  }
  // The deepest allowed nesting is accepted.
  Json tree;
  // Enter refuses a container once kMaxDepth are open, so exactly kMaxDepth brackets pass and one
  // more, as in the table above, does not.
  EXPECT_FALSE(Parse(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']'), tree));
}

TEST(JSONRead, InvalidUTF8BecomesReplacement) {
  struct Case {
    const char* name;
    std::string in;  // the JSON text of the "text" member's string
    std::string want;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"valid text stays", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80",
       "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"stray continuation byte", "a\x80z", "a" + r + "z"},
      {"bad lead byte", "a\xFFz", "a" + r + "z"},
      {"truncated sequence: one per byte", "a\xE2\x82z", "a" + r + r + "z"},
      {"overlong form", "\xC0\xAF", r + r},
      {"encoded surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"at the very end", "abc\xC3", "abc" + r},
      {"escaped lone high surrogate", "a\\ud800z", "a" + r + "z"},
      {"escaped lone low surrogate", "\\uDC00", r},
      {"high surrogate before another escape", "\\ud800\\n", r + "\n"},
      {"escaped pair stays", "\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"escaped backslash before u is no escape", "\\\\ud800", "\\ud800"},
      {"replacement itself", "\\ufffd", r},
      {"bad byte between runs beyond ASCII", "\xC3\xBC\xFF\xC3\xBC", "\xC3\xBC" + r + "\xC3\xBC"},
      {"escape between runs beyond ASCII", "\xE2\x82\xAC\\n\xE2\x82\xAC", "\xE2\x82\xAC\n\xE2\x82\xAC"},
      {"truncated sequence after a valid one", "\xF0\x9F\x98\x80\xF0\x9F", "\xF0\x9F\x98\x80" + r + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record v;
    // The case is pasted in as JSON source, so a backslash in it starts a JSON escape. It stands
    // between two other members to show that reading finds its way back to the closing quote.
    std::string doc = "{\"count\":3,\"text\":\"" + c.in + "\",\"flag\":true}";
    Error err = Unmarshal(doc, v);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(v.text, c.want);
    // The rest of the document is kept.
    EXPECT_EQ(v.count, 3);
    EXPECT_TRUE(v.flag);
  }
  // Outside strings an invalid byte is still a syntax error.
  Record v;
  // The nine bytes of {"count": come first, so the byte stands at offset 9, where a value must
  // begin.
  EXPECT_EQ(Unmarshal("{\"count\":\xFF}", v).Message(), "json: syntax error at offset 9");
}

TEST(JSONRead, WideObjectIsLinear) {
  // Many members in one object must not cost quadratic time; with 100,000
  // keys a quadratic builder would take a minute.
  std::string doc = "{";
  for (int i = 0; i < 100000; ++i) {
    if (i > 0) doc += ',';
    doc += "\"k" + std::to_string(i) + "\":0";
  }
  // The one known key comes last, so id is set only after all the unknown members were matched
  // against the fields and skipped.
  doc += ",\"id\":5}";
  Inner v;
  ASSERT_FALSE(Unmarshal(doc, v));
  EXPECT_EQ(v.id, 5u);
}

TEST(JSONRead, DurationsAsNanoseconds) {
  std::chrono::milliseconds ms{0};
  // The number counts nanoseconds whatever the unit of the target, so 2500000000 gives 2500
  // milliseconds.
  ASSERT_FALSE(Unmarshal("2500000000", ms));
  EXPECT_EQ(ms, 2500ms);
  std::chrono::nanoseconds ns{0};
  ASSERT_FALSE(Unmarshal("-7", ns));
  EXPECT_EQ(ns.count(), -7);
}

}  // namespace
}  // namespace voxharbor::base::json

namespace voxharbor::base::json {
namespace {

TEST(JSONReader, SkipTextKeepsValueTextsVerbatim) {
  // The brackets and the escaped quote inside the string must not end the value of d. The white
  // space around the values differs from that inside them: only the latter belongs to the texts
  // returned.
  const std::string text = " {\"t\" : \"x\", \"d\":{ \"a\" : [1, \"]}\\\"\"] } ,\"n\":-1.5e3,"
                           "\"\\u0041\":null, \"e\":{}}  ";
  Reader in(text);
  std::vector<std::pair<std::string, std::string>> m;
  in.BeginObject();
  std::string_view key;
  while (in.NextKey(key)) {
    // The key has to be copied before SkipText. For a key with escapes the view points into the
    // reader's own buffer, and skipping a nested object with such a key writes over that buffer.
    std::string k(key);
    m.emplace_back(k, std::string(in.SkipText()));
  }
  in.End();
  ASSERT_FALSE(in.Finish());
  const std::vector<std::pair<std::string, std::string>> want = {
      {"t", "\"x\""}, {"d", "{ \"a\" : [1, \"]}\\\"\"] }"}, {"n", "-1.5e3"}, {"A", "null"}, {"e", "{}"}};
  EXPECT_EQ(m, want);
}

// Members a record does not read are checked all the same: text that is
// not JSON is refused whole, as a full parse would refuse it.
TEST(JSONRead, IgnoredMembersAreChecked) {
  struct Case {
    const char* name;
    std::string in;
    const char* want_err;
  };
  // Inner knows none of the members a and d, so their values go through SkipValue. In the leading
  // zero case the 0 is taken as a whole number, and the 1 at offset 6 then stands where ',' or '}'
  // must be. A bad escape is placed at the letter after the backslash. In the depth case the
  // object around the arrays uses up one level, so kMaxDepth arrays are one too many.
  const Case cases[] = {
      {"not an object", "[\"hunter2\"]", "json: cannot decode array into value of type object"},
      {"unclosed", "{\"a\":[1,2", "json: unexpected end of input"},
      {"mismatched brackets", "{\"a\":[1,2}", "json: syntax error at offset 9"},
      {"missing colon", "{\"a\" 1}", "json: syntax error at offset 5"},
      {"trailing text", "{\"a\":1} x", "json: syntax error at offset 8"},
      {"missing value", "{\"a\":}", "json: syntax error at offset 5"},
      {"unclosed string", "{\"a\":\"hunter2", "json: unexpected end of input"},
      {"control character", "{\"a\":\"x\x01\"}", "json: syntax error at offset 7"},
      {"too deep", "{\"a\":" + std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']') + "}",
       "json: exceeded max depth"},
      {"trailing comma inside a value", "{\"d\":{\"a\":1,}}", "json: syntax error at offset 12"},
      {"bare word", "{\"d\":secret}", "json: syntax error at offset 5"},
      {"bad escape", "{\"d\":\"\\q\"}", "json: syntax error at offset 7"},
      {"bad literal", "{\"d\":tru}", "json: syntax error at offset 8"},
      {"leading zero", "{\"d\":01}", "json: syntax error at offset 6"},
      {"bad escape in an ignored key", "{\"\\q\":1}", "json: syntax error at offset 3"},
      // A syntax error after a member that did not fit is what is reported.
      {"mismatch, then broken text", "{\"id\":\"x\",\"d\":[1,]}", "json: syntax error at offset 17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Inner v;
    Error err = Unmarshal(c.in, v);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want_err);
  }
}

}  // namespace
}  // namespace voxharbor::base::json

#include <random>

namespace voxharbor::base::json {
namespace {

TEST(JSONParse, Edges) {
  struct Case {
    const char* name;
    std::string in;
    const char* want;  // compact form of the tree, or the error text
    bool ok;
  };
  // Where a number leaves the range of a double, its digits and exponent are weighed together. A 1
  // with 400 zeros and e-10 has its first digit at 400 - 10 = 390, so it is infinite and dumped as
  // null. After 400 zeros behind the point, a 1 with e+10 comes to -401 + 10 = -391 and reads as
  // 0. With no digit but zeros, the value stays zero even with e+500.
  const Case cases[] = {
      {"scalars", R"([true,false,null,0,-0,1,-1,0.5,-0.5e-3,1E2,1e+2])",
       "[true,false,null,0,0,1,-1,0.5,-0.0005,100,100]", true},
      {"int64 and uint64 edges", "[-9223372036854775808,18446744073709551615]",
       "[-9223372036854775808,18446744073709551615]", true},
      {"past 64 bits reads as a float", "[-9223372036854775809,18446744073709551616]",
       "[-9223372036854775808,18446744073709551616]", true},  // as floats, written in full
      {"beyond double is infinite (written as null)", "[1e400,-1e400,1e-400]", "[null,null,0]",
       true},
      {"beyond double by its digits, whatever the exponent's sign",
       "[1" + std::string(400, '0') + "e-10,0." + std::string(400, '0') + "1e+10,-0.00" +
           std::string(398, '0') + "e+500]",
       "[null,0,-0]", true},
      {"escapes", R"(["\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00"])",
       "[\"\\\"\\\\/\\b\\f\\n\\r\\t"
       "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]",
       true},
      {"upper-case hex", R"(["\u00C9"])", "[\"\xC3\x89\"]", true},
      {"repeated keys are kept", R"({"a":1,"a":2})", R"({"a":1,"a":2})", true},
      {"white space", " \t\r\n[ 1 , { } , [ ] ] \n", "[1,{},[]]", true},
      {"leading zero", "01", "json: syntax error at offset 1", false},
      {"lone minus", "-", "json: unexpected end of input", false},
      {"minus without digit", "-x", "json: syntax error at offset 1", false},
      {"dot without digits", "1.", "json: unexpected end of input", false},
      {"dot then letter", "1.e5", "json: syntax error at offset 2", false},
      {"exponent without digits", "1e+", "json: unexpected end of input", false},
      {"plus sign", "+1", "json: syntax error at offset 0", false},
      {"hex number", "0x10", "json: syntax error at offset 1", false},
      {"bad escape", R"(["\x"])", "json: syntax error at offset 3", false},
      {"short unicode escape", R"(["\u12"])", "json: syntax error at offset 3", false},
      {"trailing comma in array", "[1,]", "json: syntax error at offset 3", false},
      {"trailing comma in object", R"({"a":1,})", "json: syntax error at offset 7", false},
      {"single quotes", "['a']", "json: syntax error at offset 1", false},
      {"bare key", "{a:1}", "json: syntax error at offset 1", false},
      {"misspelt literal", "[tru]", "json: syntax error at offset 4", false},
      {"cut literal", "nul", "json: unexpected end of input", false},
      {"two values", "1 2", "json: syntax error at offset 2", false},
      {"comment", "[1]//x", "json: syntax error at offset 3", false},
      {"raw tab in string", "[\"a\tb\"]", "json: syntax error at offset 3", false},
      {"NaN literal", "NaN", "json: syntax error at offset 0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json tree;
    Error err = Parse(c.in, tree);
    if (c.ok) {
      ASSERT_FALSE(err) << err.Message();
      // The sign of a zero depends on how it was written: -0 is read as an integer and dumped as
      // 0, while a -0 with a fraction or an exponent is a float and dumped as -0.
      EXPECT_EQ(Dump(tree), c.want);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), c.want);
    }
  }
}

// Members of every floating kind, for trees holding numbers past a
// double's range.
struct Levels {
  float gain = 1;
  std::optional<double> peak;
  std::vector<double> bands;
  std::map<std::string, double> named;
  std::uint32_t id = 0;
  // Takes a value of any shape, so an infinite number can stay in it, unlike in the members above.
  Json extra;
};

template <class IO, Self<Levels> R>
void Describe(IO& io, R& r) {
  io.Field("gain", r.gain)
      .Field("peak", r.peak)
      .Field("bands", r.bands)
      .Field("named", r.named)
      .Field("id", r.id)
      .Field("extra", r.extra);
}
// Levels is only read in these tests, so it has no ToJSON beside this.
void FromJSON(Reader& in, Levels& v) {
  ObjectReader r(in);
  Describe(r, v);
}

// A tree parsed from a literal past a double's range holds an infinity,
// which Dump writes as null; decoding it must refuse it wherever a number
// is read, as decoding the literal's text does, and never leave the member
// as it was.
TEST(JSONDecode, NoMemberTakesAnInfiniteNumber) {
  struct Case {
    const char* name;
    const char* in;
    const char* want_err;  // empty: success
  };
  // A whole number of 401 digits without any exponent. It overflows 64 bits, is then read as a
  // double, and becomes infinite. The string is a named variable because the table below keeps a
  // pointer into it.
  const std::string by_digits = "{\"gain\":1" + std::string(400, '0') + "}";
  // A number too small for a double is no error: 1e-400 is read as 0 and fits the list. Errors
  // inside a list give the position, those inside a map only the field.
  const Case cases[] = {
      {"float32", R"({"gain":1e400})",
       "json: cannot decode number inf into field gain of type float32"},
      {"negative float32", R"({"gain":-1e400})",
       "json: cannot decode number -inf into field gain of type float32"},
      {"optional float64", R"({"peak":1e400})",
       "json: cannot decode number inf into field peak of type float64"},
      {"element of a list", R"({"bands":[0.5,-1e400]})",
       "json: cannot decode number -inf into field bands[1] of type float64"},
      {"value of a map", R"({"named":{"low":1e999}})",
       "json: cannot decode number inf into field named of type float64"},
      {"integer member", R"({"id":1e400})",
       "json: cannot decode number inf into field id of type uint32"},
      {"by its digits", by_digits.c_str(),
       "json: cannot decode number inf into field gain of type float32"},
      {"finite numbers", R"({"gain":0.25,"peak":1e300,"bands":[1e-400],"named":{"a":2}})", ""},
      {"a free tree keeps it", R"({"extra":[1e400]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json tree;
    // Parsing must succeed in every case, since the infinity is refused only when a member is to
    // take it.
    ASSERT_FALSE(Parse(c.in, tree));
    Levels v;
    Error err = Decode(tree, v);
    if (*c.want_err == '\0') {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), c.want_err);
      EXPECT_NE(As<DecodeError>(err), nullptr);
      // As decoding the text itself does.
      Levels direct;
      // The same text is read without a tree in between. Equal messages show that the two ways in
      // agree on both the number and the path.
      Error text_err = Unmarshal(c.in, direct);
      ASSERT_TRUE(text_err);
      EXPECT_EQ(text_err.Message(), err.Message());
    }
  }
  // Bare values too.
  for (const char* text : {"1e400", "-1e400"}) {
    SCOPED_TRACE(text);
    Json tree;
    ASSERT_FALSE(Parse(text, tree));
    // The 7s are marks: after the failed decodes d and f must still hold them.
    double d = 7;
    float f = 7;
    std::optional<double> o = 7.0;
    EXPECT_TRUE(Decode(tree, d));
    EXPECT_TRUE(Decode(tree, f));
    EXPECT_TRUE(Decode(tree, o));
    EXPECT_EQ(d, 7);
    EXPECT_EQ(f, 7);
  }
  // A tree built with a NaN has no text at all.
  double d = 0;
  EXPECT_TRUE(Decode(Json(std::numeric_limits<double>::quiet_NaN()), d));
  Json kept;
  ASSERT_FALSE(Parse("[1e400]", kept));
  Levels v;
  // The parsed tree is nested in another one and decoded from there. The infinity has to arrive as
  // a number, so the tree cannot have been passed on as text, where it would be null.
  ASSERT_FALSE(Decode(Json{{"extra", kept}}, v));
  ASSERT_TRUE(v.extra.is_array() && v.extra[0].is_number_float());
  EXPECT_TRUE(std::isinf(v.extra[0].get<double>()));
}

// Random documents (and random corruptions of them) are read exactly as
// nlohmann's own strict reader reads them, wherever the two are meant to
// agree: ASCII text without surrogate escapes, without repeated keys and
// without numbers beyond a double (nlohmann refuses those; we read them as
// infinite, so that like Go only a member they do not fit fails).
class DocGen {
 public:
  // The fixed seed gives the same documents on each run with the same standard library. Another
  // library may turn the same random bits into other picks.
  explicit DocGen(unsigned seed) : rng_(seed) {}

  std::string Doc() {
    std::string s;
    Value(s, 0);
    return s;
  }

  // Makes one to three edits, each replacing, inserting or removing one character. The characters
  // come from JSON's own signs, digits and literals, so the result is often still valid or only
  // just broken. The loop stops at an empty string, for which there is no position to pick.
  std::string Mutate(std::string s) {
    static const std::string alphabet = "{}[],:\"\\ 0123456789-+.eEtrufalsn";
    int edits = Pick(3) + 1;
    for (int k = 0; k < edits && !s.empty(); ++k) {
      std::size_t at = static_cast<std::size_t>(Pick(static_cast<int>(s.size())));
      char c = alphabet[static_cast<std::size_t>(Pick(static_cast<int>(alphabet.size())))];
      switch (Pick(3)) {
        case 0: s[at] = c; break;
        case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: s.erase(at, 1); break;
      }
    }
    return s;
  }

 private:
  // Gives 0 to n - 1, so n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  void Space(std::string& s) {
    static const char* spaces[] = {"", "", "", " ", "\n", "\t ", "\r\n"};
    s += spaces[Pick(7)];
  }

  void Value(std::string& s, int depth) {
    Space(s);
    // From depth 5 on only kinds 0 to 4 are picked, which are scalars, so the recursion ends with
    // at most five containers inside one another.
    int kind = Pick(depth >= 5 ? 5 : 7);
    switch (kind) {
      case 0: s += Pick(2) ? "true" : "false"; break;
      case 1: s += "null"; break;
      case 2: Number(s); break;
      case 3:
      case 4: String(s); break;
      case 5: {
        s += '[';
        int n = Pick(4);
        for (int i = 0; i < n; ++i) {
          if (i > 0) s += ',';
          Value(s, depth + 1);
        }
        Space(s);
        s += ']';
        break;
      }
      default: {
        s += '{';
        int n = Pick(4);
        for (int i = 0; i < n; ++i) {
          if (i > 0) s += ',';
          Space(s);
          // Numbering the keys keeps them distinct within an object, so a repeated key can only
          // come from Mutate.
          s += "\"k" + std::to_string(i) + "\"";
          Space(s);
          s += ':';
          Value(s, depth + 1);
        }
        Space(s);
        s += '}';
      }
    }
    Space(s);
  }

  void Number(std::string& s) {
    // The forms include both sides of the uint64 maximum and the int64 minimum, where reading
    // changes from integer to double, and the smallest positive double. The count given to Pick
    // below must follow the length of this list.
    static const char* forms[] = {"0", "-0", "7", "-12", "3.25", "-0.5", "1e5", "2E-3", "6.02e+23",
                                  "18446744073709551615", "18446744073709551616",
                                  "-9223372036854775808", "-9223372036854775809",
                                  "123456789012345678901234567890", "0.1", "5e-324"};
    s += forms[Pick(16)];
  }

  void String(std::string& s) {
    // The parts are JSON source, so "\\n" is a backslash and an n, not a line break. None is a
    // surrogate escape. The 13 in the loop is the length of this list.
    static const char* parts[] = {"a", "b c", "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\u0041",
                                  "\\u00e9", "\\u20ac", "\\u0000", "x1", "\\b\\f\\r"};
    s += '"';
    int n = Pick(4);
    for (int i = 0; i < n; ++i) s += parts[Pick(13)];
    s += '"';
  }

  std::mt19937 rng_;
};

// Looks through the whole tree, as one infinite number at any depth is enough to make the two
// parsers disagree.
bool HasInfinity(const Json& j) {
  if (j.is_number_float()) return !std::isfinite(j.get<double>());
  if (j.is_structured()) {
    for (const auto& e : j) {
      if (HasInfinity(e)) return true;
    }
  }
  return false;
}

bool HasRepeatedKeys(const Json& j) {
  if (j.is_object()) {
    // The cast reaches the container under the ordered map, where members are found by position.
    // The map's own lookup goes by key and could not tell two equal keys apart.
    const auto& m = static_cast<const Json::object_t::Container&>(j.get_ref<const Json::object_t&>());
    for (std::size_t a = 0; a < m.size(); ++a) {
      for (std::size_t b = a + 1; b < m.size(); ++b) {
        if (m[a].first == m[b].first) return true;
      }
      if (HasRepeatedKeys(m[a].second)) return true;
    }
  } else if (j.is_array()) {
    for (const auto& e : j) {
      if (HasRepeatedKeys(e)) return true;
    }
  }
  return false;
}

TEST(JSONParse, AgreesWithNlohmannOnRandomDocuments) {
  DocGen gen(12345);
  // Documents passed over in the loop count in neither, so the bounds at the end also show that
  // enough of them were really compared.
  int accepted = 0, rejected = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string doc = gen.Doc();
    // Even rounds keep the generated text, which is valid; odd rounds break or alter it.
    if (i % 2 == 1) doc = gen.Mutate(doc);
    // The first hex digit of a surrogate escape is d or D, so leaving out texts with these letters
    // leaves out all such escapes.
    if (doc.find_first_of("dD") != std::string::npos) continue;  // no surrogate escapes
    SCOPED_TRACE(doc);
    Json ours;
    Error err = Parse(doc, ours);
    bool theirs_ok = Json::accept(doc);
    // An edit can do this by putting a 9 into 6.02e+23 to make 6.02e+923. Parse takes that as
    // infinite and nlohmann refuses it, so this must come before the two verdicts are compared.
    if (!err && HasInfinity(ours)) continue;  // mutated into a number beyond a double
    ASSERT_EQ(!err, theirs_ok);
    if (err) {
      ++rejected;
      continue;
    }
    ++accepted;
    // Both accept such a text, and that much was checked above. The trees may differ, though,
    // since Parse keeps every occurrence of a key.
    if (HasRepeatedKeys(ours)) continue;
    // Comparing the dumped texts covers the order of members, the unescaped strings and the form
    // of each number at once.
    EXPECT_EQ(Dump(ours), Dump(Json::parse(doc)));
  }
  // Both kinds were exercised.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(rejected, 500);
}

}  // namespace
}  // namespace voxharbor::base::json
