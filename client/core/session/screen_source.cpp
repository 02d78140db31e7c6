/*
 * Brings the kind, sizes, frame rate and viewer count of a screen record into fixed ranges,
 * working on a by-value copy.
 */
#include "client/core/session/screen_source.h"

#include <algorithm>

#include "base/text.h"
#include "client/core/screen/screen_rules.h"

namespace voxharbor::core {

proto::ScreenSource SanitizeScreen(proto::ScreenSource s) {
  s.Name = base::CleanText(s.Name, kShareNameChars);
  if (s.Kind != proto::kSourceWindow && s.Kind != proto::kSourceMonitor) {
    s.Kind = std::string(proto::kSourceMonitor);
  }
  // Zero is a legal lower bound: a width of -5 becomes 0 and the record is kept.
  s.W = std::clamp<int64_t>(s.W, 0, kMaxScreenSide);
  s.H = std::clamp<int64_t>(s.H, 0, kMaxScreenSide);
  s.FPS = std::clamp<int64_t>(s.FPS, 0, kMaxScreenFps);
  s.Viewers = std::max<int64_t>(s.Viewers, 0);
  return s;
}

}  // namespace voxharbor::core
