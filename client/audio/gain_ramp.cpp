/*
 * Moves a block's gain in equal steps from the last value reached to the target, with a shortcut
 * when nothing changes.
 */
#include "client/audio/gain_ramp.h"

namespace voxharbor::audio {

namespace {
void scale(std::span<float> buf, float g) {
  if (g == 1.0f) return;
  for (float& s : buf) s *= g;
}
}  // namespace

void gainRamp::apply(std::span<float> buf, float target) {
  if (target == cur) {
    scale(buf, target);
    return;
  }
  const size_t n = buf.size();
  const float from = cur;
  const float nf = static_cast<float>(n);
  // For an empty block the loop is skipped, so nothing divides by zero and cur still jumps to the
  // target.
  for (size_t i = 0; i < n; ++i) {
    buf[i] *= from + static_cast<float>(i + 1) * (target - from) / nf;
  }
  // Stores the target itself, not the rounded last gain, so the next equal target takes the
  // shortcut.
  cur = target;
}

void gainRamp::applyStereo(std::span<float> buf, float target) {
  if (target == cur) {
    scale(buf, target);
    return;
  }
  const size_t frames = buf.size() / 2;
  const float from = cur;
  const float nf = static_cast<float>(frames);
  for (size_t i = 0; i < frames; ++i) {
    const float g = from + static_cast<float>(i + 1) * (target - from) / nf;
    buf[2 * i] *= g;
    buf[2 * i + 1] *= g;
  }
  cur = target;
}

}  // namespace voxharbor::audio
