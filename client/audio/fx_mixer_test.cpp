#include "client/audio/fx_mixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace voxharbor::audio {
namespace {

TEST(FxMixer, AddsToBothChannels) {
  fxMixer fx;
  const std::vector<float> snd = {0.1f, 0.2f, 0.3f};
  fx.start(snd);
  EXPECT_TRUE(fx.active());
  std::vector<float> out = {1, 1, 1, 1, 1, 1, 1, 1};  // 4 frames
  fx.mix(out, 4, 1);
  EXPECT_EQ(out, (std::vector<float>{1.1f, 1.1f, 1.2f, 1.2f, 1.3f, 1.3f, 1, 1}));
  EXPECT_FALSE(fx.active());  // played out
}

TEST(FxMixer, OverlaysVoicesAcrossBlocks) {
  fxMixer fx;
  const std::vector<float> a(5, 0.25f), b(3, 0.5f);
  fx.start(a);
  fx.start(b);
  std::vector<float> out(8, 0.0f);
  fx.mix(out, 4, 1);
  EXPECT_EQ(out, (std::vector<float>{0.75f, 0.75f, 0.75f, 0.75f, 0.75f, 0.75f, 0.25f, 0.25f}));
  EXPECT_EQ(fx.voices()[0].pos, 4u);
  EXPECT_TRUE(fx.voices()[1].buf.empty());
  std::vector<float> rest(8, 0.0f);
  fx.mix(rest, 4, 1);
  EXPECT_EQ(rest, (std::vector<float>{0.25f, 0.25f, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(fx.active());
}

TEST(FxMixer, FifthSoundReplacesTheMostPlayedVoice) {
  const struct {
    const char* name;
    std::vector<size_t> advance;  // frames mixed after each start
    size_t want;
  } rows[] = {
      // Voice 0 played 1+2+3 samples, voice 1 2+3, voice 2 3: voice 0 has
      // played most even though its sound is the shortest of the four.
      {"oldest", {1, 2, 3, 0}, 0},
      // Nothing mixed between the starts: all at 0, the lower index wins.
      {"tie", {0, 0, 0, 0}, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fxMixer fx;
    const std::vector<float> shortest(100, 0.1f), longer(1000, 0.1f), fifth(7, 0.2f);
    std::vector<float> out(2 * 960);
    for (size_t i = 0; i < 4; ++i) {
      fx.start(i == 0 ? std::span<const float>(shortest) : std::span<const float>(longer));
      fx.mix(out, r.advance[i], 1);
    }
    fx.start(fifth);
    EXPECT_EQ(fx.voices()[r.want].buf.data(), fifth.data());
    EXPECT_EQ(fx.voices()[r.want].pos, 0u);
  }
  // The most-played voice need not be the first: voice 0 ends and is
  // reused by a later sound, voice 1 keeps playing.
  fxMixer fx;
  const std::vector<float> blip(2, 0.1f), s(1000, 0.1f), fifth(7, 0.2f);
  std::vector<float> out(2 * 960);
  fx.start(blip);
  fx.start(s);
  fx.mix(out, 5, 1);  // voice 0 free, voice 1 at 5
  fx.start(s);        // takes the free voice 0
  fx.start(s);
  fx.start(s);
  fx.mix(out, 1, 1);  // 1, 6, 1, 1
  fx.start(fifth);
  EXPECT_EQ(fx.voices()[1].buf.data(), fifth.data());
  EXPECT_EQ(fx.voices()[0].pos, 1u);
}

TEST(FxMixer, GainRampsAndJumpsWhenIdle) {
  fxMixer fx;
  const std::vector<float> ones(8, 1.0f);
  fx.start(ones);
  std::vector<float> out(8, 0.0f);
  fx.mix(out, 4, 0.5f);  // ramps from 1 to 0.5 over this block
  EXPECT_EQ(out, (std::vector<float>{0.875f, 0.875f, 0.75f, 0.75f, 0.625f, 0.625f, 0.5f, 0.5f}));
  std::vector<float> out2(8, 0.0f);
  fx.mix(out2, 4, 0.5f);
  EXPECT_EQ(out2, std::vector<float>(8, 0.5f));
  EXPECT_FALSE(fx.active());

  // Idle: a new volume applies to the next sound at once.
  std::vector<float> idle(8, 0.0f);
  fx.mix(idle, 4, 0.25f);
  EXPECT_EQ(idle, std::vector<float>(8, 0.0f));
  fx.start(ones);
  std::vector<float> out3(8, 0.0f);
  fx.mix(out3, 4, 0.25f);
  EXPECT_EQ(out3, std::vector<float>(8, 0.25f));
}

TEST(FxMixer, BlockLimits) {
  fxMixer fx;
  const std::vector<float> snd(3000, 0.1f);
  fx.start(snd);
  // More frames than the output holds: cut to the output.
  std::vector<float> small(4, 0.0f);
  fx.mix(small, 100, 1);
  EXPECT_EQ(fx.voices()[0].pos, 2u);
  // More than one step's worth: mixed in steps, every frame filled.
  std::vector<float> big(2 * 2000, 0.0f);
  fx.mix(big, 2000, 1);
  EXPECT_EQ(fx.voices()[0].pos, 2002u);
  for (float x : big) ASSERT_FLOAT_EQ(x, 0.1f);
  fx.start({});
  EXPECT_EQ(fx.voices()[1].buf.size(), 0u);
}

}  // namespace
}  // namespace voxharbor::audio
