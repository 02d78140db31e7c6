/*
 * Runs the codec wrapper against the linked libopus: a deterministic synthetic signal is encoded,
 * and the packets are inspected or decoded and compared with expected errors, frame counts or
 * signal quality. The helpers build the signal and unwrap results; tests that encode several
 * packets advance the sample offset, so the stateful codec sees one continuous signal. In the
 * tables an empty base::Error stands for success. Rows that share one encoder or decoder also
 * share its state, so a setting or decoded packet carries over to the rows after it.
 */
#include "client/audio/opus/codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace voxharbor::audio::opus {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A voice-like test signal: a 180 Hz fundamental with falling harmonics,
// slowly modulated, plus a 1 kHz partial. Deterministic per sample index.
float Voice(std::size_t i, int rate = 48000) {
  const double t = static_cast<double>(i) / rate;
  double v = 0;
  // Harmonics at 180, 360, up to 1440 Hz with amplitudes 1/(1.5h), from 0.67 down to 0.08.
  for (int h = 1; h <= 8; ++h) v += std::sin(2 * std::numbers::pi * 180 * h * t) / (h * 1.5);
  v += 0.3 * std::sin(2 * std::numbers::pi * 1000 * t);
  // The envelope swings between 0.2 and 1.0 three times a second, so the signal never falls silent
  // for a whole frame.
  v *= 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t);
  // The harmonics sum to at most 2.72 / 1.5 = 1.81, and the partial adds 0.3. With the envelope at
  // 1 and the factor 0.2 the peak stays below 0.43, so clipping cannot spoil the comparisons.
  return static_cast<float>(0.2 * v);
}

// Returns frames * channels interleaved floats, with the second channel at 0.7 of the first so
// that swapped or mixed channels would show. `from` is a frame index into the endless signal:
// Tone(960, 960, 1) continues exactly where Tone(0, 960, 1) ends. The rate is Voice's default of
// 48 kHz.
std::vector<float> Tone(std::size_t from, std::size_t frames, int channels) {
  std::vector<float> pcm(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) pcm[i * channels + c] = Voice(from + i) * (c == 0 ? 1.f : 0.7f);
  return pcm;
}

// gtest's ASSERT macros need a function returning void, so helpers that return a value record a
// failure with EXPECT.
Encoder MustEncoder(int rate, int ch, Application app) {
  auto e = NewEncoder(rate, ch, app);
  EXPECT_TRUE(e.ok()) << e.error().Message();
  return std::move(*e);
}

Decoder MustDecoder(int rate, int ch) {
  auto d = NewDecoder(rate, ch);
  EXPECT_TRUE(d.ok()) << d.error().Message();
  return std::move(*d);
}

// The frame size is not passed: it follows from the length of pcm and the encoder's channel count.
// The buffer is cut to the bytes written, and a failed encode gives an empty vector, which callers
// can test for.
Bytes EncodeOne(Encoder& enc, const std::vector<float>& pcm) {
  Bytes out(4000);
  auto n = enc.EncodeFloat(pcm, out);
  EXPECT_TRUE(n.ok()) << n.error().Message();
  out.resize(n.ok() ? static_cast<std::size_t>(*n) : 0);
  return out;
}

TEST(Errors, FixedTextsAndCodes) {
  struct Row { int code; base::Error want; std::string text; };
  const std::vector<Row> rows = {
      {-1, kErrBadArg, "opus: invalid argument"},
      {-2, kErrBufferTooSmall, "opus: buffer too small"},
      {-3, kErrInternal, "opus: internal error"},
      {-4, kErrInvalidPacket, "opus: invalid or corrupted packet"},
      {-5, kErrUnimplemented, "opus: request not implemented"},
      {-6, kErrInvalidState, "opus: invalid state"},
      {-7, kErrAllocFail, "opus: memory allocation failed"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    // Checks identity as well as text: callers match errors with base::Is, while the text is what
    // ends up in front of people.
    EXPECT_TRUE(base::Is(CodeErr(r.code), r.want));
    EXPECT_EQ(r.want.Message(), r.text);
  }
  // Code 0 is success and maps to an error that tests false.
  EXPECT_FALSE(CodeErr(0));
  EXPECT_EQ(kErrClosed.Message(), "opus: use of closed encoder or decoder");
  // A code outside the table above keeps its number, in the message and in a typed error reachable
  // through base::As, and matches none of the fixed errors such as kErrBadArg.
  base::Error other = CodeErr(-9);
  EXPECT_EQ(other.Message(), "opus: unknown error code -9");
  const auto* kind = base::As<UnknownCodeError>(other);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->Code(), -9);
  EXPECT_FALSE(base::Is(other, kErrBadArg));
}

