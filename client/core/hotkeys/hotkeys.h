// What the client core needs of global hotkeys: key codes, bindings, the
// manager's status and the manager's interface as the core sees it.
//
// The manager lives in client/hotkey; the default factory builds it over
// the Linux key source, which never fails, so Info reports that source's
// status. A factory that fails leaves the client without global hotkeys
// (Info then reports the "none" back end).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "client/hotkey/binding.h"
#include "client/hotkey/manager.h"

namespace voxharbor::core {

// The records are the hotkey subsystem's own.
using Code = hotkey::Code;            // a key (USB HID usage) or 4096 + mouse button; 0 = none
using Binding = hotkey::Binding;      // one key combination, JSON {"keys": [...]}
using HotkeyStatus = hotkey::Status;  // the "hotkeys" member of the client's information
using HotkeyEvent = hotkey::Event;    // an action pressed or released

// ManagerAPI: the hotkey manager as the core holds it; by default the
// manager over the Linux key source (hotkey::New).
using ManagerAPI = hotkey::ManagerAPI;
using ManagerPtr = std::shared_ptr<ManagerAPI>;
using HotkeyFactory = std::function<base::Result<ManagerPtr>()>;

// defaultHotkeys: the factory used when Options leave NewHotkeys empty.
base::Result<ManagerPtr> defaultHotkeys();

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
