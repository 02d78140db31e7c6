// The tray host probe: is there a StatusNotifier host to show our icon?
//
//   bool present = TrayHostAvailable();   // at most 500 ms, never blocks longer
//
// No session bus, no watcher, a host that is not registered, a failed
// connection or a probe slower than 500 ms all mean no tray; an error while
// reading the host property means a tray (the watcher is there).
#pragma once

#include <chrono>
#include <functional>

#include "base/clock.h"
#include "base/error.h"

typedef struct _GCancellable GCancellable;

namespace voxharbor::shell {

// The bus name of the desktop's tray host registry.
inline constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";

inline constexpr auto kTrayProbeLimit = std::chrono::milliseconds(500);

// TrayBus: the probe's view of the session bus.
class TrayBus {
 public:
  virtual ~TrayBus() = default;
  virtual base::Result<bool> NameHasOwner(GCancellable* cancel, const char* name) = 0;
  virtual base::Result<bool> HostRegistered(GCancellable* cancel) = 0;
};

// TrayHostOn: the watcher has an owner, and its host is registered (or the
// property could not be read).
bool TrayHostOn(GCancellable* cancel, TrayBus& bus);

// WithTimeout runs probe on a task of its own and waits at most limit for
// its answer: false when the limit passes first. The probe's cancellable
// is cancelled on return.
bool WithTimeout(base::Duration limit, std::function<bool(GCancellable*)> probe);

// TrayHostAvailable probes the session bus with kTrayProbeLimit.
bool TrayHostAvailable();

}  // namespace voxharbor::shell