TEST(Names, SignalAndBandwidthTexts) {
  EXPECT_EQ(ToString(Signal::SignalAuto), "auto");
  EXPECT_EQ(ToString(Signal::SignalVoice), "voice");
  EXPECT_EQ(ToString(Signal::SignalMusic), "music");
  // A value without a name falls back to the type name and the number, so printing an out-of-range
  // enum stays defined.
  EXPECT_EQ(ToString(static_cast<Signal>(7)), "Signal(7)");
  EXPECT_EQ(ToString(Bandwidth::Narrowband), "narrowband");
  EXPECT_EQ(ToString(Bandwidth::Mediumband), "mediumband");
  EXPECT_EQ(ToString(Bandwidth::Wideband), "wideband");
  EXPECT_EQ(ToString(Bandwidth::Superwideband), "superwideband");
  EXPECT_EQ(ToString(Bandwidth::Fullband), "fullband");
  EXPECT_EQ(ToString(static_cast<Bandwidth>(0)), "Bandwidth(0)");
  // rfind with position 0 can only match at the start, which makes this a prefix test.
  EXPECT_EQ(Version().rfind("libopus", 0), 0u) << Version();
}

TEST(Create, ArgumentChecks) {
  // The application is a plain int so that rows can hold values outside the enum, such as 3 and
  // -1.
  struct Row { int rate, ch, app; bool ok; };
  const std::vector<Row> rows = {
      {48000, 1, 0, true}, {48000, 2, 1, true}, {8000, 1, 2, true},  {12000, 2, 0, true},
      {16000, 1, 0, true}, {24000, 1, 0, true}, {44100, 1, 0, false}, {0, 1, 0, false},
      {48000, 0, 0, false}, {48000, 3, 0, false}, {48000, 1, 3, false}, {48000, 1, -1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.rate) + "/" + std::to_string(r.ch) + "/" + std::to_string(r.app));
    auto e = NewEncoder(r.rate, r.ch, static_cast<Application>(r.app));
    EXPECT_EQ(e.ok(), r.ok);
    if (!r.ok) {
      EXPECT_TRUE(base::Is(e.error(), kErrBadArg));
    }
    if (e.ok()) {
      EXPECT_EQ(e->SampleRate(), r.rate);
      EXPECT_EQ(e->Channels(), r.ch);
    }
    // A decoder takes no application. The rows with application 3 or -1 fail for the encoder
    // alone, and their rate and channel count would make a valid decoder, so they are left out
    // here.
    if (r.app >= 0 && r.app <= 2) {
      auto d = NewDecoder(r.rate, r.ch);
      EXPECT_EQ(d.ok(), r.ok);
      if (!r.ok) {
        EXPECT_TRUE(base::Is(d.error(), kErrBadArg));
      }
    }
  }
}

TEST(Encode, FrameSizesAndBuffers) {
  Encoder enc = MustEncoder(48000, 1, Application::AppVoIP);
  Bytes out(4000), empty;
  struct Row { std::size_t samples; bool outEmpty; base::Error want; };
  // At 48 kHz mono the accepted sizes are 2.5, 5, 10, 20, 40 and 60 ms. 500 samples match no frame
  // duration, and 3840 (80 ms) is refused too. The last row pairs a valid size with an empty
  // output, so only the buffer can be at fault.
  const std::vector<Row> rows = {
      {120, false, {}},   {240, false, {}},  {480, false, {}}, {960, false, {}},
      {1920, false, {}},  {2880, false, {}}, {500, false, kErrBadArg},
      {0, false, kErrBadArg}, {3840, false, kErrBadArg}, {480, true, kErrBufferTooSmall},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.samples);
    std::vector<float> pcm = Tone(0, r.samples, 1);
    // Each row runs through the float and the 16-bit entry point, which must agree on success or
    // on the error.
    auto n = enc.EncodeFloat(pcm, r.outEmpty ? std::span<std::uint8_t>(empty) : std::span<std::uint8_t>(out));
    std::vector<std::int16_t> pcm16(r.samples, 1000);
    auto m = enc.Encode(pcm16, r.outEmpty ? std::span<std::uint8_t>(empty) : std::span<std::uint8_t>(out));
    if (!r.want) {
      ASSERT_TRUE(n.ok()) << n.error().Message();
      EXPECT_GT(*n, 0);
      ASSERT_TRUE(m.ok()) << m.error().Message();
    } else {
      EXPECT_TRUE(base::Is(n.error(), r.want)) << n.error().Message();
      EXPECT_TRUE(base::Is(m.error(), r.want)) << m.error().Message();
    }
  }
  // Stereo: the sample count must be a multiple of the channel count.
  Encoder st = MustEncoder(48000, 2, Application::AppAudio);
  // Tone is asked for one channel merely to get an exact number of floats: 961 cannot be split
  // into pairs.
  EXPECT_TRUE(base::Is(st.EncodeFloat(Tone(0, 961, 1), out).error(), kErrBadArg));
  EXPECT_TRUE(st.EncodeFloat(Tone(0, 480, 1), out).ok()) << "480 interleaved floats: 240 frames, 5 ms";
}

