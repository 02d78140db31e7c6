/*
 * Converts one linear amplitude to decibels; NaN fails the comparison and gets the floor.
 */
#include "client/audio/level.h"

#include <cmath>

namespace voxharbor::audio {

float toDb(float x) {
  if (x > 0.00001f) return static_cast<float>(20.0 * std::log10(static_cast<double>(x)));
  return kSilenceDb;
}

}  // namespace voxharbor::audio
