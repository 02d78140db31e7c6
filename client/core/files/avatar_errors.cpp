/*
 * Defines the two error values that the avatar checks return or wrap.
 */
#include "client/core/files/avatar_errors.h"

namespace voxharbor::core {

const base::Error kErrNotImage = base::NewError("not a PNG, JPEG, GIF or WebP image");
const base::Error kErrImageTooLarge = base::NewError("image too large");

}  // namespace voxharbor::core