TEST(Encode, TooSmallOutputFromLibrary) {
  Encoder enc = MustEncoder(48000, 1, Application::AppAudio);
  // At 128 kbit/s a 20 ms frame aims at 128000 * 0.02 / 8 = 320 bytes, far more than the single
  // byte offered.
  ASSERT_FALSE(enc.SetBitrate(128000));
  Bytes one(1);
  auto n = enc.EncodeFloat(Tone(0, 960, 1), one);
  // One byte only holds a TOC; the library either squeezes the frame into
  // it or reports a small buffer, never writes past it.
  if (!n.ok()) {
    EXPECT_TRUE(base::Is(n.error(), kErrBufferTooSmall));
  } else {
    EXPECT_EQ(*n, 1);
  }
}

// Runs every setting on an open and on a closed encoder. A value out of range must give kErrBadArg
// on both; a valid one succeeds on the first and gives kErrClosed on the second.
TEST(Controls, RangeChecksComeFirst) {
  Encoder enc = MustEncoder(48000, 1, Application::AppVoIP);
  Encoder closed = MustEncoder(48000, 1, Application::AppVoIP);
  ASSERT_FALSE(closed.Close());
  struct Row {
    std::string name;
    // The call takes its encoder as a parameter so that one row can be applied to both encoders.
    std::function<base::Error(Encoder&)> call;
    base::Error open;  // expected on an open encoder
  };
  // The rows sit on either side of the limits: complexity 0 to 10, loss up to 100, bandwidth
  // between 0 and 6 exclusive. For the bitrate, -1000 and -1 are special values (automatic and
  // maximum), while 0 and -2 are refused. 2000000 is accepted because it is capped rather than
  // rejected.
  const std::vector<Row> rows = {
      {"bitrate 0", [](Encoder& e) { return e.SetBitrate(0); }, kErrBadArg},
      {"bitrate -2", [](Encoder& e) { return e.SetBitrate(-2); }, kErrBadArg},
      {"bitrate auto", [](Encoder& e) { return e.SetBitrate(-1000); }, {}},
      {"bitrate max", [](Encoder& e) { return e.SetBitrate(-1); }, {}},
      {"bitrate 2000000", [](Encoder& e) { return e.SetBitrate(2000000); }, {}},
      {"complexity -1", [](Encoder& e) { return e.SetComplexity(-1); }, kErrBadArg},
      {"complexity 11", [](Encoder& e) { return e.SetComplexity(11); }, kErrBadArg},
      {"complexity 0", [](Encoder& e) { return e.SetComplexity(0); }, {}},
      {"complexity 10", [](Encoder& e) { return e.SetComplexity(10); }, {}},
      {"loss 101", [](Encoder& e) { return e.SetPacketLossPerc(101); }, kErrBadArg},
      {"loss -1", [](Encoder& e) { return e.SetPacketLossPerc(-1); }, kErrBadArg},
      {"loss 100", [](Encoder& e) { return e.SetPacketLossPerc(100); }, {}},
      {"bandwidth 0", [](Encoder& e) { return e.SetMaxBandwidth(static_cast<Bandwidth>(0)); }, kErrBadArg},
      {"bandwidth 6", [](Encoder& e) { return e.SetMaxBandwidth(static_cast<Bandwidth>(6)); }, kErrBadArg},
      {"bandwidth fullband", [](Encoder& e) { return e.SetMaxBandwidth(Bandwidth::Fullband); }, {}},
      {"bandwidth narrowband", [](Encoder& e) { return e.SetMaxBandwidth(Bandwidth::Narrowband); }, {}},
      {"signal 3", [](Encoder& e) { return e.SetSignal(static_cast<Signal>(3)); }, kErrBadArg},
      {"signal -1", [](Encoder& e) { return e.SetSignal(static_cast<Signal>(-1)); }, kErrBadArg},
      {"signal music", [](Encoder& e) { return e.SetSignal(Signal::SignalMusic); }, {}},
      {"signal auto", [](Encoder& e) { return e.SetSignal(Signal::SignalAuto); }, {}},
      {"fec on", [](Encoder& e) { return e.SetInbandFEC(true); }, {}},
      {"fec off", [](Encoder& e) { return e.SetInbandFEC(false); }, {}},
      {"dtx", [](Encoder& e) { return e.SetDTX(true); }, {}},
      {"vbr", [](Encoder& e) { return e.SetVBR(false); }, {}},
      {"vbr constraint", [](Encoder& e) { return e.SetVBRConstraint(true); }, {}},
      {"prediction disabled", [](Encoder& e) { return e.SetPredictionDisabled(true); }, {}},
      {"reset", [](Encoder& e) { return e.ResetState(); }, {}},
      // libopus 1.3 accepts only 0 and 1 for in-band FEC.
      {"fec keep mode", [](Encoder& e) { return e.SetInbandFECKeepMode(); }, kErrBadArg},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    base::Error got = r.call(enc);
    if (r.open) {
      EXPECT_TRUE(base::Is(got, r.open)) << got.Message();
    } else {
      EXPECT_FALSE(got) << got.Message();
    }
    // A range error is found before the closed state is looked at.
    base::Error onClosed = r.call(closed);
    // Keep mode takes no argument that could be out of range: its kErrBadArg comes from the
    // library, which a closed encoder never reaches. It therefore expects kErrClosed here, unlike
    // "bitrate 0", which fails with kErrBadArg on both encoders.
    const bool rangeError = r.open && r.name != "fec keep mode";
    EXPECT_TRUE(base::Is(onClosed, rangeError ? kErrBadArg : kErrClosed)) << onClosed.Message();
  }
  // Getters have no argument to check, so the closed state is the only error expected.
  EXPECT_TRUE(base::Is(closed.Bitrate().error(), kErrClosed));
  EXPECT_TRUE(base::Is(closed.Lookahead().error(), kErrClosed));
}

