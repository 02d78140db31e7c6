/*
 * Defines the core's screen error values and a back end with nothing to capture, whose Sources
 * fails whatever the argument and whose Forget succeeds.
 */
#include "client/core/screen.h"

#include "client/screen/backend.h"

namespace voxharbor::core {

const base::Error kErrScreenUnavailable =
    base::NewError("screen sharing is not available on this server");
const base::Error kErrScreenUnsupported =
    base::NewError("screen sharing is not supported on this system");
const base::Error& kErrScreenNotSupported = screen::kErrNotSupported;
const base::Error kErrTooManyShares = base::NewError("too many shares");
const base::Error kErrShareNotFound = base::NewError("share not found");

base::Result<std::vector<ScreenSource>> NullScreenBackend::Sources(bool) {
  return kErrScreenNotSupported;
}

// The empty Error means success, since there is no remembered choice that could fail to drop.
base::Error NullScreenBackend::Forget(const std::string&) { return {}; }

}  // namespace voxharbor::core
