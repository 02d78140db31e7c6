/*
 * Holds the two key tables, display names and Linux input codes, and builds the lookups over them.
 * englishName tries mouse buttons, then the name table, then a hex form, so every code gets some
 * text. A keymap works in both directions: one code may have several Linux codes, but a Linux code
 * leads back to a single code, the first one listed. The order of the rows in kKeymapEntries
 * therefore matters. The process-wide lookups are built from constant data on first use and only
 * read afterwards.
 */
#include "client/hotkey/keys.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace voxharbor::hotkey {
namespace {

// Display names by code. Codes 0x82..0x84, 0x86 and 0x8D..0x8F have no
// row; mouse buttons are named by englishName.
constexpr keyInfo kKeyInfos[] = {
    {0x04, "A"},
    {0x05, "B"},
    {0x06, "C"},
    {0x07, "D"},
    {0x08, "E"},
    {0x09, "F"},
    {0x0A, "G"},
    {0x0B, "H"},
    {0x0C, "I"},
    {0x0D, "J"},
    {0x0E, "K"},
    {0x0F, "L"},
    {0x10, "M"},
    {0x11, "N"},
    {0x12, "O"},
    {0x13, "P"},
    {0x14, "Q"},
    {0x15, "R"},
    {0x16, "S"},
    {0x17, "T"},
    {0x18, "U"},
    {0x19, "V"},
    {0x1A, "W"},
    {0x1B, "X"},
    {0x1C, "Y"},
    {0x1D, "Z"},
    {0x1E, "1"},
    {0x1F, "2"},
    {0x20, "3"},
    {0x21, "4"},
    {0x22, "5"},
    {0x23, "6"},
    {0x24, "7"},
    {0x25, "8"},
    {0x26, "9"},
    {0x27, "0"},
    {0x28, "Enter"},
    {0x29, "Esc"},
    {0x2A, "Backspace"},
    {0x2B, "Tab"},
    {0x2C, "Space"},
    {0x2D, "-"},
    {0x2E, "="},
    {0x2F, "["},
    {0x30, "]"},
    {0x31, "\\"},
    {0x32, "#"},
    {0x33, ";"},
    {0x34, "'"},
    {0x35, "`"},
    {0x36, ","},
    {0x37, "."},
    {0x38, "/"},
    {0x39, "Caps Lock"},
    {0x3A, "F1"},
    {0x3B, "F2"},
    {0x3C, "F3"},
    {0x3D, "F4"},
    {0x3E, "F5"},
    {0x3F, "F6"},
    {0x40, "F7"},
    {0x41, "F8"},
    {0x42, "F9"},
    {0x43, "F10"},
    {0x44, "F11"},
    {0x45, "F12"},
    {0x46, "Print Screen"},
    {0x47, "Scroll Lock"},
    {0x48, "Pause"},
    {0x49, "Insert"},
    {0x4A, "Home"},
    {0x4B, "Page Up"},
    {0x4C, "Delete"},
    {0x4D, "End"},
    {0x4E, "Page Down"},
    {0x4F, "Right Arrow"},
    {0x50, "Left Arrow"},
    {0x51, "Down Arrow"},
    {0x52, "Up Arrow"},
    {0x53, "Num Lock"},
    {0x54, "Num /"},
    {0x55, "Num *"},
    {0x56, "Num -"},
    {0x57, "Num +"},
    {0x58, "Num Enter"},
    {0x59, "Num 1"},
    {0x5A, "Num 2"},
    {0x5B, "Num 3"},
    {0x5C, "Num 4"},
    {0x5D, "Num 5"},
    {0x5E, "Num 6"},
    {0x5F, "Num 7"},
    {0x60, "Num 8"},
    {0x61, "Num 9"},
    {0x62, "Num 0"},
    {0x63, "Num ."},
    {0x64, "Intl Backslash"},
    {0x65, "Context Menu"},
    {0x66, "Power"},
    {0x67, "Num ="},
    {0x68, "F13"},
    {0x69, "F14"},
    {0x6A, "F15"},
    {0x6B, "F16"},
    {0x6C, "F17"},
    {0x6D, "F18"},
    {0x6E, "F19"},
    {0x6F, "F20"},
    {0x70, "F21"},
    {0x71, "F22"},
    {0x72, "F23"},
    {0x73, "F24"},
    {0x74, "Execute"},
    {0x75, "Help"},
    {0x76, "Menu"},
    {0x77, "Select"},
    {0x78, "Stop"},
    {0x79, "Again"},
    {0x7A, "Undo"},
    {0x7B, "Cut"},
    {0x7C, "Copy"},
    {0x7D, "Paste"},
    {0x7E, "Find"},
    {0x7F, "Volume Mute"},
    {0x80, "Volume Up"},
    {0x81, "Volume Down"},
    {0x85, "Num ,"},
    {0x87, "Ro"},
    {0x88, "Katakana/Hiragana"},
    {0x89, "Yen"},
    {0x8A, "Henkan"},
    {0x8B, "Muhenkan"},
    {0x8C, "Num JP ,"},
    {0x90, "Hangul/Kana"},
    {0x91, "Hanja/Eisu"},
    {0x92, "Katakana"},
    {0x93, "Hiragana"},
    {0x94, "Zenkaku/Hankaku"},
    {0xE0, "Left Ctrl"},
    {0xE1, "Left Shift"},
    {0xE2, "Left Alt"},
    {0xE3, "Left Super"},
    {0xE4, "Right Ctrl"},
    {0xE5, "Right Shift"},
    {0xE6, "Right Alt"},
    {0xE7, "Right Super"},
    {0x20B5, "Next Track"},
    {0x20B6, "Previous Track"},
    {0x20B7, "Stop Media"},
    {0x20CD, "Play/Pause"},
    {0x2183, "Media Select"},
    {0x218A, "Mail"},
    {0x2192, "Calculator"},
    {0x2194, "My Computer"},
    {0x2221, "Browser Search"},
    {0x2223, "Browser Home"},
    {0x2224, "Browser Back"},
    {0x2225, "Browser Forward"},
    {0x2226, "Browser Stop"},
    {0x2227, "Browser Refresh"},
    {0x222A, "Browser Favorites"},
};

// Code to Linux input key code. The keyboard rows follow the kernel's HID
// keyboard translation. Mouse 4 (back) reads BTN_SIDE and BTN_BACK, Mouse 5
// (forward) BTN_EXTRA and BTN_FORWARD; 0x31 and 0x32 share KEY_BACKSLASH,
// 0x78 (Stop) and 0x2226 (Browser Stop) share KEY_STOP.
constexpr keymapEntry kKeymapEntries[] = {
    {0x04, 30}, {0x05, 48}, {0x06, 46}, {0x07, 32}, {0x08, 18}, {0x09, 33},
    {0x0A, 34}, {0x0B, 35}, {0x0C, 23}, {0x0D, 36}, {0x0E, 37}, {0x0F, 38},
    {0x10, 50}, {0x11, 49}, {0x12, 24}, {0x13, 25}, {0x14, 16}, {0x15, 19},
    {0x16, 31}, {0x17, 20}, {0x18, 22}, {0x19, 47}, {0x1A, 17}, {0x1B, 45},
    {0x1C, 21}, {0x1D, 44}, {0x1E, 2}, {0x1F, 3}, {0x20, 4}, {0x21, 5},
    {0x22, 6}, {0x23, 7}, {0x24, 8}, {0x25, 9}, {0x26, 10}, {0x27, 11},
    {0x3A, 59}, {0x3B, 60}, {0x3C, 61}, {0x3D, 62}, {0x3E, 63}, {0x3F, 64},
    {0x40, 65}, {0x41, 66}, {0x42, 67}, {0x43, 68}, {0x68, 183}, {0x69, 184},
    {0x6A, 185}, {0x6B, 186}, {0x6C, 187}, {0x6D, 188}, {0x6E, 189},
    {0x6F, 190}, {0x70, 191}, {0x71, 192}, {0x72, 193}, {0x73, 194}, {0x28, 28},
    {0x29, 1}, {0x2A, 14}, {0x2B, 15}, {0x2C, 57}, {0x2D, 12}, {0x2E, 13},
    {0x2F, 26}, {0x30, 27}, {0x31, 43}, {0x32, 43}, {0x33, 39}, {0x34, 40},
    {0x35, 41}, {0x36, 51}, {0x37, 52}, {0x38, 53}, {0x39, 58}, {0x44, 87},
    {0x45, 88}, {0x46, 99}, {0x47, 70}, {0x48, 119}, {0x49, 110}, {0x4A, 102},
    {0x4B, 104}, {0x4C, 111}, {0x4D, 107}, {0x4E, 109}, {0x4F, 106},
    {0x50, 105}, {0x51, 108}, {0x52, 103}, {0x53, 69}, {0x54, 98}, {0x55, 55},
    {0x56, 74}, {0x57, 78}, {0x58, 96}, {0x59, 79}, {0x5A, 80}, {0x5B, 81},
    {0x5C, 75}, {0x5D, 76}, {0x5E, 77}, {0x5F, 71}, {0x60, 72}, {0x61, 73},
    {0x62, 82}, {0x63, 83}, {0x64, 86}, {0x65, 127}, {0x66, 116}, {0x67, 117},
    {0x74, 134}, {0x75, 138}, {0x76, 130}, {0x77, 132}, {0x78, 128},
    {0x79, 129}, {0x7A, 131}, {0x7B, 137}, {0x7C, 133}, {0x7D, 135},
    {0x7E, 136}, {0x7F, 113}, {0x80, 115}, {0x81, 114}, {0x85, 121}, {0x87, 89},
    {0x88, 93}, {0x89, 124}, {0x8A, 92}, {0x8B, 94}, {0x8C, 95}, {0x90, 122},
    {0x91, 123}, {0x92, 90}, {0x93, 91}, {0x94, 85}, {0xE0, 29}, {0xE1, 42},
    {0xE2, 56}, {0xE3, 125}, {0xE4, 97}, {0xE5, 54}, {0xE6, 100}, {0xE7, 126},
    {0x20B5, 163}, {0x20B6, 165}, {0x20B7, 166}, {0x20CD, 164}, {0x2183, 171},
    {0x218A, 155}, {0x2192, 140}, {0x2194, 144}, {0x2221, 217}, {0x2223, 172},
    {0x2224, 158}, {0x2225, 159}, {0x2226, 128}, {0x2227, 173}, {0x222A, 156},
    {0x1001, 272}, {0x1002, 273}, {0x1003, 274}, {0x1004, 275}, {0x1005, 276},
    {0x1005, 277}, {0x1004, 278}, {0x1006, 279}, {0x1007, 280}, {0x1008, 281},
    {0x1009, 282}, {0x100A, 283}, {0x100B, 284}, {0x100C, 285}, {0x100D, 286},
    {0x100E, 287},
};

// Catches a row lost or added by accident; an intended change to a table must change its number
// too.
static_assert(std::size(kKeyInfos) == 161);
// These are 161 keyboard and media rows, as many as there are names, plus 16 mouse rows for 14
// buttons, since 0x1004 and 0x1005 take two rows each.
static_assert(std::size(kKeymapEntries) == 177);

// Built on the first call, which C++ makes safe between threads, and never freed, so lookups still
// work while static objects are destroyed at exit. The views point at string literals, which last
// as long as the program.
const std::unordered_map<Code, std::string_view>& infoByCode() {
  static const auto* byCode = [] {
    auto* m = new std::unordered_map<Code, std::string_view>();
    for (const keyInfo& k : kKeyInfos) m->emplace(k.code, k.name);
    return m;
  }();
  return *byCode;
}

// The format must take exactly one unsigned value. The longest media form, "Media 0xFFF", needs 11
// characters; text too long for the buffer would be cut, not overrun it.
std::string formatCode(const char* fmt, unsigned value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

}  // namespace

// The span views static constant data, so callers may keep it.
std::span<const keyInfo> keyInfos() { return kKeyInfos; }

// Rows come in table order, and both codes and Linux codes can repeat. Code that needs unique
// values should go through a keymap instead.
std::span<const keymapEntry> keymapEntries() { return kKeymapEntries; }

std::string englishName(Code c) {
  static constexpr std::string_view kMouseNames[] = {
      "Mouse 1 (Left)", "Mouse 2 (Right)", "Mouse 3 (Middle)", "Mouse 4 (Back)",
      "Mouse 5 (Forward)"};
  if (IsMouse(c)) {
    int n = MouseButton(c);
    // Button numbers start at 1, so button 5 reads index 4, the last name. Button 6 and above get
    // the number alone, as in "Mouse 6".
    if (n <= 5) return std::string(kMouseNames[n - 1]);
    return "Mouse " + std::to_string(n);
  }
  if (auto it = infoByCode().find(c); it != infoByCode().end()) return std::string(it->second);
  // The range start is taken off before printing: 0x2001, which has no row, becomes "Media 0x001".
  if (c >= 0x2000 && c <= 0x2FFF) return formatCode("Media 0x%03X", c - 0x2000u);
  // Reached only by codes of this range that IsMouse does not accept.
  if (c >= 0x1000 && c <= 0x1FFF) return formatCode("Mouse 0x%X", c - 0x1000u);
  // Two digits are the minimum width, not a limit: 0x95 gives "Key 0x95" and 0x300 gives "Key
  // 0x300".
  return formatCode("Key 0x%02X", c);
}

// Fills both directions in one pass over the rows. The rows {0x1004, 275} and {0x1004, 278} make
// ToOS(0x1004) return 275 and 278 in that order, and FromOS gives 0x1004 for either. The rows
// {0x31, 43} and {0x32, 43} both lead to 43, but FromOS(43) is 0x31, because that row comes first.
keymap::keymap(std::span<const keymapEntry> entries) {
  for (const keymapEntry& e : entries) {
    std::vector<uint16_t>& os = to_os_[e.code];
    // A repeated row adds nothing, so a list has no duplicates and keeps row order.
    if (std::find(os.begin(), os.end(), e.os) == os.end()) os.push_back(e.os);
    from_os_.emplace(e.os, e.code);  // keeps the first claimant
  }
  // Taken from the reverse map, not from to_os_, so a code whose Linux codes were all claimed by
  // earlier rows is left out. In the platform table these are 0x32 and 0x2226, though ToOS still
  // answers for both.
  for (const auto& [os, code] : from_os_) codes_.push_back(code);
  // unique removes only equal neighbours, so sorting must come first. 0x1004 arrives twice,
  // through 275 and 278, and ends up in the list once.
  std::sort(codes_.begin(), codes_.end());
  codes_.erase(std::unique(codes_.begin(), codes_.end()), codes_.end());
}

// The span points into this keymap and must not outlive it. An unknown code gives an empty span,
// so check before taking the first element.
std::span<const uint16_t> keymap::ToOS(Code c) const {
  auto it = to_os_.find(c);
  if (it == to_os_.end()) return {};
  return it->second;
}

// A Linux code without a row gives kCodeNone.
Code keymap::FromOS(uint16_t os) const {
  auto it = from_os_.find(os);
  return it == from_os_.end() ? kCodeNone : it->second;
}

// Each Linux code appears once however many rows share it: the 177 platform rows give 175, since
// 43 and 128 are listed twice.
std::vector<uint16_t> keymap::OSCodes() const {
  std::vector<uint16_t> out;
  out.reserve(from_os_.size());
  for (const auto& [os, code] : from_os_) out.push_back(os);
  return out;
}

// The rows are read only during the call, so the span's data need not outlive it.
keymap newKeymap(std::span<const keymapEntry> entries) { return keymap(entries); }

// One shared object, built on first use and never destroyed, so spans from its ToOS stay valid
// until the process ends.
const keymap& platformKeymap() {
  static const keymap* km = new keymap(kKeymapEntries);
  return *km;
}

}  // namespace voxharbor::hotkey
