/*
 * Tests the denoiser's contract and its effect on sound. The contract tests cover error identity,
 * frame sizes, closing, sample conversion and in-place use. The signal tests push generated noise,
 * generated speech or espeak-ng speech through Denoise, which feeds one new denoiser frame by
 * frame in time order, then compare levels with RmsDb and the mean speech probabilities. Levels
 * are in dB relative to an RMS of 1.0, and signals are mono at 48 kHz.
 */
#include "client/audio/denoise/denoiser.h"

#include <gtest/gtest.h>
#include <speex/speex_resampler.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace voxharbor::audio::denoise {
namespace {

using Samples = std::vector<float>;

Denoiser MustNew() {
  auto d = New();
  EXPECT_TRUE(d.ok()) << d.error().Message();
  return std::move(*d);
}

// Runs `in` through a fresh denoiser frame by frame. Returns the output and
// the mean speech probability over the frames from `probFrom` on.
Samples Denoise(const Samples& in, double* meanProb = nullptr, std::size_t probFrom = 0) {
  Denoiser d = MustNew();
  // Rounded down to whole frames, so a trailing partial frame is dropped: 1000 samples give 960.
  Samples out(in.size() / FrameSize * FrameSize);
  double sum = 0;
  int count = 0;
  for (std::size_t at = 0; at + FrameSize <= in.size(); at += FrameSize) {
    auto p = d.Process(std::span(in).subspan(at, FrameSize), std::span(out).subspan(at, FrameSize));
    EXPECT_TRUE(p.ok());
    EXPECT_GE(*p, 0.f);
    EXPECT_LE(*p, 1.f);
    // probFrom is an offset in samples, not a frame number: 96000 leaves out the first 200 frames.
    if (at >= probFrom) {
      sum += *p;
      ++count;
    }
  }
  if (meanProb) *meanProb = count ? sum / count : 0;
  return out;
}

// Level of samples from..to in dB: an RMS of 0.1 has a mean square of 0.01 and gives -20. The
// floor of 1e-20 makes silence or an empty range read -200 instead of minus infinity.
double RmsDb(const Samples& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  double s = 0;
  std::size_t n = 0;
  for (std::size_t i = from; i < std::min(to, v.size()); ++i, ++n) s += static_cast<double>(v[i]) * v[i];
  return 10 * std::log10(std::max(s / std::max<std::size_t>(n, 1), 1e-20));
}

// The level sets the standard deviation, which is the RMS of zero-mean noise: -30 dB gives about
// 0.032. The fixed seed repeats the same signal on each run.
Samples WhiteNoise(std::size_t n, double dbfs, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0, static_cast<float>(std::pow(10, dbfs / 20)));
  Samples v(n);
  for (auto& x : v) x = g(rng);
  return v;
}

// A speech-like signal: a gliding 120 Hz voice with three formants, spoken
// in syllables of 200 ms (2.5 per second), at about -20 dBFS while voiced.
Samples SyntheticSpeech(std::size_t n) {
  Samples v(n);
  double phase = 0;
  const double formants[3] = {700, 1200, 2600};
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 48000;
    const double f0 = 120 + 30 * std::sin(2 * std::numbers::pi * 0.7 * t);
    // The phase is summed step by step, because computing it as f0 * t would bend the pitch
    // wrongly while f0 glides.
    phase += 2 * std::numbers::pi * f0 / 48000;
    double s = 0;
    // The highest harmonic is 39 * 150 Hz = 5850 Hz, well below the 24 kHz limit, so nothing
    // aliases.
    for (int h = 1; h < 40; ++h) {
      double a = 0;
      // A harmonic right on a formant gets weight 1 from it, and one 120 Hz away gets 1/2.
      for (double f : formants) a += 1 / (1 + std::pow((h * f0 - f) / 120, 2));
      s += a * std::sin(h * phase) / h;
    }
    // The negative half of each 400 ms cycle is cut to zero, which leaves a 200 ms pause after
    // every syllable.
    const double env = std::sqrt(std::max(0.0, std::sin(2 * std::numbers::pi * 2.5 * t)));
    v[i] = static_cast<float>(0.25 * s * env);
  }
  return v;
}

TEST(Errors, Texts) {
  EXPECT_EQ(kErrInit.Message(), "denoise: model initialisation failed");
  EXPECT_EQ(kErrFrameSize.Message(), "denoise: in and out must hold exactly FrameSize samples");
  EXPECT_EQ(kErrClosed.Message(), "denoise: use of closed denoiser");
  EXPECT_EQ(FrameSize, 480u);
  EXPECT_EQ(kDelaySamples * 1000 / 48000, static_cast<std::size_t>(kDelayMs));
}

