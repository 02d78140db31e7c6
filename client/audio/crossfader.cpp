/*
 * Blends two inputs over one block when the choice between them changes, and otherwise passes the
 * chosen one on; pos carries the last weight from one call to the next.
 */
#include "client/audio/crossfader.h"

#include <algorithm>

namespace voxharbor::audio {

void crossfader::mix(std::span<const float> a, std::span<const float> b, bool on,
                     std::span<float> out) {
  const size_t n = std::min({out.size(), a.size(), b.size()});
  const float t = on ? 1.0f : 0.0f;
  if (t != pos) {
    const float from = pos;
    const float nf = static_cast<float>(n);
    for (size_t i = 0; i < n; ++i) {
      // Counting from i + 1 makes the last sample land on the new input: with n = 4, going from 0
      // to 1, the weights are 0.25, 0.5, 0.75 and 1.
      const float w = from + static_cast<float>(i + 1) * (t - from) / nf;
      // Both inputs are read at i before out is written at i, which is why out may be the same
      // buffer as either.
      out[i] = (1 - w) * a[i] + w * b[i];
    }
    pos = t;
    return;
  }
  const std::span<const float> src = on ? b : a;
  if (src.data() == out.data()) return;
  std::copy_n(src.begin(), n, out.begin());
}

}  // namespace voxharbor::audio
