// What the client core needs of global hotkeys: key codes, bindings, the
// manager's status and the manager's interface as the core sees it.
//
// The real manager lives in client/hotkey; until it is wired in, the
// default factory fails with kErrHotkeysUnavailable and the client runs
// without global hotkeys (Info then reports the "none" back end).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace voxharbor::core {

// Code: a key (USB HID usage) or mouse button (4096 + button number);
// 0 means no key.
using Code = uint16_t;

// Binding: one key combination, JSON {"keys": [...]}.
struct Binding {
  std::vector<Code> Keys;
  friend bool operator==(const Binding&, const Binding&) = default;
};

// HotkeyStatus: the "hotkeys" member of the client's information. Hint is
// left out of the JSON when empty.
struct HotkeyStatus {
  bool Supported = false;
  std::string Backend;  // "x11+evdev", "evdev", "x11" or "none"
  bool NeedsPermission = false;
  std::string Hint;
  friend bool operator==(const HotkeyStatus&, const HotkeyStatus&) = default;
};

// HotkeyEvent: one action event of the manager (an action name of the
// bindings map, pressed or released).
struct HotkeyEvent {
  std::string Action;
  bool Down = false;
};

// ManagerAPI: the hotkey manager as the core sees it.
class ManagerAPI {
 public:
  virtual ~ManagerAPI() = default;
  virtual HotkeyStatus Status() = 0;
  virtual base::Error Close() = 0;
  // SetBindings replaces the map from action name to its bindings.
  virtual void SetBindings(std::map<std::string, std::vector<Binding>> bindings) = 0;
  // NextEvent waits for the next action event; nullopt when the manager's
  // event stream ended or ctx was cancelled.
  virtual std::optional<HotkeyEvent> NextEvent(const base::ContextPtr& ctx) = 0;
  // Capture records one key combination; ctx carries the time limit and
  // the cancellation.
  virtual base::Result<Binding> Capture(const base::ContextPtr& ctx) = 0;
  // RequestPermission asks for the right to read input devices (nothing on
  // Linux).
  virtual void RequestPermission() = 0;
};

using ManagerPtr = std::shared_ptr<ManagerAPI>;
using HotkeyFactory = std::function<base::Result<ManagerPtr>()>;

// Error values.
extern const base::Error kErrHotkeysUnavailable;  // "global hotkeys are not available on this system"
extern const base::Error kErrHotkeysUnsupported;  // "hotkey: global hotkeys are not available on this system"
extern const base::Error kErrCaptureCanceled;     // "hotkey capture canceled"
extern const base::Error kErrLeftClickAlone;      // "hotkey: the left mouse button alone cannot be bound"
extern const base::Error kErrNoKeyInTime;         // "no key pressed in time"

// Action names of the bindings map.
inline constexpr const char* kActionPTT = "ptt";
inline constexpr const char* kActionMute = "mute";
inline constexpr const char* kActionDeafen = "deafen";
inline constexpr const char* kActionAway = "away";
inline constexpr const char* kActionScreenStop = "screen_stop";
inline constexpr const char* kActionWhisperPrefix = "whisper:";

}  // namespace voxharbor::core
