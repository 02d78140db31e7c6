// Display names of key codes: the keyboard layout's character for a
// character key when the X display gives one, else the English name.
//
//   Name(0x1C);                     // "Z" with a German layout active in X, else "Y"
//   Name(Mouse(4));                 // "Mouse 4 (Back)"
//   String(Binding{{0xE0, 0x04}}, Name);   // "Left Ctrl + A"
//
// Thread-safe; naming shares the process-wide X display with the polling
// and never fails.
#pragma once

#include <optional>
#include <string>

#include "client/hotkey/keys.h"
#include "client/hotkey/x11_api.h"

namespace voxharbor::hotkey {

class x11Display;

// Name: the label of a code for display. Opens the process-wide X display
// when it is not open yet, except in a Wayland session.
std::string Name(Code c);

// isCharKey: the keys that a layout labels with a character (letters,
// digits, punctuation, the international backslash, Ro and Yen).
bool isCharKey(Code c);
// osName: the layout's label of a character key on display x (none: not
// found).
std::optional<std::string> osName(Code c, x11Display* x);
// keysymRune: the character of a Latin-1, Unicode or dead-key symbol.
std::optional<char32_t> keysymRune(xlib::KeySym ks);
// displayChar: a printable, non-space character in upper case (simple
// case mapping), as UTF-8.
std::optional<std::string> displayChar(char32_t r);

}  // namespace voxharbor::hotkey