TEST(Controls, GettersAndBitrateCap) {
  // Values above 1500000 are lowered to it, the limit itself and smaller values pass unchanged,
  // and so does the negative special value -1000.
  EXPECT_EQ(internal::BitrateValue(2000000), 1500000);
  EXPECT_EQ(internal::BitrateValue(1500000), 1500000);
  EXPECT_EQ(internal::BitrateValue(32000), 32000);
  EXPECT_EQ(internal::BitrateValue(-1000), -1000);
  Encoder enc = MustEncoder(48000, 1, Application::AppVoIP);
  ASSERT_FALSE(enc.SetBitrate(32000));
  auto b = enc.Bitrate();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, 32000);
  auto la = enc.Lookahead();
  ASSERT_TRUE(la.ok());
  // The lookahead is a delay in samples per channel: above zero, and under 20 ms (960 samples at
  // 48 kHz). The round trip test relies on it to line up input and output.
  EXPECT_GT(*la, 0);
  EXPECT_LT(*la, 960);
}

TEST(FECKeepMode, RefusedAndEncoderGoesOn) {
  Encoder enc = MustEncoder(48000, 1, Application::AppAudio);
  ASSERT_FALSE(enc.SetInbandFEC(true));
  ASSERT_FALSE(enc.SetPacketLossPerc(20));
  ASSERT_FALSE(enc.SetBitrate(24000));
  EXPECT_TRUE(base::Is(enc.SetInbandFECKeepMode(), kErrBadArg));
  // The refused value leaves the encoder as it was: it goes on encoding,
  // with in-band FEC still on from before.
  int withFEC = 0;
  for (int i = 0; i < 20; ++i) {
    Bytes p = EncodeOne(enc, Tone(static_cast<std::size_t>(i) * 960, 960, 1));
    ASSERT_FALSE(p.empty());
    // The bool adds 0 or 1, so this counts packets.
    withFEC += PacketHasFEC(p);
  }
  // Only some packets need to carry a copy, because the encoder decides for each packet whether to
  // add one.
  EXPECT_GT(withFEC, 0);
}

// Music mode asks for keep-mode FEC only. On libopus 1.3 the request is
// refused, in-band FEC stays at its default (off) and the encoder keeps
// coding music with CELT: no LBRR, no switch to SILK. (Plain FEC on at an
// expected loss of 10 % would push music into SILK or hybrid coding.)
TEST(FECKeepMode, MusicStaysCELTWithoutFEC) {
  Encoder enc = MustEncoder(48000, 1, Application::AppAudio);
  ASSERT_FALSE(enc.SetSignal(Signal::SignalMusic));
  ASSERT_FALSE(enc.SetBitrate(64000));
  ASSERT_FALSE(enc.SetPacketLossPerc(10));
  EXPECT_TRUE(base::Is(enc.SetInbandFECKeepMode(), kErrBadArg));
  for (int i = 0; i < 20; ++i) {
    Bytes p = EncodeOne(enc, Tone(static_cast<std::size_t>(i) * 960, 960, 1));
    ASSERT_FALSE(p.empty());
    // The top five bits of the first byte are the configuration: 0 to 11 is SILK, 12 to 15 hybrid
    // and 16 to 31 CELT. A first byte of 0x80 gives 16 and passes, 0x78 gives 15 and fails.
    EXPECT_GE(p[0] >> 3, 16) << "CELT-only configuration";
    EXPECT_FALSE(PacketHasFEC(p));
  }
}

