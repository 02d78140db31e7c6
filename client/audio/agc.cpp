#include "client/audio/agc.h"

#include <algorithm>
#include <cmath>

#include "client/audio/biquad.h"

namespace voxharbor::audio {

namespace {
constexpr double kMinSpeechPow = 1e-7;  // about -70 dBFS: quieter is not measured
constexpr double kAttack = 0.15;        // level moves up by this share of the difference
constexpr double kRelease = 0.04;       // ... and down by this share
constexpr double kTargetDb = -20;       // wanted speech level
constexpr double kMinGainDb = -12;
constexpr double kMaxGainDb = 24;
constexpr float kRiseDbPerSec = 8;
constexpr float kFallDbPerSec = 40;
}  // namespace

void agc::process(std::span<float> buf, bool speech) {
  const size_t n = buf.size();
  if (speech && n > 0) {
    double sum = 0;
    for (float x : buf) sum += static_cast<double>(x) * x;
    const double p = sum / static_cast<double>(n);
    if (p > kMinSpeechPow) {
      if (!haveLevel) {
        levelPow = p;
        haveLevel = true;
      } else if (p > levelPow) {
        levelPow += kAttack * (p - levelPow);
      } else {
        levelPow += kRelease * (p - levelPow);
      }
      const float target = static_cast<float>(
          std::clamp(kTargetDb - 10 * std::log10(levelPow), kMinGainDb, kMaxGainDb));
      // The step is rate × n / 48000 in float32, in that order: 40 × 0.01
      // would round to a different float than 40 × 480 / 48000.
      const float nf = static_cast<float>(n);
      const float rate = static_cast<float>(kDspRate);
      if (target > gainDb) {
        gainDb = std::min(gainDb + kRiseDbPerSec * nf / rate, target);
      } else {
        gainDb = std::max(gainDb - kFallDbPerSec * nf / rate, target);
      }
    }
  }
  ramp.apply(buf, static_cast<float>(std::pow(10.0, static_cast<double>(gainDb) / 20)));
}

void agc::bypass(std::span<float> buf) {
  gainDb = 0;
  ramp.apply(buf, 1);
}

}  // namespace voxharbor::audio
