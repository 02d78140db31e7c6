/*
 * Checks the high-pass design and the block processing from several sides: coefficients, step
 * response, gain at single frequencies, and how state behaves across buffers, blocks and silence.
 * Each test builds its own filters, because process changes the state and a used filter would not
 * start from rest.
 */
#include "client/audio/biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "client/audio/dsp_test_util.h"

namespace voxharbor::audio {
namespace {

TEST(HighPass, CaptureChainCoefficients) {
  const biquad f = highPass(80, 0.7071);
  EXPECT_NEAR(f.b0, 0.992622, 1e-6);
  EXPECT_NEAR(f.b1, -1.985245, 1e-6);
  // Exact equality holds because the design copies b0 into b2.
  EXPECT_EQ(f.b2, f.b0);
  EXPECT_NEAR(f.a1, -1.985191, 1e-6);
  EXPECT_NEAR(f.a2, 0.985299, 1e-6);
  EXPECT_EQ(f.z1, 0);
  EXPECT_EQ(f.z2, 0);
}

TEST(HighPass, StepResponse) {
  biquad f = highPass(80, 0.7071);
  std::vector<float> x(48000, 1.0f), y(48000);
  f.process(x, y);
  // Values of the same recursion worked out in double precision.
  const struct {
    size_t i;
    double want;
  } rows[] = {{0, 0.9926224728}, {1, 0.9779222481}, {2, 0.9633316740}, {3, 0.9488507268},
              {479, -0.0149210264}};
  // The first rows can be traced by hand. From zero state y[0] is b0, 0.99262; the state then
  // becomes b1 - a1 * b0, about -0.01470, so y[1] is 0.99262 - 0.01470 = 0.97792.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.i);
    EXPECT_NEAR(y[r.i], r.want, 1e-6);
  }
  // The undershoot of a second-order high-pass, then no DC at all.
  float lowest = 0;
  for (float v : y) lowest = std::min(lowest, v);
  EXPECT_NEAR(lowest, -0.2078789, 1e-5);
  EXPECT_NEAR(y.back(), 0, 1e-9);
}

TEST(HighPass, FrequencyResponse) {
  const struct {
    double freq;
    double wantDb;
    double tol;
  } rows[] = {
      {1000, 0, 0.05},  // voice passes
      {80, -3.01, 0.1},  // corner
      {20, -24.1, 0.3},  // two octaves below: 12 dB per octave
  };
  // At the corner the gain of this design equals q, and 20 * log10(0.7071) is -3.01 dB.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.freq);
    biquad f = highPass(80, 0.7071);
    std::vector<float> x = testing::sine(r.freq, 0.5, 96000), y(x.size());
    f.process(x, y);
    // Skip the first half second while the filter settles.
    const double gainDb = 20 * std::log10(testing::rms(y, 48000) / testing::rms(x, 48000));
    EXPECT_NEAR(gainDb, r.wantDb, r.tol);
  }
}

TEST(Biquad, InPlaceEqualsTwoBuffers) {
  std::vector<float> x = testing::sine(50, 0.8, 2000);
  std::vector<float> y(x.size());
  biquad a = highPass(80, 0.7071), b = highPass(80, 0.7071);
  a.process(x, y);
  b.process(x, x);
  EXPECT_EQ(x, y);
}

// Compares ten blocks of 480 with one of 4800, bit for bit. That works only because the state is
// kept in double precision between calls; rounding it to float would break the equality.
TEST(Biquad, BlocksEqualOneLongBlock) {
  std::vector<float> x = testing::sine(120, 0.5, 4800);
  std::vector<float> whole(x.size()), parts(x.size());
  biquad a = highPass(80, 0.7071), b = highPass(80, 0.7071);
  a.process(x, whole);
  for (size_t off = 0; off < x.size(); off += 480) {
    b.process(std::span<const float>(x).subspan(off, 480), std::span<float>(parts).subspan(off, 480));
  }
  EXPECT_EQ(whole, parts);
}

TEST(Biquad, SilenceFlushesState) {
  biquad f = highPass(80, 0.7071);
  std::vector<float> burst = {1.0f, -1.0f, 0.5f};
  f.process(burst, burst);
  EXPECT_NE(f.z1, 0);
  const std::vector<float> silence(480, 0.0f);
  std::vector<float> out(480);
  // The bound of 2000 blocks, 20 s of audio, only stops the loop if the state never reaches zero.
  for (int i = 0; i < 2000 && (f.z1 != 0 || f.z2 != 0); ++i) {
    f.process(silence, out);
    ASSERT_TRUE(f.z1 == 0 || std::abs(f.z1) >= 1e-30);
    ASSERT_TRUE(f.z2 == 0 || std::abs(f.z2) >= 1e-30);
  }
  EXPECT_EQ(f.z1, 0);
  EXPECT_EQ(f.z2, 0);
  f.process(silence, out);
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace voxharbor::audio
