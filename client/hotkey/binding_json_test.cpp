/*
 * Checks the JSON text of bindings and statuses and reads it back. The write tests compare exact
 * text and then require the parsed value to equal the original, so a change of key name or order
 * shows up here; the read test covers lenient and rejected input.
 */
#include "client/hotkey/binding_json.h"

#include <gtest/gtest.h>

namespace voxharbor::hotkey {
namespace {

namespace json = base::json;

TEST(BindingJSONTest, Write) {
  struct Case {
    Binding b;
    const char* want;
  };
  const Case cases[] = {
      {Binding{{0xE0, 0x04}}, R"({"keys":[224,4]})"},
      {Binding{{Mouse(4)}}, R"({"keys":[4100]})"},
      {Binding{{0xFFFF}}, R"({"keys":[65535]})"},
  };
  for (const Case& c : cases) {
    auto text = json::Marshal(c.b);
    ASSERT_TRUE(text.ok()) << text.error().Message();
    EXPECT_EQ(*text, c.want);
    Binding back;
    ASSERT_FALSE(json::Unmarshal(*text, back));
    EXPECT_EQ(back, c.b);
  }
  // An empty binding still has its list.
  auto empty = json::Marshal(Binding{});
  ASSERT_TRUE(empty.ok());
  // Starts with a code in it, so the check passes only if reading the empty list clears what was
  // there.
  Binding back{{1}};
  ASSERT_FALSE(json::Unmarshal(*empty, back));
  EXPECT_TRUE(back.Keys.empty());
}

TEST(BindingJSONTest, Read) {
  struct Case {
    const char* text;
    std::vector<Code> want;
    bool ok;
  };
  // 65535 is the largest code, so 65536 is the first one too big. A null list and a missing one
  // both read as no keys.
  const Case cases[] = {
      {R"({"keys":[4,224]})", {4, 224}, true},
      {R"({"Keys":[5]})", {5}, true},
      {R"({"keys":null})", {}, true},
      {R"({"keys":[],"other":1})", {}, true},
      {R"({})", {}, true},
      {R"({"keys":[65536]})", {}, false},
      {R"({"keys":[-1]})", {}, false},
      {R"({"keys":[1.5]})", {}, false},
      {R"({"keys":["a"]})", {}, false},
      {R"({"keys":4})", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Binding b;
    base::Error err = json::Unmarshal(c.text, b);
    // An error tests as true, so !err means the text was accepted.
    EXPECT_EQ(!err, c.ok) << err.Message();
    if (c.ok) {
      EXPECT_EQ(b.Keys, c.want);
    }
  }
}

TEST(StatusJSONTest, WriteAndRead) {
  struct Case {
    Status s;
    const char* want;
  };
  const Case cases[] = {
      {Status{true, "x11+evdev", false, ""},
       R"({"supported":true,"backend":"x11+evdev","needsPermission":false})"},
      {Status{false, "none", true, "Reading /dev/input is not permitted."},
       R"({"supported":false,"backend":"none","needsPermission":true,"hint":"Reading /dev/input is not permitted."})"},
  };
  for (const Case& c : cases) {
    auto text = json::Marshal(c.s);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.want);
    Status back;
    ASSERT_FALSE(json::Unmarshal(*text, back));
    EXPECT_EQ(back, c.s);
  }
}

}  // namespace
}  // namespace voxharbor::hotkey
