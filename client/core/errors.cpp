// The errors of errors.h, in a library of their own at the bottom of the
// core (vh_core_errors) that every library returning one of them links.
#include "client/core/errors.h"

namespace voxharbor::core {

const base::Error kErrShutDown = base::NewError("client is shut down");
const base::Error kErrNotConnected = base::NewError("not connected");

}  // namespace voxharbor::core
