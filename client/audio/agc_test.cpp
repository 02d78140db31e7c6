#include "client/audio/agc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "client/audio/dsp_test_util.h"

namespace voxharbor::audio {
namespace {

using testing::square;

// run feeds blocks of 10 ms square waves at amplitude amp (RMS = amp).
void run(agc& g, float amp, int blocks, bool speech = true) {
  for (int i = 0; i < blocks; ++i) {
    std::vector<float> b = square(amp, 480);
    g.process(b, speech);
  }
}

TEST(Agc, ConvergesToTarget) {
  // Float32 accumulates the per-block step: allow a few thousandths of a dB
  // before the final clamp to the target.
  constexpr float kTol = 2e-3f;
  const struct {
    const char* name;
    float amp;          // speech RMS
    float target;       // dB
    int blocksToReach;  // at 8 dB/s up or 40 dB/s down, 10 ms blocks
  } rows[] = {
      {"-40 dBFS boosted by 20 dB in 2.5 s", 0.01f, 20, 250},
      {"-20 dBFS already right", 0.1f, 0, 0},
      {"-30 dBFS boosted by 10 dB in 1.25 s", 0.0316227766f, 10, 125},
      {"0 dBFS cut by 12 dB only, in 0.3 s", 1.0f, -12, 30},
      {"-60 dBFS boost limited to 24 dB, 3 s", 0.001f, 24, 300},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    agc g;
    if (r.blocksToReach > 1) {
      run(g, r.amp, r.blocksToReach - 1);
      EXPECT_GT(std::abs(g.gainDb - r.target), 0.05f) << "reached too early";
      run(g, r.amp, 1);
    } else {
      run(g, r.amp, 1);
    }
    EXPECT_NEAR(g.gainDb, r.target, kTol);
    run(g, r.amp, 1);
    EXPECT_NEAR(g.gainDb, r.target, 1e-5f);
    run(g, r.amp, 100);
    EXPECT_NEAR(g.gainDb, r.target, 1e-5f);
  }
}

TEST(Agc, OneBlockStep) {
  // One block moves the gain by exactly 8 or 40 dB/s times n / 48000, worked
  // out in float32 in that order.
  const struct {
    const char* name;
    float amp;
    int n;
    float want;
  } rows[] = {
      {"rise, 10 ms", 0.01f, 480, 8.0f * 480 / 48000},
      {"rise, 20 ms", 0.01f, 960, 8.0f * 960 / 48000},
      {"fall, 10 ms", 1.0f, 480, -(40.0f * 480 / 48000)},
      {"fall, 20 ms", 1.0f, 960, -(40.0f * 960 / 48000)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    agc g;
    std::vector<float> b = square(r.amp, r.n);
    g.process(b, true);
    EXPECT_EQ(g.gainDb, r.want);
  }
}

TEST(Agc, HalfwayAfterHalfTheTime) {
  agc g;
  run(g, 0.01f, 125);
  EXPECT_NEAR(g.gainDb, 10, 2e-3f);
}

TEST(Agc, OutputAtMinus20AfterConvergence) {
  agc g;
  run(g, 0.01f, 300);
  std::vector<float> b = square(0.01f, 480);
  g.process(b, true);
  EXPECT_NEAR(20 * std::log10(testing::rms(b)), -20, 0.01);
}

TEST(Agc, HoldsWithoutSpeechOrInSilence) {
  agc g;
  run(g, 0.01f, 100);
  const float gain = g.gainDb;
  const double level = g.levelPow;
  const struct {
    const char* name;
    float amp;
    bool speech;
  } rows[] = {
      {"loud non-speech", 0.9f, false},
      {"silence marked speech", 0.0f, true},
      {"below -70 dBFS", 0.0003f, true},  // power 9e-8
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    run(g, r.amp, 50, r.speech);
    EXPECT_EQ(g.gainDb, gain);
    EXPECT_EQ(g.levelPow, level);
  }
}

TEST(Agc, LevelAttackAndRelease) {
  agc g;
  run(g, 0.1f, 1);  // first block sets the level
  EXPECT_TRUE(g.haveLevel);
  EXPECT_NEAR(g.levelPow, 0.01, 1e-9);
  run(g, 0.2f, 1);  // louder: 0.15 of the way to 0.04
  EXPECT_NEAR(g.levelPow, 0.01 + 0.15 * 0.03, 1e-9);
  const double before = g.levelPow;
  run(g, 0.05f, 1);  // quieter: 0.04 of the way to 0.0025
  EXPECT_NEAR(g.levelPow, before + 0.04 * (0.0025 - before), 1e-9);
}

TEST(Agc, GainRampsAcrossTheBlock) {
  agc g;
  run(g, 0.01f, 1);  // gain rises to 0.08 dB during this block
  std::vector<float> b(480, 0.01f);
  const float from = g.ramp.cur;
  g.process(b, false);  // no speech: gain holds, block at constant gain
  for (float x : b) ASSERT_FLOAT_EQ(x, 0.01f * from);
  EXPECT_NEAR(from, std::pow(10.0f, 0.08f / 20), 1e-6);
}

TEST(Agc, BypassReturnsToUnityAndKeepsLevel) {
  agc g;
  run(g, 0.01f, 300);
  const double level = g.levelPow;
  std::vector<float> b(480, 0.01f);
  g.bypass(b);
  EXPECT_EQ(g.gainDb, 0);
  EXPECT_EQ(g.levelPow, level);
  EXPECT_TRUE(g.haveLevel);
  EXPECT_NEAR(b[0], 0.01f * (10 - 9.0f / 480), 1e-6);  // from 20 dB (x10) down
  EXPECT_FLOAT_EQ(b[479], 0.01f);
  std::vector<float> c(480, 0.01f);
  g.bypass(c);
  EXPECT_EQ(c, std::vector<float>(480, 0.01f));
}

}  // namespace
}  // namespace voxharbor::audio
