// The errors of errors.h that several of the core's libraries return, in
// a library of their own at the bottom of the core, so that none of them
// links the Client for its errors. The others are still defined in the
// parts that return them.
#include "client/core/errors.h"

namespace voxharbor::core {

const base::Error kErrShutDown = base::NewError("client is shut down");
const base::Error kErrInvalidUID = base::NewError("invalid uid");
const base::Error kErrNotConnected = base::NewError("not connected");

}  // namespace voxharbor::core