// Signal-to-noise ratio in dB, taking got[i + delay] as the decoded form of ref[i]. Both delay and
// skip count floats, not frames, so for interleaved audio they must be multiples of the channel
// count or left would be compared with right.
double SNRdB(const std::vector<float>& ref, const std::vector<float>& got, std::size_t delay,
             std::size_t skip) {
  double sig = 0, err = 0;
  // The last `delay` samples of ref have no decoded counterpart yet and are left out.
  for (std::size_t i = skip; i + delay < got.size() && i < ref.size(); ++i) {
    const double d = got[i + delay] - ref[i];
    sig += static_cast<double>(ref[i]) * ref[i];
    err += d * d;
  }
  // The floor avoids a division by zero on an exact match. If nothing was compared, sig is 0 and
  // the result is minus infinity, which fails a lower bound instead of passing unnoticed.
  return 10 * std::log10(sig / std::max(err, 1e-20));
}

TEST(RoundTrip, SignalSurvivesWithGoodSNR) {
  struct Row { int ch; Application app; int frame; int bitrate; };
  // The voice application high-passes its input (a phase shift at the low
  // harmonics), so a sample-by-sample comparison uses the audio one.
  for (const Row& r : std::vector<Row>{{1, Application::AppAudio, 480, 64000},
                                       {1, Application::AppAudio, 960, 64000},
                                       {2, Application::AppAudio, 960, 128000}}) {
    SCOPED_TRACE(std::to_string(r.ch) + " ch, frame " + std::to_string(r.frame));
    Encoder enc = MustEncoder(48000, r.ch, r.app);
    ASSERT_FALSE(enc.SetBitrate(r.bitrate));
    ASSERT_FALSE(enc.SetComplexity(10));
    Decoder dec = MustDecoder(48000, r.ch);
    // Decoded audio lags the input by this many samples per channel.
    const int delay = *enc.Lookahead();
    const std::size_t frames = 48000;  // one second
    std::vector<float> ref = Tone(0, frames, r.ch), got;
    // Large enough for the biggest row: 960 stereo frames need 1920 floats.
    std::vector<float> pcm(5760);
    // `at` counts frames, and the factor r.ch turns it into a float offset. 48000 is a multiple of
    // both 480 and 960 (100 and 50 packets), so the last slice ends exactly at the end of ref.
    for (std::size_t at = 0; at < frames; at += r.frame) {
      std::vector<float> in(ref.begin() + at * r.ch, ref.begin() + (at + r.frame) * r.ch);
      Bytes p = EncodeOne(enc, in);
      auto n = dec.DecodeFloat(p, pcm, false);
      ASSERT_TRUE(n.ok()) << n.error().Message();
      ASSERT_EQ(*n, r.frame);
      // *n is a count per channel, so *n * r.ch floats are fresh; the rest of pcm is left from
      // earlier or still zero.
      got.insert(got.end(), pcm.begin(), pcm.begin() + *n * r.ch);
    }
    EXPECT_EQ(*dec.LastPacketDuration(), r.frame);
    // The first 4800 frames (100 ms) are skipped to let the codec settle. With two channels both
    // delay and skip are doubled, since SNRdB counts floats.
    const double snr = SNRdB(ref, got, static_cast<std::size_t>(delay * r.ch), 4800 * r.ch);
    // 20 dB means the error holds less than a hundredth of the signal's energy.
    EXPECT_GT(snr, 20.0) << "delay " << delay;
  }
}

