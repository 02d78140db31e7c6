// Key codes of global hotkeys and their names.
//
// A `Code` names a key or mouse button independently of the operating
// system and the keyboard layout; the settings keep bindings as lists of
// these numbers, the manager matches them and the key source translates
// them to evdev key codes (and X11 key codes and buttons).
//
//   Code ctrl = 0xE0, a = 0x04;
//   englishName(a);                        // "A"
//   englishName(Mouse(4));                 // "Mouse 4 (Back)"
//   platformKeymap().ToOS(Mouse(4));       // {275, 278}: BTN_SIDE, BTN_BACK
//   platformKeymap().FromOS(43);           // 0x31: the first claimant of KEY_BACKSLASH
//
// Code space:
//   0x04..0xE7      keys, as the usage IDs of the USB HID keyboard page;
//                   the eight modifiers are 0xE0..0xE7 (left Ctrl, Shift,
//                   Alt, Super, then right Ctrl, Shift, Alt, Super)
//   0x1001..0x1020  mouse buttons 1..32 (Mouse(n) = 0x1000 + n):
//                   1 left, 2 right, 3 middle, 4 back, 5 forward
//   0x2000 + usage  media and application keys of the HID consumer page
//   0               no key (dropped from bindings)
//
// The tables are built once, on first use, and only read afterwards; every
// function here is thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voxharbor::hotkey {

// Code: one key or mouse-button code; 0 means no key.
using Code = uint16_t;

inline constexpr Code kCodeNone = 0;
inline constexpr Code kCodeEscape = 0x29;
inline constexpr Code kCodeMouseBase = 0x1000;
inline constexpr int kMouseButtons = 32;

// Mouse returns the code of mouse button n (1..32).
constexpr Code Mouse(int n) { return static_cast<Code>(kCodeMouseBase + n); }

inline constexpr Code kCodeMouseLeft = Mouse(1);

// IsModifier: one of the eight modifiers (0xE0..0xE7).
constexpr bool IsModifier(Code c) { return c >= 0xE0 && c <= 0xE7; }
// IsMouse: a mouse button (0x1001..0x1020).
constexpr bool IsMouse(Code c) { return c >= Mouse(1) && c <= Mouse(kMouseButtons); }
// MouseButton: the button number 1..32 of a mouse code, 0 for other codes.
constexpr int MouseButton(Code c) { return IsMouse(c) ? c - kCodeMouseBase : 0; }

// codeClass orders the codes of a captured combination: modifiers 0, mouse
// buttons 2, every other code 1.
constexpr int codeClass(Code c) { return IsModifier(c) ? 0 : IsMouse(c) ? 2 : 1; }

// keyInfo: one row of the display-name table.
struct keyInfo {
  Code code;
  std::string_view name;
};

// keyInfos: the display-name table, 161 rows in ascending code order.
std::span<const keyInfo> keyInfos();

// englishName returns the English label of a code; it never fails. Codes
// without a name get "Mouse N", "Media 0x%03X", "Mouse 0x%X" or
// "Key 0x%02X".
std::string englishName(Code c);

// keymapEntry: one pair of the Code-to-evdev table.
struct keymapEntry {
  Code code;
  uint16_t os;  // Linux input key code (KEY_*, BTN_*)
};

// keymapEntries: the Code-to-evdev table, 177 pairs in table order.
std::span<const keymapEntry> keymapEntries();

// keymap: the lookup structures built from the Code-to-evdev table.
class keymap {
 public:
  explicit keymap(std::span<const keymapEntry> entries);

  // ToOS: the evdev codes of a Code, in table order without repeats; empty
  // when it has none.
  std::span<const uint16_t> ToOS(Code c) const;
  // FromOS: the first Code of the table that claims an evdev code; 0 when
  // none does.
  Code FromOS(uint16_t os) const;
  // Codes: the capture set, every Code that is the first claimant of some
  // evdev code, ascending, without repeats.
  const std::vector<Code>& Codes() const { return codes_; }
  // OSCodes: every evdev code of the table, ascending, without repeats.
  std::vector<uint16_t> OSCodes() const;

 private:
  std::map<Code, std::vector<uint16_t>> to_os_;
  std::map<uint16_t, Code> from_os_;
  std::vector<Code> codes_;
};

// newKeymap builds a keymap from a Code-to-evdev table.
keymap newKeymap(std::span<const keymapEntry> entries);

// platformKeymap: the one keymap, built from keymapEntries().
const keymap& platformKeymap();

}  // namespace voxharbor::hotkey
