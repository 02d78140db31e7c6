// Default: the process-wide capture back end, built on the first call.
//
//   screen::BackendPtr b = screen::Default();
//   core.screenSupported = screen::Supported(b);
#pragma once

#include "client/screen/backend.h"

namespace voxharbor::screen {

// Default gives the platform's back end, or Unsupported of why there is
// none; the same value on every call. Thread-safe.
BackendPtr Default();

}  // namespace voxharbor::screen
