/*
 * Checks that mixing moves between two inputs along a per-sample ramp which lasts one block, keeps
 * its position for the next call, copies one input once settled, and works when the output is an
 * input buffer.
 */
#include "client/audio/crossfader.h"

#include <gtest/gtest.h>

#include <vector>

namespace voxharbor::audio {
namespace {

TEST(Crossfader, SteadyCopiesTheChosenInput) {
  const std::vector<float> a = {1, 2, 3, 4}, b = {-1, -2, -3, -4};
  const struct {
    const char* name;
    float pos;
    bool on;
    const std::vector<float>* want;
  } rows[] = {{"off stays on a", 0, false, &a}, {"on stays on b", 1, true, &b}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    crossfader x{r.pos};
    // Filled with 99 so that a sample mix leaves unwritten fails the comparison.
    std::vector<float> out(4, 99);
    x.mix(a, b, r.on, out);
    EXPECT_EQ(out, *r.want);
    EXPECT_EQ(x.pos, r.pos);
  }
}

TEST(Crossfader, SwitchTakesExactlyOneBlock) {
  std::vector<float> a(480, 1.0f), b(480, 0.0f), out(480);
  crossfader x;
  x.mix(a, b, true, out);
  EXPECT_FLOAT_EQ(out[0], 1 - 1.0f / 480);
  // Index 239 is the 240th sample: 1 - 240/480 = 0.5.
  EXPECT_FLOAT_EQ(out[239], 0.5f);
  EXPECT_EQ(out[479], 0.0f);  // the last sample is fully the second input
  for (size_t i = 1; i < out.size(); ++i) ASSERT_LE(out[i], out[i - 1]);
  EXPECT_EQ(x.pos, 1);

  // Back again: ends exactly on the first input.
  x.mix(a, b, false, out);
  EXPECT_NEAR(out[0], 1.0f / 480, 1e-6);
  EXPECT_EQ(out[479], 1.0f);
  EXPECT_EQ(x.pos, 0);
}

TEST(Crossfader, OutMayBeTheFirstInput) {
  std::vector<float> a = {4, 4, 4, 4}, b = {0, 0, 0, 0};
  crossfader x;
  x.mix(a, b, true, a);
  // The ramp covers this 4-sample block: 4 * (1 - 1/4) = 3, down to 0.
  EXPECT_EQ(a, (std::vector<float>{3, 2, 1, 0}));
  std::vector<float> c = {5, 6, 7, 8};
  x.mix(b, c, true, b);  // steady on: b now holds c
  EXPECT_EQ(b, c);
}

}  // namespace
}  // namespace voxharbor::audio
