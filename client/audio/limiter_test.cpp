/*
 * Runs the limiter over in-place mono and interleaved stereo buffers and checks gain, ceiling and
 * release. The envelope carries over between calls, so results depend on the order of samples and
 * blocks, and each test builds its own limiter. Several checks are exact float equalities, so
 * quiet audio must pass bit for bit.
 */
#include "client/audio/limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace voxharbor::audio {
namespace {

TEST(Limiter, Parameters) {
  const struct {
    const char* name;
    float db;
    double release;
    float thresh;
    float rel;
  } rows[] = {
      {"capture", -1, 0.08, 0.891251f, 0.99973962f},
      {"playback", -0.5f, 0.1, 0.944061f, 0.99979169f},
  };
  // The expected values follow 10^(db/20) and, at 48 kHz, exp(-1/(48000 * release)): -1 dB gives
  // 0.891251, and 0.08 s is 3840 samples, giving 0.99973962 per sample.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const limiter l = newLimiter(r.db, r.release);
    EXPECT_NEAR(l.thresh, r.thresh, 1e-6);
    EXPECT_NEAR(l.rel, r.rel, 1e-7);
    EXPECT_EQ(l.env, 0);
  }
}

TEST(Limiter, PassesQuietSignal) {
  limiter l = newLimiter(-1, 0.08);
  std::vector<float> buf(480, 0.5f);
  l.processMono(buf);
  EXPECT_EQ(buf, std::vector<float>(480, 0.5f));
}

TEST(Limiter, SinglePeakBroughtToThreshold) {
  limiter l = newLimiter(-1, 0.08);
  std::vector<float> buf = {2.0f, 0.5f, 0.0f};
  l.processMono(buf);
  EXPECT_EQ(buf[0], l.thresh);
  // The envelope still holds the peak: the next sample is cut by about half.
  EXPECT_NEAR(buf[1], 0.5f * l.thresh / (2.0f * l.rel), 1e-6);
  EXPECT_EQ(buf[2], 0.0f);
}

TEST(Limiter, Ceilings) {
  const struct {
    const char* name;
    float db;
    double release;
  } rows[] = {{"capture", -1, 0.08}, {"playback", -0.5f, 0.1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> loud(-4, 4);
    limiter mono = newLimiter(r.db, r.release), stereo = newLimiter(r.db, r.release);
    // One limiter runs through all 200 blocks, so the ceiling must also hold across block borders;
    // the comparison allows no rounding slack.
    for (int block = 0; block < 200; ++block) {
      std::vector<float> m(480), s(960);
      for (float& x : m) x = loud(rng);
      for (float& x : s) x = loud(rng);
      mono.processMono(m);
      stereo.processStereo(s);
      for (float x : m) ASSERT_LE(std::abs(x), mono.thresh);
      for (float x : s) ASSERT_LE(std::abs(x), stereo.thresh);
    }
  }
}

TEST(Limiter, StereoFrameSharesGain) {
  limiter l = newLimiter(-1, 0.08);
  std::vector<float> buf = {0.5f, -2.0f};
  l.processStereo(buf);
  EXPECT_EQ(buf[1], -l.thresh);
  // The quiet left sample comes first yet is scaled by the right one's gain, 0.8913 / 2, to about
  // 0.223.
  EXPECT_FLOAT_EQ(buf[0], 0.5f * l.thresh / 2.0f);
}

TEST(Limiter, ReleaseRecoversAndFlushes) {
  limiter l = newLimiter(-1, 0.08);
  std::vector<float> peak = {1.0f};
  l.processMono(peak);
  std::vector<float> quiet(480, 0.0f);
  // 0.08 s release: after 2 s the envelope has fallen by e^-25.
  for (int i = 0; i < 200; ++i) l.processMono(quiet);
  EXPECT_LT(l.env, 1e-9f * 100);
  // Four seconds of decay leave about e^-50, or 2e-22, which a float can still hold, so the exact
  // zero below needs a cutoff and not mere underflow.
  for (int i = 0; i < 200; ++i) l.processMono(quiet);
  EXPECT_EQ(l.env, 0.0f);
  std::vector<float> half(480, 0.5f);
  l.processMono(half);
  EXPECT_EQ(half, std::vector<float>(480, 0.5f));
}

}  // namespace
}  // namespace voxharbor::audio
