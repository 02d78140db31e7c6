// The avatar checks' error values that the user interface tells apart.
#pragma once

#include "base/error.h"

namespace voxharbor::core {

// kErrNotImage: "not a PNG, JPEG, GIF or WebP image"; returned wrapped
// with the decoder's text where there is one.
extern const base::Error kErrNotImage;
// kErrImageTooLarge: "image too large"; returned wrapped with the size
// (bytes or pixels) that was too large.
extern const base::Error kErrImageTooLarge;

}  // namespace voxharbor::core
