#include "client/core/hotkeys.h"

namespace voxharbor::core {

const base::Error kErrHotkeysUnavailable =
    base::NewError("global hotkeys are not available on this system");
const base::Error kErrHotkeysUnsupported =
    base::NewError("hotkey: global hotkeys are not available on this system");
const base::Error kErrCaptureCanceled = base::NewError("hotkey capture canceled");
const base::Error kErrLeftClickAlone =
    base::NewError("hotkey: the left mouse button alone cannot be bound");
const base::Error kErrNoKeyInTime = base::NewError("no key pressed in time");

}  // namespace voxharbor::core
