// Lists read within a limit: what is kept, and that what is dropped is
// still read and checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace voxharbor::base::json {
namespace {

struct Item {
  std::uint32_t id = 0;
  std::string name;
};

template <class IO, Self<Item> R>
void Describe(IO& io, R& r) {
  // An empty name is left out of the text while id is written even at 0, so a default Item appears
  // as {"id":0} in the expected texts.
  io.Field("id", r.id).FieldOmitEmpty("name", r.name);
}
void ToJSON(Writer& out, const Item& v) {
  ObjectWriter w(out);
  Describe(w, v);
}
void FromJSON(Reader& in, Item& v) {
  // Describe only registers where each member goes. The object is read when r is destroyed at the
  // closing brace, so v has to outlive r.
  ObjectReader r(in);
  Describe(r, v);
}

// With neither a key function nor a test, the first two elements of the text are kept, repeats
// included.
constexpr ListLimit<Item> kFirstTwo{2};
// Elements with id 0 are refused before they count. A repeated id overwrites the element already
// held, even once the list is full: of ids 5, 2, 5, 7, 8, 2 the list holds 5, 2, 7, with the
// second 5 and the second 2 in the places of the first.
constexpr ListLimit<Item, std::uint32_t> kThreeByID{
    3, [](const Item& i) { return i.id; }, [](const Item& i) { return i.id != 0; }};
constexpr ListLimit<std::string, std::string> kTwoNames{2, [](const std::string& s) { return s; }};
// The null key function means that equal elements are not merged. Unnamed elements do not use up
// one of the two places.
constexpr ListLimit<Item> kFirstTwoNamed{2, nullptr, [](const Item& i) { return !i.name.empty(); }};

struct Lists {
  std::vector<Item> first, byID, named;
  std::vector<std::string> names;
};

template <class IO, Self<Lists> R>
void Describe(IO& io, R& r) {
  // byId is the one list written with Field, so it shows up as "byId":[] in the expected texts
  // even when nothing was kept.
  io.FieldOmitEmpty("first", r.first, kFirstTwo)
      .Field("byId", r.byID, kThreeByID)
      .FieldOmitEmpty("names", r.names, kTwoNames)
      .FieldOmitEmpty("named", r.named, kFirstTwoNamed);
}
void ToJSON(Writer& out, const Lists& v) {
  ObjectWriter w(out);
  Describe(w, v);
}
void FromJSON(Reader& in, Lists& v) {
  ObjectReader r(in);
  Describe(r, v);
}

TEST(JSONListLimit, KeepsWhatTheLimitSays) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;  // the lists as written back
  };
  const Case cases[] = {
      {"within the limits", R"({"first":[{"id":1}],"byId":[{"id":4},{"id":2}],"names":["a"]})",
       R"({"first":[{"id":1}],"byId":[{"id":4},{"id":2}],"names":["a"]})"},
      {"the first elements", R"({"first":[{"id":1},{"id":2},{"id":3},{"id":4}]})",
       R"({"first":[{"id":1},{"id":2}],"byId":[]})"},
      {"refused keys dropped, a repeated key replaced in place, new keys past the limit dropped",
       R"({"byId":[{"id":0,"name":"z"},{"id":5,"name":"a"},{"id":2},{"id":5,"name":"b"},)"
       R"({"id":0},{"id":7},{"id":8},{"id":2,"name":"c"},{"id":8,"name":"d"},{"id":5,"name":"e"}]})",
       R"({"byId":[{"id":5,"name":"e"},{"id":2,"name":"c"},{"id":7}]})"},
      {"null elements are default elements", R"({"first":[null,{"id":1},null],"byId":[null,{"id":3}]})",
       R"({"first":[{"id":0},{"id":1}],"byId":[{"id":3}]})"},
      {"the first elements that are kept, repeats too",
       R"({"named":[{"id":1},{"id":2,"name":"a"},null,{"id":3},{"id":2,"name":"a"},{"id":4,"name":"b"}]})",
       R"({"byId":[],"named":[{"id":2,"name":"a"},{"id":2,"name":"a"}]})"},
      {"keys of any type", R"({"names":["a","b","a","c","b"]})", R"({"byId":[],"names":["a","b"]})"},
      {"the last occurrence of a list", R"({"names":["a","b"],"NAMES":["c"]})",
       R"({"byId":[],"names":["c"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lists l;
    Error err = Unmarshal(c.in, l);
    ASSERT_FALSE(err) << err.Message();
    // The limits act on reading alone, so writing the lists back shows exactly what reading kept.
    auto text = Marshal(l);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.want);
  }
}

TEST(JSONListLimit, NullClearsAndWritingKeepsEverything) {
  Lists l;
  l.first = {{1, ""}, {2, ""}, {3, ""}};
  // Both items carry the id that kThreeByID refuses, and the same id twice, yet both must be
  // written.
  l.byID = {{0, "a"}, {0, "b"}};
  auto text = Marshal(l);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"first":[{"id":1},{"id":2},{"id":3}],"byId":[{"id":0,"name":"a"},{"id":0,"name":"b"}]})");
  // The lists still hold the items from above, so null has to empty them, not leave them as they
  // were.
  ASSERT_FALSE(Unmarshal(R"({"first":null,"byId":null})", l));
  EXPECT_TRUE(l.first.empty());
  EXPECT_TRUE(l.byID.empty());
}

TEST(JSONListLimit, DroppedElementsAreCheckedAndNamedByTheirPlace) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Positions count the elements of the text, not those kept: byId[5] is the sixth element, though
  // only three are held by then. In the last case the offset 44 is that of the ']' standing where
  // the fourth object needs ',' or '}'.
  const Case cases[] = {
      {R"({"first":[{"id":1},{"id":2},{"id":3},{"id":"x"}]})",
       "json: cannot decode string into field first[3].id of type uint32"},
      {R"({"byId":[{"id":1},{"id":2},{"id":3},{"id":4},{"id":0},{"id":1,"name":7}]})",
       "json: cannot decode number into field byId[5].name of type string"},
      {R"({"byId":[{"id":0},{"id":-1}]})", "json: cannot decode number -1 into field byId[1].id of type uint32"},
      {R"({"names":["a","b","c",{}]})", "json: cannot decode object into field names[3] of type string"},
      {R"({"named":[{"id":1},{"name":"a"},{"name":"b"},{"id":1},{"id":true}]})",
       "json: cannot decode bool into field named[4].id of type uint32"},
      {R"({"byId":{"id":1}})", "json: cannot decode object into field byId of type array"},
      {R"({"first":[{"id":1},{"id":2},{"id":3},{"id":4]})", "json: syntax error at offset 44"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Lists l;
    Error err = Unmarshal(c.in, l);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
  }
}

}  // namespace
}  // namespace voxharbor::base::json
