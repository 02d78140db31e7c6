// The errors that more than one of the core's libraries return (or the
// Client and a component both); the errors of one part are declared in its
// own header.
#pragma once

#include "base/error.h"

namespace voxharbor::core {

extern const base::Error kErrShutDown;      // "client is shut down"
extern const base::Error kErrNotConnected;  // "not connected"

}  // namespace voxharbor::core
