/*
 * Defines the one error object that the header declares extern.
 */
#include "client/core/chat/chat_errors.h"

namespace voxharbor::core {

const base::Error kErrNotConfirmed = base::NewError("not confirmed by the server yet");

}  // namespace voxharbor::core
