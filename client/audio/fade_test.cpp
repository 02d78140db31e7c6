/*
 * Checks both fades on constant blocks, where each output sample shows its gain directly: end
 * points, midpoint and strict monotony.
 */
#include "client/audio/fade.h"

#include <gtest/gtest.h>

#include <vector>

namespace voxharbor::audio {
namespace {

TEST(Fade, InOverTransmitterLength) {
  std::vector<float> buf(480, 1.0f);
  fadeIn(buf, 120);
  EXPECT_EQ(buf[0], 0.0f);
  // 60 of 120 is a quarter turn, where the cosine is 0 and the gain 0.5.
  EXPECT_FLOAT_EQ(buf[60], 0.5f);
  EXPECT_LT(buf[119], 1.0f);
  for (size_t i = 1; i < 120; ++i) ASSERT_GT(buf[i], buf[i - 1]);
  for (size_t i = 120; i < buf.size(); ++i) ASSERT_EQ(buf[i], 1.0f);
}

TEST(Fade, InLongerThanBufferFadesWholeBuffer) {
  std::vector<float> buf(100, 1.0f);
  fadeIn(buf, 120);
  EXPECT_EQ(buf[0], 0.0f);
  EXPECT_FLOAT_EQ(buf[50], 0.5f);  // midpoint of 100, not of 120
  EXPECT_LT(buf[99], 1.0f);
}

TEST(Fade, InNothingForZeroLength) {
  std::vector<float> buf(4, 1.0f);
  fadeIn(buf, 0);
  EXPECT_EQ(buf, std::vector<float>(4, 1.0f));
  fadeIn({}, 120);
  fadeOut({});
}

TEST(Fade, Out) {
  std::vector<float> buf(480, 2.0f);
  fadeOut(buf);
  EXPECT_EQ(buf[479], 0.0f);
  // (239 + 1) / 480 is one half, so 2.0 is scaled by 0.5.
  EXPECT_FLOAT_EQ(buf[239], 1.0f);
  EXPECT_LT(buf[0], 2.0f);
  EXPECT_GT(buf[0], 1.999f);
  for (size_t i = 1; i < buf.size(); ++i) ASSERT_LT(buf[i], buf[i - 1]);
}

}  // namespace
}  // namespace voxharbor::audio
