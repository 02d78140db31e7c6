/*
 * Checks the steps of key naming one by one, then Name as a whole when no X display is available.
 * The keysym table probes both sides of every range limit. The last two tests change environment
 * variables of the whole process, so what ran earlier in the same process can matter to them.
 */
#include "client/hotkey/key_names.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "client/hotkey/binding.h"
#include "client/hotkey/x11_display.h"

namespace voxharbor::hotkey {
namespace {

// 0x110FFFF less 0x1000000 is 0x10FFFF, the last code point, so 0x1110000 must give nothing.
TEST(KeyNamesTest, KeysymRune) {
  struct Case {
    xlib::KeySym ks;
    std::optional<char32_t> want;
  } cases[] = {
      {0x1F, std::nullopt},  {0x20, U' '},          {0x61, U'a'},         {0x7E, U'~'},
      {0x7F, std::nullopt},  {0x9F, std::nullopt},  {0xA0, 0xA0},         {0xDF, U'ß'},
      {0xFF, U'ÿ'},          {0x100, std::nullopt}, {0x6C6, std::nullopt},  // legacy Cyrillic
      {0x10000FF, std::nullopt}, {0x1000100, 0x100}, {0x1000430, 0x430}, {0x110FFFF, 0x10FFFF},
      {0x1110000, std::nullopt}, {0xFE4F, std::nullopt}, {0xFE50, U'`'},  {0xFE51, 0xB4},
      {0xFE52, U'^'},        {0xFE5C, 0x2DB},       {0xFE5D, std::nullopt},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.ks);
    EXPECT_EQ(keysymRune(tc.ks), tc.want);
  }
}

// The sharp s stays as it is, because simple case mapping has no single capital for it. 0xD800
// passes the range check and is refused by its category, surrogate.
TEST(KeyNamesTest, DisplayChar) {
  struct Case {
    char32_t r;
    std::optional<std::string> want;
  } cases[] = {
      {U'a', "A"},          {U'z', "Z"},         {U'1', "1"},          {U'-', "-"},
      {U'ß', "ß"},          {U'é', "É"},         {0x430, "А"},         {0xB4, "´"},
      {0x2DB, "˛"},         {U'€', "€"},         {0x20, std::nullopt}, {0x1F, std::nullopt},
      {0x7F, std::nullopt}, {0xA0, std::nullopt},  // no-break space
      {0xAD, std::nullopt},  // soft hyphen: a format character
      {0x3000, std::nullopt}, {0xFFFD, std::nullopt}, {0xD800, std::nullopt},
      {0x0301, "\xCC\x81"},  // a combining mark is printable
  };
  for (const Case& tc : cases) {
    // Converted so that the trace shows a number.
    SCOPED_TRACE(static_cast<uint32_t>(tc.r));
    EXPECT_EQ(displayChar(tc.r), tc.want);
  }
}

TEST(KeyNamesTest, CharKeys) {
  for (Code c : {0x04, 0x1D, 0x1E, 0x27, 0x2D, 0x38, 0x64, 0x87, 0x89}) EXPECT_TRUE(isCharKey(c)) << c;
  // Mostly direct neighbours of the accepted ranges: 0x28 follows 0x27, 0x2C precedes 0x2D and
  // 0x39 follows 0x38.
  for (Code c : {0x03, 0x28, 0x2C, 0x39, 0x63, 0x88, 0xE0, 0x1004}) EXPECT_FALSE(isCharKey(c)) << c;
  EXPECT_EQ(osName(0x04, nullptr), std::nullopt);
}

TEST(KeyNamesTest, EnglishWithoutDisplay) {
  unsetenv("DISPLAY");
  EXPECT_EQ(Name(0x04), "A");
  EXPECT_EQ(Name(0x2E), "=");
  EXPECT_EQ(Name(Mouse(4)), "Mouse 4 (Back)");
  // 0x95 has no name row and lies outside the mouse and media ranges, so it gets the hex form.
  EXPECT_EQ(Name(0x95), "Key 0x95");
  EXPECT_EQ(String(Binding{{0xE0, 0x04}}, Name), "Left Ctrl + A");
  EXPECT_EQ(x11Shared(), nullptr);
}

TEST(KeyNamesTest, WaylandSessionOpensNoDisplay) {
  // A display that would be tried: opening it would still fail, but the
  // attempt is what must not happen.
  const bool triedBefore = x11SharedTried();  // only when run in one process with others
  setenv("DISPLAY", ":4711", 1);
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_EQ(Name(0x04), "A");
  EXPECT_EQ(Name(0x1C), "Y");
  // An attempt by an earlier test would already show in the flag, so it is checked only if it was
  // unset at the start.
  if (!triedBefore) {
    EXPECT_FALSE(x11SharedTried());
  }
  // Later tests in the same process must not inherit these settings.
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DISPLAY");
}

}  // namespace
}  // namespace voxharbor::hotkey
