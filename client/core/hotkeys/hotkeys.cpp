/*
 * Defines two of the core's error values and the default factory, which returns the manager's
 * error unchanged or moves its unique_ptr into a shared ManagerPtr.
 */
#include "client/core/hotkeys/hotkeys.h"

namespace voxharbor::core {

const base::Error kErrHotkeysUnavailable =
    base::NewError("global hotkeys are not available on this system");
const base::Error kErrNoKeyInTime = base::NewError("no key pressed in time");

base::Result<ManagerPtr> defaultHotkeys() {
  base::Result<std::unique_ptr<hotkey::Manager>> m = hotkey::New();
  if (!m.ok()) return m.error();
  return ManagerPtr(std::move(*m));
}

}  // namespace voxharbor::core
