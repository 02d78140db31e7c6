// Bindings of global hotkeys: key combinations bound to actions, the
// action events the manager sends, the key source's status and the
// manager's error values.
//
//   Bindings b = {{"ptt", {{{0xE0, 0x04}}, {{Mouse(4)}}}}};  // Ctrl+A or Mouse 4
//   Bindings clean = normalizeBindings(b);
//
// Everything here is a plain value; the functions are thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "client/hotkey/keys.h"

namespace voxharbor::hotkey {

// Action: what a binding does ("ptt", "mute", "whisper:" and an id, ...).
// The manager treats it as an opaque key and orders actions by byte-wise
// comparison of the names (std::string's ordering).
using Action = std::string;

// Binding: one key combination, JSON {"keys": [numbers]}. A cleaned binding
// holds 1 to 16 distinct non-zero codes in ascending order; a captured one
// holds its codes in capture order (modifiers, other keys, mouse buttons,
// each by press order).
struct Binding {
  std::vector<Code> Keys;
  friend bool operator==(const Binding&, const Binding&) = default;
};

// Bindings: action name to its key combinations.
using Bindings = std::map<Action, std::vector<Binding>>;

// Event: an action's combination became held (Down) or was released.
struct Event {
  std::string Action;
  bool Down = false;
  friend bool operator==(const Event&, const Event&) = default;
};

// Status: the key source's state, also sent to the UI as
// {"supported", "backend", "needsPermission", "hint" (left out when empty)}.
struct Status {
  bool Supported = false;
  std::string Backend;  // "x11+evdev", "evdev", "x11" or "none"
  bool NeedsPermission = false;
  std::string Hint;
  friend bool operator==(const Status&, const Status&) = default;
};

// String: the names of a binding's keys, in order, joined with " + ";
// `name` gives the label of one code (englishName, or the keyboard layout's
// label where the platform offers one).
std::string String(const Binding& b, const std::function<std::string(Code)>& name = englishName);

// Limits of a binding: a binding listing more than kMaxBindingEntries codes
// is dropped unread; after cleaning it must hold 1 to kMaxBindingCodes codes.
inline constexpr size_t kMaxBindingEntries = 64;
inline constexpr size_t kMaxBindingCodes = 16;

// normalizeBindings returns a cleaned copy of m: per action, in order, a
// binding with no codes or more than 64 is dropped; of the others the zero
// codes are removed and the rest sorted ascending without repeats; the
// result survives when it holds 1 to 16 codes and does not equal a binding
// kept earlier for the same action. Actions left without bindings are left
// out.
Bindings normalizeBindings(const Bindings& m);

// Error values, compared by identity.
extern const base::Error kErrCaptureCanceled;     // "hotkey capture canceled"
extern const base::Error kErrLeftClickAlone;      // "hotkey: the left mouse button alone cannot be bound"
extern const base::Error kErrHotkeysUnsupported;  // "hotkey: global hotkeys are not available on this system"
extern const base::Error kErrManagerClosed;       // "hotkey: manager closed"

}  // namespace voxharbor::hotkey
