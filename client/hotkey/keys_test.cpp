/*
 * Checks the code classes, the display names and the Code-to-evdev table against values written
 * out by hand. The classifiers and englishName are tried at the edges of their ranges, while the
 * shared platformKeymap() is asked in both directions and for the two lists derived from its maps.
 * The last test builds a small keymap of its own, in which repeats and conflicts can be traced by
 * eye. The expected totals 161, 177, 175 and 173 follow from one another, so a new table row
 * usually moves several of them.
 */
#include "client/hotkey/keys.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace voxharbor::hotkey {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Takes the modifier and mouse ranges at their first and last member and at the neighbour just
// outside each end. 0x1000 is the base of the mouse codes and not a button, so it has button 0 and
// class 1, like an ordinary key.
TEST(CodeTest, Classes) {
  struct Case {
    Code code;
    bool modifier, mouse;
    int button, cls;
  };
  // The button column is the distance from the base: 0x1020 - 0x1000 = 32. Buttons count from 1,
  // which leaves 0 free to mean "not a mouse code".
  const Case cases[] = {
      {0x00, false, false, 0, 1},   {0x04, false, false, 0, 1},
      {0xDF, false, false, 0, 1},   {0xE0, true, false, 0, 0},
      {0xE7, true, false, 0, 0},    {0xE8, false, false, 0, 1},
      {0x1000, false, false, 0, 1}, {0x1001, false, true, 1, 2},
      {0x1005, false, true, 5, 2},  {0x1020, false, true, 32, 2},
      {0x1021, false, false, 0, 1}, {0x20B5, false, false, 0, 1},
  };
  for (const Case& c : cases) {
    // Prints the code in decimal next to a failure, so 0xE0 appears as 224.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(IsModifier(c.code), c.modifier);
    EXPECT_EQ(IsMouse(c.code), c.mouse);
    EXPECT_EQ(MouseButton(c.code), c.button);
    EXPECT_EQ(codeClass(c.code), c.cls);
  }
  EXPECT_EQ(Mouse(1), 0x1001);
  EXPECT_EQ(Mouse(32), 0x1020);
}

// The strict comparison of neighbours covers duplicates as well as order: in a list that rises at
// each step no code can come back.
TEST(KeyInfosTest, RowsAscendingAndUnique) {
  auto rows = keyInfos();
  ASSERT_EQ(rows.size(), 161u);
  for (size_t i = 1; i < rows.size(); i++) EXPECT_LT(rows[i - 1].code, rows[i].code) << i;
  for (const keyInfo& k : rows) {
    EXPECT_FALSE(k.name.empty()) << k.code;
    // Ties the lookup to the table. A code with a row has to give that row's text and must not
    // drop into the numbered or hexadecimal fallbacks.
    EXPECT_EQ(englishName(k.code), k.name);
  }
}

