/*
 * Scales samples in place along half a cosine wave, computing in double and storing float.
 */
#include "client/audio/fade.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voxharbor::audio {

void fadeIn(std::span<float> buf, int n) {
  // Must come before the cast, which would turn a negative n into a huge length.
  if (n <= 0) return;
  const size_t m = std::min(buf.size(), static_cast<size_t>(n));
  for (size_t i = 0; i < m; ++i) {
    const double g = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) /
                                          static_cast<double>(m));
    buf[i] = static_cast<float>(buf[i] * g);
  }
}

void fadeOut(std::span<float> buf) {
  const size_t m = buf.size();
  // An empty block skips the loop, so m = 0 never divides.
  for (size_t i = 0; i < m; ++i) {
    const double g = 0.5 + 0.5 * std::cos(std::numbers::pi * static_cast<double>(i + 1) /
                                          static_cast<double>(m));
    buf[i] = static_cast<float>(buf[i] * g);
  }
}

}  // namespace voxharbor::audio
