// Signal helpers shared by the signal-processing tests.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

namespace voxharbor::audio::testing {

// sine returns n samples of a sine of freq Hz and amplitude amp at 48 kHz.
inline std::vector<float> sine(double freq, double amp, size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / 48000));
  }
  return v;
}

// square returns n samples alternating +amp and -amp: its RMS is exactly amp.
inline std::vector<float> square(float amp, size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (i % 2 == 0) ? amp : -amp;
  return v;
}

inline double rms(const std::vector<float>& v, size_t from = 0) {
  double s = 0;
  for (size_t i = from; i < v.size(); ++i) s += static_cast<double>(v[i]) * v[i];
  return std::sqrt(s / static_cast<double>(v.size() - from));
}

inline float peakAbs(const std::vector<float>& v) {
  float p = 0;
  for (float x : v) p = std::max(p, std::abs(x));
  return p;
}

}  // namespace voxharbor::audio::testing
