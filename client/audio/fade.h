// Raised-cosine fades for the edges of talk spurts and sounds.
//
//   fadeIn(frame, 120);  // 2.5 ms fade-in at the start of a spurt
//   fadeOut(frame);      // the whole block fades to silence
#pragma once

#include <span>

namespace voxharbor::audio {

// fadeIn multiplies sample i of the first m = min(buf.size(), n) samples by
// 0.5 − 0.5·cos(π·i/m) (so the first sample becomes 0); the rest stays.
void fadeIn(std::span<float> buf, int n);

// fadeOut multiplies sample i of the whole block (length m) by
// 0.5 + 0.5·cos(π·(i+1)/m) (so the last sample becomes 0).
void fadeOut(std::span<float> buf);

}  // namespace voxharbor::audio
