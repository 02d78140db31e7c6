/*
 * Checks the cleaning of bindings, their display text and the messages of the error values. The
 * cleaning table runs each list under a single action, and a separate test mixes several actions
 * in one map.
 */
#include "client/hotkey/binding.h"

#include <gtest/gtest.h>

namespace voxharbor::hotkey {
namespace {

Binding Bind(std::vector<Code> keys) { return Binding{std::move(keys)}; }

// Gives n consecutive codes: Range(0x04, 16) is 0x04 to 0x13, all distinct and already sorted, so
// cleaning leaves them alone.
std::vector<Code> Range(Code first, size_t n) {
  std::vector<Code> v;
  for (size_t i = 0; i < n; i++) v.push_back(static_cast<Code>(first + i));
  return v;
}

TEST(NormalizeBindingsTest, Table) {
  struct Case {
    const char* name;
    std::vector<Binding> in;
    std::vector<Binding> want;  // empty: the action is left out
  };
  // These two sit on either side of the 64-entry limit. Both hold one distinct code, so only the
  // raw length decides which is kept.
  std::vector<Code> sixtyFourOf4(64, 0x04);
  std::vector<Code> sixtyFiveOf4(65, 0x04);
  std::vector<Code> sixteenPlusZeros = Range(0x04, 16);
  // 16 codes and 48 zeros make exactly 64 entries. The binding passes the length check, and
  // removing the zeros leaves the 16 codes allowed.
  sixteenPlusZeros.insert(sixteenPlusZeros.end(), 48, 0);
  const Case cases[] = {
      {"repeats collapse", {Bind({0x04}), Bind({0x04}), Bind({0x04, 0x04, 0})}, {Bind({0x04})}},
      {"sorted ascending", {Bind({0xE0, 0x1001, 0x04})}, {Bind({0x04, 0xE0, 0x1001})}},
      {"order of bindings kept", {Bind({0x05}), Bind({0x04})}, {Bind({0x05}), Bind({0x04})}},
      {"equal after cleaning", {Bind({0xE1, 0x04}), Bind({0x04, 0xE1, 0x04})}, {Bind({0xE1, 0x04})}},
      {"empty dropped", {Bind({}), Bind({0x06})}, {Bind({0x06})}},
      {"zeros only dropped", {Bind({0, 0})}, {}},
      {"no bindings", {}, {}},
      {"16 codes kept", {Bind(Range(0x04, 16))}, {Bind(Range(0x04, 16))}},
      {"17 codes dropped", {Bind(Range(0x04, 17)), Bind({0x29})}, {Bind({0x29})}},
      {"64 entries kept", {Bind(sixtyFourOf4)}, {Bind({0x04})}},
      {"65 entries dropped", {Bind(sixtyFiveOf4)}, {}},
      {"64 entries with 16 codes", {Bind(sixteenPlusZeros)}, {Bind(Range(0x04, 16))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bindings in = {{"a", c.in}};
    Bindings got = normalizeBindings(in);
    if (c.want.empty()) {
      EXPECT_EQ(got.count("a"), 0u);
    } else {
      ASSERT_EQ(got.count("a"), 1u);
      // The sorted form of a binding is compared.
      std::vector<Binding> want = c.want;
      // Lets a case list its keys in any order, such as 0xE1 before 0x04, while the order of the
      // bindings themselves is still compared.
      for (Binding& b : want) std::sort(b.Keys.begin(), b.Keys.end());
      EXPECT_EQ(got.at("a"), want);
    }
    EXPECT_EQ(in.at("a"), c.in);  // the caller's map is not changed
  }
}

TEST(NormalizeBindingsTest, ActionsIndependent) {
  Bindings in = {{"ptt", {Bind({0x04})}}, {"mute", {Bind({0x04})}}, {"away", {}}, {"deafen", {Bind({0})}}};
  Bindings got = normalizeBindings(in);
  // The same key under two actions stays in both, as repeats are dropped only within one action.
  // An empty list and one holding only a zero code leave no entry, so two of four remain.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at("ptt"), std::vector<Binding>{Bind({0x04})});
  EXPECT_EQ(got.at("mute"), std::vector<Binding>{Bind({0x04})});
}

TEST(BindingStringTest, JoinsNames) {
  EXPECT_EQ(String(Bind({0xE0, 0x04})), "Left Ctrl + A");
  // 0x95 has no name of its own here and shows as its hex code.
  EXPECT_EQ(String(Bind({0xE1, 0x1004, 0x95})), "Left Shift + Mouse 4 (Back) + Key 0x95");
  EXPECT_EQ(String(Bind({0x2C})), "Space");
  EXPECT_EQ(String(Bind({})), "");
  // A layout-aware namer (here: A labelled "Q", as on a French layout).
  auto french = [](Code c) { return c == 0x04 ? std::string("Q") : englishName(c); };
  EXPECT_EQ(String(Bind({0xE0, 0x04}), french), "Left Ctrl + Q");
}

TEST(ErrorsTest, Texts) {
  EXPECT_EQ(kErrCaptureCanceled.Message(), "hotkey capture canceled");
  EXPECT_EQ(kErrLeftClickAlone.Message(), "hotkey: the left mouse button alone cannot be bound");
  EXPECT_EQ(kErrHotkeysUnsupported.Message(),
            "hotkey: global hotkeys are not available on this system");
  EXPECT_EQ(kErrManagerClosed.Message(), "hotkey: manager closed");
}

}  // namespace
}  // namespace voxharbor::hotkey