// The fallback rows show where the pattern changes. Codes in the mouse block that are no button
// print their distance from the base (0x1021 gives 0x21), the 0x2000 block prints its offset
// padded to three digits (0x20B4 gives 0x0B4), and the rest print the whole code with at least two
// digits (0x03, but 0xFFF).
TEST(EnglishNameTest, Names) {
  struct Case {
    Code code;
    const char* name;
  };
  const Case cases[] = {
      // Letters and digits.
      {0x04, "A"}, {0x1D, "Z"}, {0x1E, "1"}, {0x26, "9"}, {0x27, "0"},
      {0x28, "Enter"}, {0x29, "Esc"}, {0x2A, "Backspace"}, {0x2B, "Tab"}, {0x2C, "Space"},
      // Punctuation.
      {0x2D, "-"}, {0x2E, "="}, {0x2F, "["}, {0x30, "]"}, {0x31, "\\"}, {0x32, "#"},
      {0x33, ";"}, {0x34, "'"}, {0x35, "`"}, {0x36, ","}, {0x37, "."}, {0x38, "/"},
      {0x39, "Caps Lock"}, {0x3A, "F1"}, {0x45, "F12"},
      {0x46, "Print Screen"}, {0x47, "Scroll Lock"}, {0x48, "Pause"}, {0x49, "Insert"},
      {0x4A, "Home"}, {0x4B, "Page Up"}, {0x4C, "Delete"}, {0x4D, "End"},
      {0x4E, "Page Down"}, {0x4F, "Right Arrow"}, {0x50, "Left Arrow"},
      {0x51, "Down Arrow"}, {0x52, "Up Arrow"},
      // Keypad.
      {0x53, "Num Lock"}, {0x54, "Num /"}, {0x55, "Num *"}, {0x56, "Num -"},
      {0x57, "Num +"}, {0x58, "Num Enter"}, {0x59, "Num 1"}, {0x61, "Num 9"},
      {0x62, "Num 0"}, {0x63, "Num ."},
      {0x64, "Intl Backslash"}, {0x65, "Context Menu"}, {0x66, "Power"}, {0x67, "Num ="},
      {0x68, "F13"}, {0x73, "F24"},
      {0x74, "Execute"}, {0x75, "Help"}, {0x76, "Menu"}, {0x77, "Select"}, {0x78, "Stop"},
      {0x79, "Again"}, {0x7A, "Undo"}, {0x7B, "Cut"}, {0x7C, "Copy"}, {0x7D, "Paste"},
      {0x7E, "Find"}, {0x7F, "Volume Mute"}, {0x80, "Volume Up"}, {0x81, "Volume Down"},
      {0x85, "Num ,"}, {0x87, "Ro"}, {0x88, "Katakana/Hiragana"}, {0x89, "Yen"},
      {0x8A, "Henkan"}, {0x8B, "Muhenkan"}, {0x8C, "Num JP ,"},
      {0x90, "Hangul/Kana"}, {0x91, "Hanja/Eisu"}, {0x92, "Katakana"}, {0x93, "Hiragana"},
      {0x94, "Zenkaku/Hankaku"},
      // Modifiers.
      {0xE0, "Left Ctrl"}, {0xE1, "Left Shift"}, {0xE2, "Left Alt"}, {0xE3, "Left Super"},
      {0xE4, "Right Ctrl"}, {0xE5, "Right Shift"}, {0xE6, "Right Alt"},
      {0xE7, "Right Super"},
      // Media keys.
      {0x20B5, "Next Track"}, {0x20B6, "Previous Track"}, {0x20B7, "Stop Media"},
      {0x20CD, "Play/Pause"}, {0x2183, "Media Select"}, {0x218A, "Mail"},
      {0x2192, "Calculator"}, {0x2194, "My Computer"}, {0x2221, "Browser Search"},
      {0x2223, "Browser Home"}, {0x2224, "Browser Back"}, {0x2225, "Browser Forward"},
      {0x2226, "Browser Stop"}, {0x2227, "Browser Refresh"}, {0x222A, "Browser Favorites"},
      // Mouse buttons.
      {0x1001, "Mouse 1 (Left)"}, {0x1002, "Mouse 2 (Right)"}, {0x1003, "Mouse 3 (Middle)"},
      {0x1004, "Mouse 4 (Back)"}, {0x1005, "Mouse 5 (Forward)"}, {0x1006, "Mouse 6"},
      {0x1010, "Mouse 16"}, {0x1020, "Mouse 32"},
      // Fallbacks.
      {0x1000, "Mouse 0x0"}, {0x1021, "Mouse 0x21"}, {0x1FFF, "Mouse 0xFFF"},
      {0x2000, "Media 0x000"}, {0x2001, "Media 0x001"}, {0x2FFF, "Media 0xFFF"},
      {0x20B4, "Media 0x0B4"},
      {0x00, "Key 0x00"}, {0x03, "Key 0x03"}, {0x82, "Key 0x82"}, {0x83, "Key 0x83"},
      {0x84, "Key 0x84"}, {0x86, "Key 0x86"}, {0x8D, "Key 0x8D"}, {0x8E, "Key 0x8E"},
      {0x8F, "Key 0x8F"}, {0x95, "Key 0x95"}, {0xE8, "Key 0xE8"}, {0xFFF, "Key 0xFFF"},
      {0x3000, "Key 0x3000"}, {0xFFFF, "Key 0xFFFF"},
  };
  // The left side is a std::string, so the comparison is of text and not of pointers. std::hex
  // makes the code in a failure message look like the table above.
  for (const Case& c : cases) EXPECT_EQ(englishName(c.code), c.name) << std::hex << c.code;
}

