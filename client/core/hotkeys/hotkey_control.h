// HotkeyControl: the core's side of global hotkeys, one per client.
//
//   HotkeyControl hotkeys({&host, newHotkeys, log, clock, ctx});
//   hotkeys.Start();                  // the manager, its bindings and the event loop
//   hotkeys.Apply();                  // after the hotkey settings changed
//   auto b = hotkeys.Capture();       // the next combination pressed, within 15 s
//   hotkeys.Close();                  // at shutdown
//
// It owns the hotkey manager (made once by Start; none when the factory
// failed, and then every operation reports or does nothing), the handing
// of the hotkey settings to it as bindings, the event loop that turns the
// manager's events into HotkeyActions on the host's targets, the capture
// of one key combination with its cancel, and the status shown in the
// client's information.
//
// It needs of the rest of the core only HotkeyHost: a copy of the hotkey
// settings taken under the client lock, the HotkeyTargets the actions act
// on, the task starter, the shutdown flag and the "hotkey:capture" event;
// with Options it gets the client's context (whose end ends the loop and a
// capture), the clock of the capture's time limit and the logger.
//
// Locks: Apply holds the apply lock applyMu_ from copying the settings
// (the host takes the client lock for that) until the manager has them,
// so that concurrent updates reach it in the order they were stored; it is
// taken before the client lock and must be called without it. The capture
// lock capMu_ guards the capture in progress and is a leaf. No other
// method takes a lock of its own, and none is called with the client lock
// held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "client/core/config/settings.h"
#include "client/core/errors.h"
#include "client/core/hotkeys/hotkey_actions.h"
#include "client/core/hotkeys/hotkeys.h"

namespace voxharbor::core {

// HotkeyHost: what the hotkeys reach of the rest of the core. Each call is
// made without the client lock.
class HotkeyHost {
 public:
  virtual ~HotkeyHost() = default;
  // hotkeySettings: a copy of the current hotkey settings, taken under the
  // client lock.
  virtual HotkeySettings hotkeySettings() const = 0;
  // targets: what the event loop's actions act on; lives as long as the
  // host.
  virtual HotkeyTargets& targets() = 0;
  // goLoop starts a task that shutdown waits for; false once the task
  // starter is closed.
  virtual bool goLoop(std::function<void()> fn) = 0;
  // closed: the client is shutting down.
  virtual bool closed() const = 0;
  // emitCapture sends the "hotkey:capture" event with the captured binding.
  virtual void emitCapture(const Binding& b) = 0;
};

class HotkeyControl {
 public:
  struct Options {
    HotkeyHost* host = nullptr;
    HotkeyFactory newHotkeys;        // the manager's constructor; empty: defaultHotkeys
    base::Logger log;
    base::Clock* clock = nullptr;    // the capture's time limit runs on it
    base::ContextPtr ctx;            // the client's; ends the loop and a capture
  };

  explicit HotkeyControl(Options o);
  HotkeyControl(const HotkeyControl&) = delete;
  HotkeyControl& operator=(const HotkeyControl&) = delete;

  // Start makes the manager (a failing factory is logged and leaves the
  // client without global hotkeys), hands it the bindings and starts the
  // event loop. Called once, before any other method.
  void Start();
  // Apply hands the current hotkey settings to the manager as bindings.
  void Apply();

  // Capture records one key combination within 15 s (a capture in
  // progress is cancelled first) and emits it as "hotkey:capture".
  // kErrHotkeysUnavailable without a manager; kErrShutDown, kErrNoKeyInTime,
  // kErrCaptureCanceled, or the manager's own error.
  base::Result<Binding> Capture();
  // CancelCapture cancels a capture in progress.
  void CancelCapture();
  // RequestPermission asks the manager for the input-device right.
  void RequestPermission();
  // Status: the manager's status; without a manager the "none" back end.
  HotkeyStatus Status() const;
  // Close cancels a capture in progress and closes the manager (shutdown).
  void Close();

  // Name: the label of a key code for display (the keyboard layout's
  // character for a character key where X11 gives one, else the English
  // name); needs no manager. Names names a list in order.
  static std::string Name(Code c);
  static std::vector<std::string> Names(const std::vector<Code>& codes);

 private:
  friend class HotkeyPeer;  // white-box access for the tests

  // loop: the event loop, until the client's context ends.
  void loop();

  HotkeyHost& host_;
  HotkeyFactory newHotkeys_;
  base::Logger log_;
  base::Clock* clock_;
  base::ContextPtr ctx_;

  ManagerPtr hk_;  // null when the factory failed; set once in Start
  std::mutex applyMu_;
  std::mutex capMu_;
  std::function<void()> capCancel_;  // guarded by capMu_
  std::uint64_t capSeq_ = 0;  // guarded by capMu_
  base::Duration captureLimit_ = std::chrono::seconds(15);
};

}  // namespace voxharbor::core