TEST(Decode, ArgumentChecks) {
  Encoder enc = MustEncoder(48000, 2, Application::AppAudio);
  Decoder dec = MustDecoder(48000, 2);
  Bytes p = EncodeOne(enc, Tone(0, 960, 2));
  // Sizes are in floats for a stereo decoder: 5760 is 2880 frames (60 ms), 1000 is 500 frames and
  // 1920 is 960 frames. tooLong has 11523 floats; its row drops one to get an even 11522, or 5761
  // frames, one more than 120 ms.
  std::vector<float> big(5760), odd(5759), plc500(1000), plc960(1920), tooLong(2 * 5761 + 1);
  // 5880 frames are 122.5 ms, a whole multiple of 2.5 ms (49 * 120), so the row that uses it fails
  // for its length and not for its granularity.
  std::vector<float> over120(2 * 5880);
  Bytes empty;
  struct Row {
    std::string name;
    // No value means a lost packet to be concealed, whereas a present but empty span is an invalid
    // packet.
    std::optional<std::span<const std::uint8_t>> data;
    std::span<float> pcm;
    bool fec;
    base::Error want;
    int frames;
  };
  // In a normal decode the pcm length is only room: 5760 floats still yield 960 frames. For
  // concealment and FEC it is the amount of audio to produce, so 500 frames fail for not being a
  // multiple of 120 (2.5 ms). The FEC row with 960 frames succeeds although in-band FEC was never
  // switched on for p: the full length is delivered even without a copy in the packet.
  const std::vector<Row> rows = {
      {"20 ms packet into 5760 floats", p, big, false, {}, 960},
      {"odd pcm length", p, odd, false, kErrBadArg, 0},
      {"empty pcm", p, std::span<float>(), false, kErrBadArg, 0},
      {"empty packet", std::span<const std::uint8_t>(empty), big, false, kErrInvalidPacket, 0},
      {"plc of 500 frames", std::nullopt, plc500, false, kErrBadArg, 0},
      {"plc of 960 frames", std::nullopt, plc960, false, {}, 960},
      {"plc over 120 ms", std::nullopt, over120, false, kErrBadArg, 0},
      {"fec of 500 frames", p, plc500, true, kErrBadArg, 0},
      {"fec with empty data", std::span<const std::uint8_t>(empty), plc960, true, kErrInvalidPacket, 0},
      {"fec of 960 frames", p, plc960, true, {}, 960},
      {"pcm longer than 120 ms is capped", p, tooLong.size() % 2 ? std::span<float>(tooLong).first(tooLong.size() - 1) : std::span<float>(tooLong), false, {}, 960},
      {"pcm shorter than the packet", p, std::span<float>(big).first(480 * 2), false, kErrBufferTooSmall, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto n = dec.DecodeFloat(r.data, r.pcm, r.fec);
    if (r.want) {
      EXPECT_TRUE(base::Is(n.error(), r.want)) << n.error().Message();
    } else {
      ASSERT_TRUE(n.ok()) << n.error().Message();
      EXPECT_EQ(*n, r.frames);
    }
  }
  // The first byte selects 20 ms CELT frames with an explicit count, and the low six bits of the
  // second give 63 frames. That is 1260 ms, beyond the 120 ms a packet may hold.
  std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff};
  EXPECT_TRUE(base::Is(dec.DecodeFloat(garbage, big, false).error(), kErrInvalidPacket));
}

TEST(Decode, GainResetAndClosed) {
  Decoder dec = MustDecoder(48000, 1);
  // The accepted gain is the signed 16-bit range, tested at both ends and one step beyond each.
  EXPECT_FALSE(dec.SetGain(-32768));
  EXPECT_FALSE(dec.SetGain(32767));
  EXPECT_TRUE(base::Is(dec.SetGain(32768), kErrBadArg));
  EXPECT_TRUE(base::Is(dec.SetGain(-32769), kErrBadArg));
  EXPECT_FALSE(dec.ResetState());
  ASSERT_FALSE(dec.Close());
  EXPECT_FALSE(dec.Close()) << "closing twice is no error";
  // Rate and channel count stay readable after closing.
  EXPECT_EQ(dec.SampleRate(), 48000);
  EXPECT_EQ(dec.Channels(), 1);
  std::vector<float> pcm(960);
  // A well-formed SILK packet, so the errors below come from the closed state and not from the
  // data.
  Bytes p = {0x08, 0x00};
  EXPECT_TRUE(base::Is(dec.DecodeFloat(p, pcm, false).error(), kErrClosed));
  EXPECT_TRUE(base::Is(dec.DecodePLC(pcm).error(), kErrClosed));
  EXPECT_TRUE(base::Is(dec.ResetState(), kErrClosed));
  EXPECT_TRUE(base::Is(dec.LastPacketDuration().error(), kErrClosed));
  EXPECT_TRUE(base::Is(dec.SetGain(0), kErrClosed));
  EXPECT_TRUE(base::Is(dec.SetGain(40000), kErrBadArg)) << "range before closed";
}

TEST(Encoder, ClosedAndMovedFrom) {
  Encoder enc = MustEncoder(48000, 1, Application::AppVoIP);
  // The move hands the codec state over: encoding continues through `moved`, and `enc` is not used
  // again.
  Encoder moved = std::move(enc);
  Bytes out(4000);
  EXPECT_TRUE(moved.EncodeFloat(Tone(0, 480, 1), out).ok());
  ASSERT_FALSE(moved.Close());
  EXPECT_FALSE(moved.Close());
  EXPECT_EQ(moved.SampleRate(), 48000);
  // The same arguments succeeded before Close, so the closed state alone explains the error.
  EXPECT_TRUE(base::Is(moved.EncodeFloat(Tone(0, 480, 1), out).error(), kErrClosed));
  std::vector<std::int16_t> s16(480);
  EXPECT_TRUE(base::Is(moved.Encode(s16, out).error(), kErrClosed));
  EXPECT_TRUE(base::Is(moved.ResetState(), kErrClosed));
}

