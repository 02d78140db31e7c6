/*
 * Turns a corner frequency and quality into normalised coefficients and runs them over blocks. Two
 * state values carry over between calls, so each stream needs its own filter and its blocks in
 * order.
 */
#include "client/audio/biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voxharbor::audio {

namespace {
// Below this a filter state only decays into denormals.
constexpr double kStateFloor = 1e-30;
}  // namespace

biquad highPass(double freq, double q) {
  const double w = 2 * std::numbers::pi * freq / kDspRate;
  const double cw = std::cos(w);
  const double alpha = std::sin(w) / (2 * q);
  const double a0 = 1 + alpha;
  biquad f;
  f.b0 = (1 + cw) / 2 / a0;
  f.b1 = -(1 + cw) / a0;
  f.b2 = f.b0;
  f.a1 = -2 * cw / a0;
  f.a2 = (1 - alpha) / a0;
  return f;
}

void biquad::process(std::span<const float> in, std::span<float> out) {
  const size_t n = std::min(in.size(), out.size());
  double s1 = z1, s2 = z2;
  for (size_t i = 0; i < n; ++i) {
    const double x = in[i];
    const double y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    out[i] = static_cast<float>(y);
  }
  // Tested after the block rather than per sample, so within a block the recursion runs unaltered.
  if (std::abs(s1) < kStateFloor) s1 = 0;
  if (std::abs(s2) < kStateFloor) s2 = 0;
  z1 = s1;
  z2 = s2;
}

}  // namespace voxharbor::audio
