// The automatic voice detection's thresholds (open at a speech probability
// of 0.6, hold down to 0.4) against the probability our denoiser really
// gives: synthetic speech from espeak-ng, rendered at test time, and
// noise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "client/audio/capture.h"
#include "client/audio/denoise/denoiser.h"
#include "client/audio/frame_harness_test_util.h"
#include "client/audio/speech_test_util.h"

namespace voxharbor::audio {
namespace {

using testing::Harness;

// speech: a sentence spoken by espeak-ng at 48 kHz; empty without it.
std::vector<float> speech() {
  return testing::Speech("The quick brown fox jumps over the lazy dog. Voice chat for your squad, with clear sound.",
                         "vh_vad_speech");
}

struct share {
  int frames = 0, above06 = 0, above04 = 0;
};

share measure(const std::vector<float>& sig, bool loudOnly, std::size_t skip = 0) {
  auto den = denoise::New();
  EXPECT_TRUE(den.ok());
  share s;
  std::vector<float> out(480);
  for (std::size_t p = 0; p + 480 <= sig.size(); p += 480) {
    std::span<const float> frame(sig.data() + p, 480);
    auto prob = den->Process(frame, out);
    if (!prob.ok() || p < skip * 480) continue;
    if (loudOnly && rmsOf(frame) < 0.02f) continue;  // pauses between words
    ++s.frames;
    s.above06 += *prob >= 0.6f;
    s.above04 += *prob >= 0.4f;
  }
  return s;
}

TEST(VoiceDetection, ThresholdsSuitTheDenoiserProbability) {
  const std::vector<float> sp = speech();
  ASSERT_FALSE(sp.empty()) << "espeak-ng did not run";
  const share voiced = measure(sp, true);
  std::mt19937 rng(3);
  std::normal_distribution<float> white(0, 0.01f);  // -40 dBFS
  std::vector<float> noise(48000 * 4);
  for (float& v : noise) v = white(rng);
  const share quiet = measure(noise, false, 100);  // after the noise estimate settled (1 s)
  std::printf("speech frames %d: %.0f %% >= 0.6, %.0f %% >= 0.4; noise frames %d: %.0f %% >= 0.6, %.0f %% >= 0.4\n",
              voiced.frames, 100.0 * voiced.above06 / voiced.frames, 100.0 * voiced.above04 / voiced.frames,
              quiet.frames, 100.0 * quiet.above06 / quiet.frames, 100.0 * quiet.above04 / quiet.frames);
  ASSERT_GT(voiced.frames, 100);
  EXPECT_GT(voiced.above06, voiced.frames / 2);  // speech opens the gate
  EXPECT_LT(quiet.above06, quiet.frames / 20);   // settled noise does not
  // Noise reaches 0.4 often, so the hold alone would not close the gate:
  // the level test (6 dB above the noise floor) does. Through the whole
  // chain: speech over the noise, then the noise alone.
  Config c = DefaultConfig();
  Harness h(c);
  for (std::size_t p = 0; p + 480 <= noise.size(); p += 480) h.feed({noise.begin() + p, noise.begin() + p + 480});
  int speechOpen = 0, speechFrames = 0;
  for (std::size_t p = 0; p + 480 <= sp.size(); p += 480) {
    std::vector<float> f(sp.begin() + p, sp.begin() + p + 480);
    const bool loud = rmsOf(f) >= 0.02f;
    for (std::size_t i = 0; i < 480; ++i) f[i] += noise[p % noise.size() + i];
    h.feed(f);
    speechFrames += loud;
    speechOpen += loud && h.cap.gateOpen();
  }
  int stillOpen = 0;
  for (std::size_t p = 0; p + 480 <= noise.size(); p += 480) {
    h.feed({noise.begin() + p, noise.begin() + p + 480});
    stillOpen += h.cap.gateOpen();
  }
  std::printf("chain: gate open on %d of %d loud speech frames; open on %d noise frames after\n", speechOpen,
              speechFrames, stillOpen);
  EXPECT_GT(speechOpen, speechFrames * 9 / 10);
  EXPECT_LE(stillOpen, 30 + 2);  // the 300 ms hangover and the denoiser's frame
}

}  // namespace
}  // namespace voxharbor::audio
