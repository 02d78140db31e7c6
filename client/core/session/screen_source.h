// The cleaning of a screen record from the server before the view stores
// it. Beside the view rather than with the screen rules: the screen
// component stores screens through the view, so the cleaning sits below
// both, in the view's library.
#pragma once

#include "proto/messages.h"

namespace voxharbor::core {

// SanitizeScreen: a screen from the server cleaned for storing: the name
// cleaned and cut to kShareNameChars, an unknown kind made "monitor", the
// sides and fps bounded, a negative viewer count made 0.
proto::ScreenSource SanitizeScreen(proto::ScreenSource s);

}  // namespace voxharbor::core
