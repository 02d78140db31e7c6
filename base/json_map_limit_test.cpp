// Maps read within a limit: which keys are kept whatever their order, and
// that what is dropped is still read and checked.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/json.h"

// A namespace of its own: unity builds put test files together.
namespace voxharbor::base::json::map_limit_test {
namespace {

// Zero and negative numbers are refused without taking a place, so [0,1,-2,2,3,4] gives [1,2].
constexpr ListLimit<int> kTwoPositive{2, nullptr, [](const int& n) { return n > 0; }};
// The second argument decides by the key alone whether a member may be kept. The third reads the
// value, which puts a limit on each inner list as well as on the map.
constexpr MapLimit<std::vector<int>> kThreeShortKeys{
    3, [](std::string_view k) { return !k.empty() && k.size() <= 2; },
    [](Reader& in, std::vector<int>& v) { ReadList(in, v, kTwoPositive); }};
constexpr MapLimit<int> kTwoKeys{2};

struct Maps {
  std::map<std::string, std::vector<int>> lists;
  std::map<std::string, int> numbers;
};

template <class IO, Self<Maps> R>
void Describe(IO& io, R& r) {
  io.FieldOmitEmpty("lists", r.lists, kThreeShortKeys).FieldOmitEmpty("numbers", r.numbers, kTwoKeys);
}
void ToJSON(Writer& out, const Maps& v) {
  ObjectWriter w(out);
  Describe(w, v);
}
void FromJSON(Reader& in, Maps& v) {
  ObjectReader r(in);
  Describe(r, v);
}

TEST(JSONMapLimit, KeepsTheFirstKeysInTheMapsOrderWithTheirLastValues) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;  // the maps as written back
  };
  // A full map gives up its largest key for a smaller one. With room for three, e, d and c are
  // held, b pushes out e, f is refused, and a pushes out d, leaving a, b, c. The largest held key
  // can only get smaller from then on, so a key once pushed out cannot come back with a later
  // value.
  const Case cases[] = {
      {"within the limits", R"({"lists":{"b":[1],"a":[2,3]},"numbers":{"x":1}})",
       R"({"lists":{"a":[2,3],"b":[1]},"numbers":{"x":1}})"},
      {"the smallest keys whatever their order, refused keys dropped",
       R"({"lists":{"e":[1],"":[2],"d":[3],"long":[4],"c":[5],"b":[6],"f":[7],"a":[8]}})",
       R"({"lists":{"a":[8],"b":[6],"c":[5]}})"},
      {"a held key takes its last value, a key pushed out stays out",
       R"({"lists":{"c":[1],"b":[2],"d":[3],"c":[4],"a":[5],"c":[6],"c":[7],"d":[8]}})",
       R"({"lists":{"a":[5],"b":[2],"c":[7]}})"},
      {"values within their own limit", R"({"lists":{"a":[0,1,-2,2,3,4],"b":[],"c":null}})",
       R"({"lists":{"a":[1,2],"b":[],"c":[]}})"},
      {"no read given: the value's own", R"({"numbers":{"z":1,"y":2,"x":3,"y":4}})", R"({"numbers":{"x":3,"y":4}})"},
      {"a map given twice: the later adds to the earlier, within the limit",
       R"({"numbers":{"b":1},"NUMBERS":{"c":2,"a":3}})", R"({"numbers":{"a":3,"b":1}})"},
      {"null", R"({"lists":null})", R"({})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Maps m;
    Error err = Unmarshal(c.in, m);
    ASSERT_FALSE(err) << err.Message();
    auto text = Marshal(m);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.want);
  }
}

TEST(JSONMapLimit, WritingKeepsEverything) {
  Maps m;
  // On reading, kTwoKeys would drop one of these numbers, and "long key" and its zeros would be
  // refused. Writing applies none of this.
  m.numbers = {{"a", 1}, {"b", 2}, {"c", 3}};
  m.lists = {{"long key", {0, 0, 0}}};
  auto text = Marshal(m);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"lists":{"long key":[0,0,0]},"numbers":{"a":1,"b":2,"c":3}})");
}

// Whole: the same maps read without their limits.
struct Whole {
  std::map<std::string, std::vector<int>> lists;
  std::map<std::string, int> numbers;
};
void FromJSON(Reader& in, Whole& v) {
  ObjectReader r(in);
  r.Field("lists", v.lists).Field("numbers", v.numbers);
}

TEST(JSONMapLimit, DroppedMembersFailAsTheWholeMapWould) {
  // The first three texts have their fault in a part the limits drop: a key past the second, a
  // value under the refused empty key, and an element after two positive numbers were found. The
  // other two are of the wrong kind or cut short.
  const char* const texts[] = {
      R"({"numbers":{"a":1,"b":2,"c":3,"d":"x"}})",
      R"({"lists":{"a":[],"b":[],"c":[],"d":[],"":[1,2,3,4,true]}})",
      R"({"lists":{"a":[1,2,3,-4,{}]}})",
      R"({"lists":[]})",
      R"({"numbers":{"a":1,"b":2,"c":3,"d":4)",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Maps bounded;
    Whole whole;
    const Error after = Unmarshal(text, bounded), before = Unmarshal(text, whole);
    // The unlimited read must fail too, or the comparison of messages below would say nothing.
    // Equal messages mean the same cause at the same place.
    ASSERT_TRUE(before);
    ASSERT_TRUE(after);
    EXPECT_EQ(after.Message(), before.Message());
  }
}

}  // namespace
}  // namespace voxharbor::base::json::map_limit_test