// Fills in the codes between the end points listed in Names: 0x04 + 25 = 0x1D is Z, 0x3A + 11 =
// 0x45 is F12 and 0x68 + 11 = 0x73 is F24.
TEST(EnglishNameTest, RangesFollowTheirPattern) {
  for (int i = 0; i < 26; i++) EXPECT_EQ(englishName(0x04 + i), std::string(1, char('A' + i)));
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(englishName(0x3A + i), "F" + std::to_string(i + 1));
    EXPECT_EQ(englishName(0x68 + i), "F" + std::to_string(i + 13));
  }
  // Zero sits after nine in both rows, so the loop runs from 1 to 9: 0x1D + 9 = 0x26 is "9" and
  // 0x27 is "0". With i = 0 it would land on Z and Num Enter.
  for (int i = 1; i <= 9; i++) {
    EXPECT_EQ(englishName(0x1D + i), std::to_string(i));
    EXPECT_EQ(englishName(0x58 + i), "Num " + std::to_string(i));
  }
  // Starts at 6 because buttons 1 to 5 carry an extra label in parentheses.
  for (int n = 6; n <= 32; n++) EXPECT_EQ(englishName(Mouse(n)), "Mouse " + std::to_string(n));
}

// The 161 named keys have one pair each and the 14 readable mouse buttons one each, plus a second
// for Mouse 4 and Mouse 5: 161 + 14 + 2 = 177.
TEST(KeymapTest, TableSize) { EXPECT_EQ(keymapEntries().size(), 177u); }

