#include "client/audio/sounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "client/audio/dsp_test_util.h"

namespace voxharbor::audio {
namespace {

TEST(Sounds, BankLengthsAndPeaks) {
  // Length = floor(end of the last tone × 48000) + 1 in float64; peaks from
  // the recipes.
  const struct {
    const char* name;
    size_t len;
    float peak;
  } rows[] = {
      {"connect", 15840, 0.35f},    {"disconnect", 15840, 0.35f}, {"user_join", 10561, 0.28f},
      {"user_leave", 10561, 0.28f}, {"mute", 7681, 0.35f},        {"unmute", 7681, 0.35f},
      {"deafen", 13441, 0.35f},     {"undeafen", 13441, 0.35f},   {"message", 9601, 0.28f},
      {"mention", 14401, 0.35f},    {"poke", 12001, 0.385f},      {"ptt_on", 864, 0.2f},
      {"ptt_off", 864, 0.2f},       {"whisper", 13441, 0.245f},   {"error", 17281, 0.35f},
      {"channel_switch", 13441, 0.315f},
  };
  ASSERT_EQ(std::size(rows), static_cast<size_t>(kSoundCount));
  const SoundBank& bank = soundBank();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(kSoundNames[i], r.name);
    EXPECT_EQ(soundIndex(r.name), static_cast<int>(i));
    const std::vector<float>& s = bank[i];
    EXPECT_EQ(s.size(), r.len);
    EXPECT_EQ(testing::peakAbs(s), r.peak);
    EXPECT_EQ(s.front(), 0.0f);  // every sound opens from silence
    for (float x : s) ASSERT_TRUE(std::isfinite(x));
  }
}

TEST(Sounds, MuteEndsOnSilentSample) {
  const std::vector<float>& mute = soundBank()[soundIndex("mute")];
  ASSERT_EQ(mute.size(), 7681u);
  EXPECT_EQ(mute.back(), 0.0f);  // no tone reaches the last sample
  EXPECT_NE(mute[7679], 0.0f);
}

TEST(Sounds, UnknownNames) {
  for (const char* name : {"", "Connect", "PTT_ON", "beep", "connect "}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(soundIndex(name), -1);
  }
}

TEST(Sounds, BankIsRenderedOnceForAllThreads) {
  std::vector<const SoundBank*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &soundBank(); });
  }
  for (auto& t : threads) t.join();
  for (const SoundBank* b : seen) EXPECT_EQ(b, &soundBank());
}

TEST(Synth, SteadyToneHasItsPitch) {
  // A 1 kHz tone without harmonics: zero crossings every 24 samples.
  const tone t{0, 0.1, 1000, 1000, 1, 0, 0, 0, 0, 0};
  const std::vector<float> s = synth({&t, 1}, 0.5);
  ASSERT_EQ(s.size(), 4801u);
  EXPECT_EQ(testing::peakAbs(s), 0.5f);
  int crossings = 0;
  for (size_t i = 1000; i < 3400; ++i) {
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  }
  EXPECT_NEAR(crossings, 100, 1);  // 2400 samples = 50 ms = 50 periods
}

TEST(Synth, GlideEndsAtItsFinalPitch) {
  // 500 Hz gliding to 2000 Hz: the last 10 ms hold far more crossings than
  // the first 10 ms after the attack.
  const tone t{0, 0.2, 500, 2000, 1, 0, 0, 0, 0, 0};
  const std::vector<float> s = synth({&t, 1}, 1);
  auto crossings = [&](size_t from) {
    int c = 0;
    for (size_t i = from + 1; i < from + 480; ++i) c += (s[i - 1] < 0) != (s[i] < 0);
    return c;
  };
  EXPECT_NEAR(crossings(480), 10.7, 2);   // about 535 Hz at 10..20 ms
  EXPECT_NEAR(crossings(8640), 37.5, 3);  // about 1870 Hz at 180..190 ms
}

TEST(Synth, SilentRecipeIsAllZero) {
  const tone t{0, 0.01, 440, 440, 0, 0, 0, 0, 0, 0};
  const std::vector<float> s = synth({&t, 1}, 0.3);
  ASSERT_EQ(s.size(), 481u);
  EXPECT_EQ(testing::peakAbs(s), 0.0f);
  EXPECT_EQ(synth({}, 0.3).size(), 1u);
}

}  // namespace
}  // namespace voxharbor::audio
