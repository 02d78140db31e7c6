/*
 * Checks the decibel conversion against a table: the floor, inputs that must fall to it, and
 * values on both sides of full scale.
 */
#include "client/audio/level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace voxharbor::audio {
namespace {

TEST(ToDb, Table) {
  const struct {
    float x;
    float want;
    float tol;
  } rows[] = {
      {0, -100, 0},
      {0.00001f, -100, 0},  // the floor itself is silence
      {-0.5f, -100, 0},
      {std::numeric_limits<float>::quiet_NaN(), -100, 0},
      {1, 0, 0},
      {0.5f, -6.0206f, 1e-4f},
      {10, 20, 1e-5f},
      {0.000011f, -99.172f, 1e-3f},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.x);
    // A tolerance of 0 demands the exact value, as for the floor and for 1.
    EXPECT_NEAR(toDb(r.x), r.want, r.tol);
  }
}

}  // namespace
}  // namespace voxharbor::audio
