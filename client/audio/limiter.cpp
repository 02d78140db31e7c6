#include "client/audio/limiter.h"

#include <algorithm>
#include <cmath>

#include "client/audio/biquad.h"

namespace voxharbor::audio {

namespace {
// Below this the envelope only decays into denormals.
constexpr float kEnvFloor = 1e-9f;

// limited is x·thresh/env. The product can round one step above the
// ceiling when |x| equals env; the clamp keeps the ceiling exact.
inline float limited(float x, float thresh, float env) {
  return std::clamp(x * (thresh / env), -thresh, thresh);
}
}  // namespace

limiter newLimiter(float threshDb, double releaseSec) {
  limiter l;
  l.thresh = static_cast<float>(std::pow(10.0, static_cast<double>(threshDb) / 20));
  l.rel = static_cast<float>(std::exp(-1 / (releaseSec * kDspRate)));
  return l;
}

void limiter::processMono(std::span<float> buf) {
  float e = env;
  for (float& x : buf) {
    e = std::max(std::abs(x), e * rel);
    if (e > thresh) x = limited(x, thresh, e);
  }
  env = e < kEnvFloor ? 0 : e;
}

void limiter::processStereo(std::span<float> buf) {
  float e = env;
  const size_t frames = buf.size() / 2;
  for (size_t i = 0; i < frames; ++i) {
    float& l = buf[2 * i];
    float& r = buf[2 * i + 1];
    e = std::max(std::max(std::abs(l), std::abs(r)), e * rel);
    if (e > thresh) {
      l = limited(l, thresh, e);
      r = limited(r, thresh, e);
    }
  }
  env = e < kEnvFloor ? 0 : e;
}

}  // namespace voxharbor::audio
