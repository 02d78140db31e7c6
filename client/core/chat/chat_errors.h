// The chat operations' error values that the user interface tells apart.
#pragma once

#include "base/error.h"

namespace voxharbor::core {

// kErrNotConfirmed: "not confirmed by the server yet". A send or reaction
// whose outcome is unknown (a time-out, a lost link) returns it wrapped
// together with the cause; the page shows the message as unconfirmed.
extern const base::Error kErrNotConfirmed;

}  // namespace voxharbor::core
