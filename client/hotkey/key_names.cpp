/*
 * Turns a key code into a label step by step: the keymap gives the evdev code, the offset makes it
 * an X key code, the display gives its keysym, and that becomes a character and then upper-case
 * UTF-8. Any step may yield nothing, and Name then uses the English name. osName works only with
 * the display it is given; the decision to open one lies in Name.
 */
#include "client/hotkey/key_names.h"

#include <glib.h>

#include "client/hotkey/linux_source.h"
#include "client/hotkey/x11_display.h"

namespace voxharbor::hotkey {
namespace {

// X has 256 key codes.
constexpr unsigned kXKeycodes = 256;

// The spacing characters of the dead keys 0xFE50 (grave) to 0xFE5C
// (ogonek), in keysym order.
constexpr char32_t kDeadKeyChars[] = {0x60,  0xB4,  0x5E,  0x7E,  0xAF,  0x2D8, 0x2D9,
                                      0xA8,  0x2DA, 0x2DD, 0x2C7, 0xB8,  0x2DB};
constexpr xlib::KeySym kDeadFirst = 0xFE50;

// Accepts letters, marks, numbers, punctuation and symbols. Separators, control and format
// characters, surrogates and unassigned code points fall to the default.
bool printable(gunichar r) {
  switch (g_unichar_type(r)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
    case G_UNICODE_CONNECT_PUNCTUATION:
    case G_UNICODE_DASH_PUNCTUATION:
    case G_UNICODE_CLOSE_PUNCTUATION:
    case G_UNICODE_FINAL_PUNCTUATION:
    case G_UNICODE_INITIAL_PUNCTUATION:
    case G_UNICODE_OTHER_PUNCTUATION:
    case G_UNICODE_OPEN_PUNCTUATION:
    case G_UNICODE_CURRENCY_SYMBOL:
    case G_UNICODE_MODIFIER_SYMBOL:
    case G_UNICODE_MATH_SYMBOL:
    case G_UNICODE_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The gap 0x28 to 0x2C is Enter, Esc, Backspace, Tab and Space, which keep their English names.
bool isCharKey(Code c) {
  return (c >= 0x04 && c <= 0x27) || (c >= 0x2D && c <= 0x38) || c == 0x64 || c == 0x87 ||
         c == 0x89;
}

std::optional<char32_t> keysymRune(xlib::KeySym ks) {
  if ((ks >= 0x20 && ks <= 0x7E) || (ks >= 0xA0 && ks <= 0xFF)) return static_cast<char32_t>(ks);
  // Unicode keysyms are the code point plus 0x1000000: 0x1000430 gives 0x430.
  if (ks >= 0x1000100 && ks <= 0x110FFFF) return static_cast<char32_t>(ks - 0x1000000);
  // 0xFE5C gives index 12, the last of 13 entries; 0xFE5D is already outside.
  if (ks >= kDeadFirst && ks < kDeadFirst + std::size(kDeadKeyChars)) {
    return kDeadKeyChars[ks - kDeadFirst];
  }
  return std::nullopt;
}

std::optional<std::string> displayChar(char32_t r) {
  if (r == 0xFFFD || r <= 0x20 || r == 0x7F || r > 0x10FFFF) return std::nullopt;
  if (!printable(r) || g_unichar_isspace(r)) return std::nullopt;
  char buf[8];
  int n = g_unichar_to_utf8(g_unichar_toupper(r), buf);
  // GLib writes no terminating zero, so the length must be passed.
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<std::string> osName(Code c, x11Display* x) {
  if (!isCharKey(c) || !x) return std::nullopt;
  auto os = platformKeymap().ToOS(c);
  // Only the first evdev code listed for the key is asked.
  if (os.empty() || os[0] + kXKeycodeOffset >= kXKeycodes) return std::nullopt;
  std::optional<char32_t> r = keysymRune(x->keysym(os[0] + kXKeycodeOffset));
  if (!r) return std::nullopt;
  return displayChar(*r);
}

std::string Name(Code c) {
  if (isCharKey(c)) {
    // A display that is already open is used even in a Wayland session; only opening one is ruled
    // out there.
    x11Display* x = x11SharedIfOpen();
    if (!x && !waylandSession()) x = x11Shared();
    if (auto n = osName(c, x)) return *n;
  }
  return englishName(c);
}

}  // namespace voxharbor::hotkey
