/*
 * Gives two hotkey errors one definition each, for callers to match with base::Is.
 */
#include "client/core/hotkeys.h"

namespace voxharbor::core {

const base::Error kErrHotkeysUnavailable =
    base::NewError("global hotkeys are not available on this system");
const base::Error kErrNoKeyInTime = base::NewError("no key pressed in time");

}  // namespace voxharbor::core