TEST(PacketSamples, Queries) {
  Encoder enc = MustEncoder(48000, 1, Application::AppVoIP);
  Bytes p10 = EncodeOne(enc, Tone(0, 480, 1));
  Bytes p60 = EncodeOne(enc, Tone(0, 2880, 1));
  Bytes empty;
  struct Row { std::string name; Bytes packet; int rate; base::Error want; int n; };
  // The duration is read from the packet header and scaled by the rate asked for, which need not
  // be the encoder's: 10 ms is 480 samples at 48 kHz and 160 at 16 kHz. In 0x0b the low two bits
  // are 3, which promises a frame count in a second byte that is absent.
  const std::vector<Row> rows = {
      {"10 ms at 48k", p10, 48000, {}, 480},
      {"10 ms at 16k", p10, 16000, {}, 160},
      {"60 ms at 48k", p60, 48000, {}, 2880},
      {"44.1 kHz", p10, 44100, kErrBadArg, 0},
      {"empty", empty, 48000, kErrInvalidPacket, 0},
      {"code 3 without count byte", Bytes{0x0b}, 48000, kErrInvalidPacket, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto n = PacketSamples(r.packet, r.rate);
    if (r.want) {
      EXPECT_TRUE(base::Is(n.error(), r.want)) << n.error().Message();
    } else {
      ASSERT_TRUE(n.ok()) << n.error().Message();
      EXPECT_EQ(*n, r.n);
    }
  }
}

// Counts the packets with LBRR among `count` packets of the given frame size.
int CountFEC(Encoder& enc, int frame, int count, int channels = 1) {
  int with = 0;
  for (int i = 0; i < count; ++i) {
    // The offset advances by one frame per packet, so the encoder hears continuous audio.
    Bytes p = EncodeOne(enc, Tone(static_cast<std::size_t>(i * frame), static_cast<std::size_t>(frame), channels));
    with += PacketHasFEC(p);
  }
  return with;
}

TEST(PacketHasFEC, FollowsTheEncoder) {
  struct Row {
    std::string name;
    int channels;
    Application app;
    int bitrate;
    int frame;
    bool fec;
    bool some;  // whether packets with LBRR are expected
  };
  const std::vector<Row> rows = {
      {"voip 20 ms fec on", 1, Application::AppVoIP, 24000, 960, true, true},
      {"voip 20 ms fec off", 1, Application::AppVoIP, 24000, 960, false, false},
      {"voip 10 ms fec on", 1, Application::AppVoIP, 24000, 480, true, true},
      // 40 and 60 ms at 24 kbit/s are single SILK frames of two and three
      // 20 ms sub-frames; at 32 kbit/s hybrid packets of 20 ms frames.
      {"voip 40 ms fec on", 1, Application::AppVoIP, 24000, 1920, true, true},
      {"voip 60 ms fec on", 1, Application::AppVoIP, 24000, 2880, true, true},
      {"voip 60 ms fec off", 1, Application::AppVoIP, 24000, 2880, false, false},
      {"voip 60 ms hybrid fec on", 1, Application::AppVoIP, 32000, 2880, true, true},
      {"stereo fec on", 2, Application::AppVoIP, 32000, 960, true, true},
      {"stereo fec off", 2, Application::AppVoIP, 32000, 960, false, false},
      // Restricted low delay codes CELT only, which has no LBRR.
      {"celt only, fec on", 1, Application::AppLowDelay, 24000, 960, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Encoder enc = MustEncoder(48000, r.channels, r.app);
    ASSERT_FALSE(enc.SetBitrate(r.bitrate));
    ASSERT_FALSE(enc.SetInbandFEC(r.fec));
    // LBRR is only produced when the encoder expects losses.
    ASSERT_FALSE(enc.SetPacketLossPerc(20));
    // The voice hint favours SILK, the layer that can carry LBRR.
    ASSERT_FALSE(enc.SetSignal(Signal::SignalVoice));
    const int with = CountFEC(enc, r.frame, 25, r.channels);
    if (r.some) {
      // About half is enough: a copy describes the frame before its packet, so the first packet
      // has nothing to repeat, and the encoder may leave the copy out of others.
      EXPECT_GE(with, 12) << "of 25";
    } else {
      EXPECT_EQ(with, 0);
    }
  }
  // The packets from here on are built by hand to pin down the bit positions. The first byte gives
  // mode, duration and channels; in SILK the next byte opens with one VAD flag per 20 ms frame,
  // then the LBRR flag, from the highest bit down.
  EXPECT_FALSE(PacketHasFEC(Bytes{}));
  EXPECT_FALSE(PacketHasFEC(Bytes{0x0b})) << "malformed: code 3 without count";
  EXPECT_FALSE(PacketHasFEC(Bytes{0x08})) << "SILK frame of zero bytes";
  // With one frame, bit 7 is the VAD flag and bit 6 the LBRR flag, so 0x40 sets only the latter
  // and 0x80 only the former.
  EXPECT_TRUE(PacketHasFEC(Bytes{0x08, 0x40})) << "SILK 20 ms mono, VAD 0, LBRR 1";
  EXPECT_FALSE(PacketHasFEC(Bytes{0x08, 0x80})) << "VAD 1, LBRR 0";
  // 0x18 >> 3 is configuration 3, 60 ms: VAD flags take bits 7, 6 and 5, which moves LBRR to bit
  // 4, or 0x10.
  EXPECT_TRUE(PacketHasFEC(Bytes{0x18, 0x10})) << "SILK 60 ms mono: LBRR after three VAD flags";
  // 0x0c is 0x08 with the stereo bit 0x04. The mid channel uses bits 7 and 6, the side channel
  // bits 5 and 4, so a copy for the side channel alone must count too.
  EXPECT_TRUE(PacketHasFEC(Bytes{0x0c, 0x10})) << "SILK 20 ms stereo: side LBRR is bit 4";
  EXPECT_FALSE(PacketHasFEC(Bytes{0x80, 0xff})) << "CELT only";
}

TEST(Recovery, ConcealmentAndFECAfterALoss) {
  Encoder enc = MustEncoder(48000, 1, Application::AppVoIP);
  ASSERT_FALSE(enc.SetBitrate(32000));
  ASSERT_FALSE(enc.SetInbandFEC(true));
  ASSERT_FALSE(enc.SetPacketLossPerc(20));
  std::vector<Bytes> packets;
  // Everything is encoded up front because recovering packet 20 needs packet 21.
  for (int i = 0; i < 30; ++i) packets.push_back(EncodeOne(enc, Tone(static_cast<std::size_t>(i) * 960, 960, 1)));

  // Decoder A loses packet 20 and recovers it from packet 21's FEC copy;
  // decoder B conceals it. Both then go on decoding normally.
  Decoder a = MustDecoder(48000, 1), b = MustDecoder(48000, 1), ref = MustDecoder(48000, 1);
  std::vector<float> pa(960), pb(960), pr(960);
  double errFEC = 0, errPLC = 0, energy = 0;
  for (int i = 0; i < 30; ++i) {
    // The reference decoder gets every packet, so pr holds what frame 20 would have sounded like
    // without the loss.
    ASSERT_TRUE(ref.DecodeFloat(packets[i], pr, false).ok());
    if (i == 20) {
      ASSERT_TRUE(PacketHasFEC(packets[21]));
      // With the FEC flag set, packet 21 yields the frame before it. This must come before its
      // normal decode, which follows in the next round; pa's 960 samples match the length of the
      // lost frame.
      auto n = a.DecodeFloat(packets[21], pa, true);
      ASSERT_TRUE(n.ok()) << n.error().Message();
      EXPECT_EQ(*n, 960);
      auto m = b.DecodePLC(pb);
      ASSERT_TRUE(m.ok()) << m.error().Message();
      EXPECT_EQ(*m, 960);
      for (int k = 0; k < 960; ++k) {
        errFEC += (pa[k] - pr[k]) * (pa[k] - pr[k]);
        errPLC += (pb[k] - pr[k]) * (pb[k] - pr[k]);
        energy += pr[k] * pr[k];
      }
      // Neither a nor b ever sees packet 20 itself.
      continue;
    }
    ASSERT_EQ(*a.DecodeFloat(packets[i], pa, false), 960);
    ASSERT_EQ(*b.DecodeFloat(packets[i], pb, false), 960);
  }
  // A silent frame would make the comparisons below meaningless.
  ASSERT_GT(energy, 0);
  // The FEC copy is a coarser coding of the same audio: much closer to the
  // real frame than a guess from the past.
  EXPECT_LT(errFEC, errPLC);
  // Plain silence in place of the frame would give an error equal to energy, so the recovered
  // audio has to do better than that.
  EXPECT_LT(errFEC, energy) << "FEC frame resembles the lost one";
}

}  // namespace
}  // namespace voxharbor::audio::opus