TEST(Process, FrameSizes) {
  Denoiser d = MustNew();
  struct Row { std::size_t in, out; bool ok; };
  // The 0/0 row shows that equal sizes are not enough; both must be 480.
  for (const Row& r : std::vector<Row>{{480, 480, true}, {479, 480, false}, {481, 480, false},
                                       {480, 479, false}, {480, 481, false}, {0, 0, false}}) {
    SCOPED_TRACE(std::to_string(r.in) + "/" + std::to_string(r.out));
    Samples in(r.in, 0.1f), out(r.out, 7.f);
    auto p = d.Process(in, out);
    EXPECT_EQ(p.ok(), r.ok);
    if (!r.ok) {
      EXPECT_TRUE(base::Is(p.error(), kErrFrameSize));
      for (float x : out) EXPECT_EQ(x, 7.f) << "nothing written";
    }
  }
}

TEST(Process, ClosedAndCloseTwice) {
  Denoiser d = MustNew();
  // An Error tests true when it holds an error, so false here means that Close succeeded.
  ASSERT_FALSE(d.Close());
  EXPECT_FALSE(d.Close());
  Samples f(FrameSize);
  auto p = d.Process(f, f);
  EXPECT_TRUE(base::Is(p.error(), kErrClosed));
  Denoiser moved = MustNew();
  Denoiser target = std::move(moved);
  EXPECT_TRUE(target.Process(f, f).ok());
  // Moving leaves a null state pointer behind, the same condition Close leaves, so both give the
  // same error.
  EXPECT_TRUE(base::Is(moved.Process(f, f).error(), kErrClosed)) << "a moved-from denoiser is closed";  // NOLINT
}

TEST(ToSample, ClampScaleSaturate) {
  struct Row { float in; std::int16_t want; };
  const std::vector<Row> rows = {
      {1.5f, 32767},   {1.0f, 32767},  {-1.0f, -32768},         {-2.0f, -32768},
      {0.5f, 16384},   {-0.5f, -16384}, {0.0f, 0},               {std::nanf(""), 0},
      {std::numeric_limits<float>::infinity(), 32767},  {-std::numeric_limits<float>::infinity(), -32768},
      {32767.0f / 32768.0f, 32767}, {1e-6f, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(internal::ToSample(r.in), r.want);
  }
}

TEST(Process, FullScaleInputStaysInRange) {
  // A full-scale square wave with out-of-range and NaN samples: the 16-bit
  // conversion saturates instead of overflowing, and the output stays in
  // [-1, 1).
  Samples in(48000);
  // The sign flips every 48 samples, which is a 500 Hz square wave.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = (i / 48) % 2 ? 1.7f : -3.f;
  // A step of 97 does not divide the frame size, so the NaNs fall at different places in
  // successive frames.
  for (std::size_t i = 0; i < in.size(); i += 97) in[i] = std::nanf("");
  Samples out = Denoise(in);
  for (float x : out) {
    ASSERT_TRUE(std::isfinite(x));
    ASSERT_GE(x, -1.f);
    ASSERT_LT(x, 1.f);
  }
}

TEST(Process, InPlaceEqualsTwoBuffers) {
  Samples sig = SyntheticSpeech(48000);
  Samples noise = WhiteNoise(48000, -35);
  for (std::size_t i = 0; i < sig.size(); ++i) sig[i] += noise[i];
  // Two denoisers are needed because the noise estimate carries over between frames. Given the
  // same history, they must agree exactly, not just closely.
  Denoiser a = MustNew(), b = MustNew();
  Samples inPlace = sig, separate(sig.size());
  for (std::size_t at = 0; at < sig.size(); at += FrameSize) {
    auto frame = std::span(inPlace).subspan(at, FrameSize);
    auto pa = a.Process(frame, frame);
    auto pb = b.Process(std::span(sig).subspan(at, FrameSize), std::span(separate).subspan(at, FrameSize));
    ASSERT_TRUE(pa.ok() && pb.ok());
    ASSERT_EQ(*pa, *pb);
  }
  EXPECT_EQ(inPlace, separate);
}

TEST(Process, OutputLagsByTheNamedDelay) {
  Samples sig = SyntheticSpeech(48000 * 2);
  Samples out = Denoise(sig);
  std::size_t best = 0;
  double bestCorr = -1e300;
  for (std::size_t lag = 0; lag < 3 * FrameSize; ++lag) {
    double c = 0;
    // The first second is left out so that the start-up of the noise estimate does not weigh on
    // the result. The lag with the largest sum of products is taken as the delay.
    for (std::size_t i = 48000; i + lag < out.size(); ++i) c += static_cast<double>(sig[i]) * out[i + lag];
    if (c > bestCorr) {
      bestCorr = c;
      best = lag;
    }
  }
  EXPECT_EQ(best, kDelaySamples);
}

TEST(Gain, WhiteNoiseIsReduced) {
  // Two seconds to settle the noise estimate, two seconds measured.
  Samples noise = WhiteNoise(48000 * 4, -30);
  double prob = 0;
  Samples out = Denoise(noise, &prob, 48000 * 2);
  const double in = RmsDb(noise, 96000), got = RmsDb(out, 96000);
  // Checks the generated input first, so that a wrong test signal is not mistaken for a wrong
  // reduction.
  EXPECT_NEAR(in, -30, 0.2);
  EXPECT_LE(got, in - 10) << "reduced by " << in - got << " dB";
}

// Checks that speech keeps its level within 3 dB and scores a higher
// speech probability than white noise.
void CheckSpeech(const Samples& speech) {
  double probSpeech = 0, probNoise = 0;
  Samples out = Denoise(speech, &probSpeech, 0);
  // The whole signal is measured on both sides. The one-frame lag shifts only 10 ms out of the
  // range, which hardly changes the level of several seconds.
  const double in = RmsDb(speech), got = RmsDb(out);
  EXPECT_NEAR(got, in, 3.0) << "in " << in << " dB, out " << got << " dB";
  (void)Denoise(WhiteNoise(speech.size(), -30, 7), &probNoise, 0);
  // The margin of 0.2 asks for a clear separation of the two means, not merely a different order.
  EXPECT_GT(probSpeech, probNoise + 0.2) << "speech " << probSpeech << ", noise " << probNoise;
}

TEST(Gain, SyntheticSpeechKeepsItsLevel) { CheckSpeech(SyntheticSpeech(48000 * 4)); }

// Reads a 16-bit mono PCM WAV file (what espeak-ng writes).
bool ReadWav(const std::string& path, Samples& out, int& rate) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, which the size check below turns into
  // false.
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Reads a little-endian 32-bit value. The top byte is widened to unsigned before its shift so
  // that it cannot overflow an int. The caller must make sure that four bytes are there.
  auto u32 = [&](std::size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24; };
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF") return false;
  std::size_t at = 12;
  rate = 0;
  while (at + 8 <= b.size()) {
    const std::string id(b.begin() + at, b.begin() + at + 4);
    // Limited to the bytes present, so a chunk size larger than the file cannot lead to reads past
    // the end.
    const std::size_t len = std::min<std::size_t>(u32(at + 4), b.size() - at - 8);
    if (id == "fmt " && len >= 16) {
      if ((b[at + 8] | b[at + 9] << 8) != 1 || (b[at + 10] | b[at + 11] << 8) != 1 ||
          (b[at + 22] | b[at + 23] << 8) != 16)
        return false;
      // The rate also marks that a valid format chunk was seen; a data chunk before it is skipped.
      rate = static_cast<int>(u32(at + 12));
    } else if (id == "data" && rate > 0) {
      out.resize(len / 2);
      // The cast to 16 bits restores the sign: bytes FF FF make 65535, which becomes -1.
      for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(b[at + 8 + 2 * i] | b[at + 9 + 2 * i] << 8) / 32768.f;
      return true;
    }
    // RIFF chunks are padded to an even length, so an odd one is followed by one extra byte.
    at += 8 + len + (len & 1);
  }
  return false;
}