// The table against the kernel's own names of its input codes.
TEST(KeymapTest, KernelCodes) {
  const keymap& km = platformKeymap();
  struct Case {
    Code code;
    std::vector<uint16_t> os;
  };
  // The order inside the braces counts, since the vectors are compared element by element. Two
  // Codes may share an evdev code, as 0x31 and 0x32 do, and ToOS answers for both; only the
  // reverse lookup has to choose. BTN_TASK is 279, so Mouse(7) goes on at 280 and Mouse(14) ends
  // at 287.
  const Case cases[] = {
      {0x04, {KEY_A}}, {0x05, {KEY_B}}, {0x06, {KEY_C}}, {0x07, {KEY_D}}, {0x08, {KEY_E}},
      {0x09, {KEY_F}}, {0x0A, {KEY_G}}, {0x0B, {KEY_H}}, {0x0C, {KEY_I}}, {0x0D, {KEY_J}},
      {0x0E, {KEY_K}}, {0x0F, {KEY_L}}, {0x10, {KEY_M}}, {0x11, {KEY_N}}, {0x12, {KEY_O}},
      {0x13, {KEY_P}}, {0x14, {KEY_Q}}, {0x15, {KEY_R}}, {0x16, {KEY_S}}, {0x17, {KEY_T}},
      {0x18, {KEY_U}}, {0x19, {KEY_V}}, {0x1A, {KEY_W}}, {0x1B, {KEY_X}}, {0x1C, {KEY_Y}},
      {0x1D, {KEY_Z}},
      {0x1E, {KEY_1}}, {0x26, {KEY_9}}, {0x27, {KEY_0}},
      {0x28, {KEY_ENTER}}, {0x29, {KEY_ESC}}, {0x2A, {KEY_BACKSPACE}}, {0x2B, {KEY_TAB}},
      {0x2C, {KEY_SPACE}}, {0x2D, {KEY_MINUS}}, {0x2E, {KEY_EQUAL}}, {0x2F, {KEY_LEFTBRACE}},
      {0x30, {KEY_RIGHTBRACE}}, {0x31, {KEY_BACKSLASH}}, {0x32, {KEY_BACKSLASH}},
      {0x33, {KEY_SEMICOLON}}, {0x34, {KEY_APOSTROPHE}}, {0x35, {KEY_GRAVE}},
      {0x36, {KEY_COMMA}}, {0x37, {KEY_DOT}}, {0x38, {KEY_SLASH}}, {0x39, {KEY_CAPSLOCK}},
      {0x3A, {KEY_F1}}, {0x43, {KEY_F10}}, {0x44, {KEY_F11}}, {0x45, {KEY_F12}},
      {0x46, {KEY_SYSRQ}}, {0x47, {KEY_SCROLLLOCK}}, {0x48, {KEY_PAUSE}},
      {0x49, {KEY_INSERT}}, {0x4A, {KEY_HOME}}, {0x4B, {KEY_PAGEUP}}, {0x4C, {KEY_DELETE}},
      {0x4D, {KEY_END}}, {0x4E, {KEY_PAGEDOWN}}, {0x4F, {KEY_RIGHT}}, {0x50, {KEY_LEFT}},
      {0x51, {KEY_DOWN}}, {0x52, {KEY_UP}}, {0x53, {KEY_NUMLOCK}}, {0x54, {KEY_KPSLASH}},
      {0x55, {KEY_KPASTERISK}}, {0x56, {KEY_KPMINUS}}, {0x57, {KEY_KPPLUS}},
      {0x58, {KEY_KPENTER}}, {0x59, {KEY_KP1}}, {0x5A, {KEY_KP2}}, {0x5B, {KEY_KP3}},
      {0x5C, {KEY_KP4}}, {0x5D, {KEY_KP5}}, {0x5E, {KEY_KP6}}, {0x5F, {KEY_KP7}},
      {0x60, {KEY_KP8}}, {0x61, {KEY_KP9}}, {0x62, {KEY_KP0}}, {0x63, {KEY_KPDOT}},
      {0x64, {KEY_102ND}}, {0x65, {KEY_COMPOSE}}, {0x66, {KEY_POWER}}, {0x67, {KEY_KPEQUAL}},
      {0x68, {KEY_F13}}, {0x73, {KEY_F24}},
      {0x74, {KEY_OPEN}}, {0x75, {KEY_HELP}}, {0x76, {KEY_PROPS}}, {0x77, {KEY_FRONT}},
      {0x78, {KEY_STOP}}, {0x79, {KEY_AGAIN}}, {0x7A, {KEY_UNDO}}, {0x7B, {KEY_CUT}},
      {0x7C, {KEY_COPY}}, {0x7D, {KEY_PASTE}}, {0x7E, {KEY_FIND}}, {0x7F, {KEY_MUTE}},
      {0x80, {KEY_VOLUMEUP}}, {0x81, {KEY_VOLUMEDOWN}}, {0x85, {KEY_KPCOMMA}},
      {0x87, {KEY_RO}}, {0x88, {KEY_KATAKANAHIRAGANA}}, {0x89, {KEY_YEN}},
      {0x8A, {KEY_HENKAN}}, {0x8B, {KEY_MUHENKAN}}, {0x8C, {KEY_KPJPCOMMA}},
      {0x90, {KEY_HANGEUL}}, {0x91, {KEY_HANJA}}, {0x92, {KEY_KATAKANA}},
      {0x93, {KEY_HIRAGANA}}, {0x94, {KEY_ZENKAKUHANKAKU}},
      {0xE0, {KEY_LEFTCTRL}}, {0xE1, {KEY_LEFTSHIFT}}, {0xE2, {KEY_LEFTALT}},
      {0xE3, {KEY_LEFTMETA}}, {0xE4, {KEY_RIGHTCTRL}}, {0xE5, {KEY_RIGHTSHIFT}},
      {0xE6, {KEY_RIGHTALT}}, {0xE7, {KEY_RIGHTMETA}},
      {0x20B5, {KEY_NEXTSONG}}, {0x20B6, {KEY_PREVIOUSSONG}}, {0x20B7, {KEY_STOPCD}},
      {0x20CD, {KEY_PLAYPAUSE}}, {0x2183, {KEY_CONFIG}}, {0x218A, {KEY_MAIL}},
      {0x2192, {KEY_CALC}}, {0x2194, {KEY_FILE}}, {0x2221, {KEY_SEARCH}},
      {0x2223, {KEY_HOMEPAGE}}, {0x2224, {KEY_BACK}}, {0x2225, {KEY_FORWARD}},
      {0x2226, {KEY_STOP}}, {0x2227, {KEY_REFRESH}}, {0x222A, {KEY_BOOKMARKS}},
      {0x1001, {BTN_LEFT}}, {0x1002, {BTN_RIGHT}}, {0x1003, {BTN_MIDDLE}},
      {0x1004, {BTN_SIDE, BTN_BACK}}, {0x1005, {BTN_EXTRA, BTN_FORWARD}},
      {0x1006, {BTN_TASK}}, {0x1007, {280}}, {0x100E, {287}},
      {0x100F, {}}, {0x1020, {}}, {0x00, {}}, {0x82, {}}, {0x95, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto got = km.ToOS(c.code);
    // std::span has no operator==, hence the copy into a vector.
    EXPECT_EQ(std::vector<uint16_t>(got.begin(), got.end()), c.os);
  }
  // Relies on the kernel numbering F13 to F24 without a gap. The size is asserted first because
  // got[0] on an empty span is undefined.
  for (int i = 0; i < 12; i++) {
    auto got = km.ToOS(0x68 + i);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], KEY_F13 + i);
  }
}

