// The shared errors of errors.h, in a library of their own at the bottom
// of the core: each part returns and compares the same values, so none of
// them links the Client for its errors.
#include "client/core/errors.h"

namespace voxharbor::core {

const base::Error kErrShutDown = base::NewError("client is shut down");
const base::Error kErrInvalidUID = base::NewError("invalid uid");
const base::Error kErrNotConnected = base::NewError("not connected");

}  // namespace voxharbor::core
