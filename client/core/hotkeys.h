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
#include "client/hotkey/binding.h"

namespace voxharbor::core {

// The records are the hotkey subsystem's own.
using Code = hotkey::Code;            // a key (USB HID usage) or 4096 + mouse button; 0 = none
using Binding = hotkey::Binding;      // one key combination, JSON {"keys": [...]}
using HotkeyStatus = hotkey::Status;  // the "hotkeys" member of the client's information
using HotkeyEvent = hotkey::Event;    // an action pressed or released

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
// The manager's own errors, so that identity tests match what it returns.
inline const base::Error& kErrHotkeysUnsupported = hotkey::kErrHotkeysUnsupported;
inline const base::Error& kErrCaptureCanceled = hotkey::kErrCaptureCanceled;
inline const base::Error& kErrLeftClickAlone = hotkey::kErrLeftClickAlone;
extern const base::Error kErrNoKeyInTime;         // "no key pressed in time"

// Action names of the bindings map.
inline constexpr const char* kActionPTT = "ptt";
inline constexpr const char* kActionMute = "mute";
inline constexpr const char* kActionDeafen = "deafen";
inline constexpr const char* kActionAway = "away";
inline constexpr const char* kActionScreenStop = "screen_stop";
inline constexpr const char* kActionWhisperPrefix = "whisper:";

}  // namespace voxharbor::core