// Each evdev code leads back to one Code, the one whose row comes first, while one Code may own
// several evdev codes, as the mouse lines show. Reordering rows that share an evdev code would
// therefore change which Code a key press is reported as.
TEST(KeymapTest, FromOSKeepsFirstClaimant) {
  const keymap& km = platformKeymap();
  EXPECT_EQ(km.FromOS(KEY_BACKSLASH), 0x31);
  EXPECT_EQ(km.FromOS(KEY_STOP), 0x78);
  EXPECT_EQ(km.FromOS(BTN_SIDE), 0x1004);
  EXPECT_EQ(km.FromOS(BTN_BACK), 0x1004);
  EXPECT_EQ(km.FromOS(BTN_EXTRA), 0x1005);
  EXPECT_EQ(km.FromOS(BTN_FORWARD), 0x1005);
  EXPECT_EQ(km.FromOS(KEY_A), 0x04);
  EXPECT_EQ(km.FromOS(0), 0);
  EXPECT_EQ(km.FromOS(KEY_RESERVED + 84), 0);  // a gap in the kernel's numbering
  // One past 287, the highest evdev code in the table.
  EXPECT_EQ(km.FromOS(288), 0);
}

// Two of the 175 mapped Codes drop out because an earlier row claimed their only evdev code: 0x32
// loses KEY_BACKSLASH to 0x31, and 0x2226 loses KEY_STOP to 0x78. That leaves 173.
TEST(KeymapTest, CaptureSet) {
  const auto& codes = platformKeymap().Codes();
  ASSERT_EQ(codes.size(), 173u);
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  // Looks only for equal neighbours, which is enough once the list is known to be sorted.
  EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
  const std::set<Code> set(codes.begin(), codes.end());
  EXPECT_FALSE(set.count(0x32));
  EXPECT_FALSE(set.count(0x2226));
  EXPECT_TRUE(set.count(0x31));
  EXPECT_TRUE(set.count(0x78));
  // Every named key is readable, and so are mouse buttons 1 to 14.
  for (const keyInfo& k : keyInfos()) {
    if (k.code == 0x32 || k.code == 0x2226) continue;
    EXPECT_TRUE(set.count(k.code)) << k.code;
  }
  // The 16 evdev codes 272 to 287 serve 14 buttons, because Mouse 4 and Mouse 5 use two each.
  for (int n = 1; n <= 32; n++) EXPECT_EQ(set.count(Mouse(n)) == 1, n <= 14) << n;
  // 161 - 2 + 14 = 173. Together with the loops above, this shows that the set holds nothing
  // besides named keys and those buttons.
  EXPECT_EQ(set.size(), keyInfos().size() - 2 + 14);
  // Round trip: each code of the set is the claimant of its first evdev code.
  for (Code c : codes) {
    auto os = platformKeymap().ToOS(c);
    ASSERT_FALSE(os.empty()) << c;
    EXPECT_EQ(platformKeymap().FromOS(os[0]), c) << c;
  }
}

TEST(KeymapTest, OSCodes) {
  auto os = platformKeymap().OSCodes();
  EXPECT_EQ(os.size(), 175u);  // 177 pairs, KEY_BACKSLASH and KEY_STOP claimed twice
  EXPECT_TRUE(std::is_sorted(os.begin(), os.end()));
  // KEY_ESC is 1, the lowest code possible here since 0 is not in the table.
  EXPECT_EQ(os.front(), KEY_ESC);
  EXPECT_EQ(os.back(), 287);
}

TEST(KeymapTest, NewKeymapFixture) {
  // The second {0x10, 5} is a plain repeat and must not list 5 twice. {0x11, 5} comes too late to
  // claim 5, and {0x10, 7} gives 0x10 a second evdev code after another Code's row.
  const keymapEntry table[] = {{0x10, 5}, {0x10, 5}, {0x11, 5}, {0x10, 7}, {0x12, 9}, {0x13, 3}};
  keymap km = newKeymap(table);
  auto to10 = km.ToOS(0x10);
  EXPECT_THAT(std::vector<uint16_t>(to10.begin(), to10.end()), ElementsAre(5, 7));
  auto to11 = km.ToOS(0x11);
  EXPECT_THAT(std::vector<uint16_t>(to11.begin(), to11.end()), ElementsAre(5));
  EXPECT_THAT(km.ToOS(0x14), IsEmpty());
  EXPECT_EQ(km.FromOS(5), 0x10);
  EXPECT_EQ(km.FromOS(3), 0x13);
  // 0x11 is missing because its only evdev code belongs to 0x10, although ToOS(0x11) still answers
  // 5.
  EXPECT_THAT(km.Codes(), ElementsAre(0x10, 0x12, 0x13));
  // Sorted by value and not by row: 3 comes first here but last in the table.
  EXPECT_THAT(km.OSCodes(), ElementsAre(3, 5, 7, 9));
}

}  // namespace
}  // namespace voxharbor::hotkey