Samples ResampleTo48k(const Samples& in, int rate) {
  int err = 0;
  SpeexResamplerState* rs = speex_resampler_init(1, static_cast<spx_uint32_t>(rate), 48000, 8, &err);
  EXPECT_NE(rs, nullptr);
  if (!rs) return {};
  // The 480 extra samples leave room for rounding in the rate conversion.
  Samples out(in.size() * 48000 / static_cast<std::size_t>(rate) + 480);
  spx_uint32_t inLen = static_cast<spx_uint32_t>(in.size()), outLen = static_cast<spx_uint32_t>(out.size());
  // On return both lengths hold the counts really consumed and produced, hence the resize to
  // outLen.
  speex_resampler_process_float(rs, 0, in.data(), &inLen, out.data(), &outLen);
  speex_resampler_destroy(rs);
  out.resize(outLen);
  return out;
}

// Real speech, spoken by espeak-ng into a temporary file at test time.
TEST(Gain, SpokenAudioKeepsItsLevel) {
  if (std::system("command -v espeak-ng >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "espeak-ng is not installed (scripts/install-deps installs it)";
  }
  char path[] = "/tmp/vh-denoise-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // mkstemp is used just to reserve a unique file; espeak-ng opens it again by its path.
  close(fd);
  const std::string cmd = std::string("espeak-ng -w ") + path +
                          " 'The quick brown fox jumps over the lazy dog. Every voice in the channel "
                          "can hear you clearly now, so speak up and say hello to your friends.'";
  const int rc = std::system(cmd.c_str());
  Samples raw;
  int rate = 0;
  const bool read = ReadWav(path, raw, rate);
  // Removed before the assertions, because a failing ASSERT returns at once and would leave the
  // file behind.
  std::remove(path);
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(read);
  // Asks for more than one second of audio, so a nearly empty recording does not pass for speech.
  ASSERT_GT(raw.size(), static_cast<std::size_t>(rate));
  Samples speech = ResampleTo48k(raw, rate);
  // Bring it to about -20 dBFS.
  const double gain = std::pow(10, (-20 - RmsDb(speech)) / 20);
  // Speech measured at -26 dB, for example, gets 6 dB, a factor of about 2.
  for (float& x : speech) x = static_cast<float>(x * gain);
  CheckSpeech(speech);
}

}  // namespace
}  // namespace voxharbor::audio::denoise
