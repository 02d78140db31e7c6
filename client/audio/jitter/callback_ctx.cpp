/*
 * Maps a jitter mode to its fixed settings row and limits elapsed time to the current callback
 * interval.
 */
#include "client/audio/jitter/callback_ctx.h"

#include <algorithm>

namespace voxharbor::audio::jitter {

const jitterRow& jitterRowFor(std::string_view mode) {
  static constexpr jitterRow kLow{2880, 2.5, 0, 4}, kAuto{7200, 3.0, 0, 8}, kStable{12000, 4.0, 2880, 20};
  if (mode == "low") return kLow;
  if (mode == "stable") return kStable;
  return kAuto;
}

std::int64_t callbackCtx::waitedSince(std::int64_t t) const {
  // A future t or a wall clock set back gives 0.
  return std::min(std::max<std::int64_t>(wall - t, 0), std::max<std::int64_t>(wall - prevWall, 0));
}

}  // namespace voxharbor::audio::jitter
