/*
 * Runs the ramps over blocks of ones, so the output is the gain itself, and checks that cur ends
 * on the target.
 */
#include "client/audio/gain_ramp.h"

#include <gtest/gtest.h>

#include <vector>

namespace voxharbor::audio {
namespace {

TEST(GainRamp, Mono) {
  const struct {
    const char* name;
    float cur;
    float target;
    std::vector<float> want;  // gains applied to a block of ones
  } rows[] = {
      {"up 1 to 2", 1, 2, {1.25f, 1.5f, 1.75f, 2}},
      {"down 1 to 0", 1, 0, {0.75f, 0.5f, 0.25f, 0}},
      {"constant", 0.5f, 0.5f, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"unity", 1, 1, {1, 1, 1, 1}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    gainRamp g{r.cur};
    std::vector<float> buf(4, 1.0f);
    g.apply(buf, r.target);
    // Exact comparison works because steps of a quarter have no rounding error in binary floats.
    EXPECT_EQ(buf, r.want);
    EXPECT_EQ(g.cur, r.target);
  }
}

TEST(GainRamp, Stereo) {
  gainRamp g;
  std::vector<float> buf(8, 1.0f);
  g.applyStereo(buf, 2);
  EXPECT_EQ(buf, (std::vector<float>{1.25f, 1.25f, 1.5f, 1.5f, 1.75f, 1.75f, 2, 2}));
  EXPECT_EQ(g.cur, 2);
  std::vector<float> more(4, 1.0f);
  // The target is already reached, so the whole block gets 2 without a ramp.
  g.applyStereo(more, 2);
  EXPECT_EQ(more, (std::vector<float>{2, 2, 2, 2}));
}

TEST(GainRamp, EmptyBlockJumps) {
  gainRamp g;
  // With no samples to spread over, the change takes effect at once.
  g.apply({}, 0.25f);
  EXPECT_EQ(g.cur, 0.25f);
}

}  // namespace
}  // namespace voxharbor::audio
