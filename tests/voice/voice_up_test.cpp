// Voice from the user to the server: speech rendered by espeak-ng at test
// time plays into the null capture device, goes through the real capture
// chain with the noise suppressor on, the encoder and the voice peer, and
// reaches the fake server as Opus, where it is decoded and compared with
// what was spoken.
#include <gtest/gtest.h>

#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "client/audio/biquad.h"
#include "client/audio/engine.h"
#include "client/audio/opus/codec.h"
#include "client/audio/speech_test_util.h"
#include "proto/audio_meta.h"
#include "tests/voice/voice_rig.h"

namespace voxharbor::core::testing {
namespace {

using audio::device::Kind;
using audio::device::NullSystem;

// Speech: two sentences spoken by espeak-ng at 48 kHz, peaking at
// -12 dBFS; empty when espeak-ng cannot run.
std::vector<float> Speech() {
  std::vector<float> out = audio::testing::Speech(
      "Hello squad, can you hear me? The quick brown fox jumps over the lazy dog.", "vh_voice_up_speech");
  float peak = 0;
  for (float x : out) peak = std::max(peak, std::fabs(x));
  if (peak <= 0) return {};
  for (float& x : out) x = static_cast<float>(x * 0.25 / peak);
  return out;
}

// Spurts: what the client sent, one line per talk spurt or run of end
// markers ("seq 7-412 voice, start at 7, end at 412"; "seq 413-414 end
// markers"), for a failure to show.
std::string Spurts(const std::vector<fakeserver::UpPacket>& up) {
  std::string out;
  for (std::size_t i = 0; i < up.size();) {
    const bool marker = up[i].payload.empty();
    std::size_t j = i;
    std::string flags;
    for (; j < up.size() && up[j].payload.empty() == marker; ++j) {
      if (marker) continue;
      if (up[j].flags & proto::kMetaTalkStart) flags += ", start at " + std::to_string(up[j].seq);
      if (up[j].flags & proto::kMetaTalkEnd) flags += ", end at " + std::to_string(up[j].seq);
    }
    out += "\n  seq " + std::to_string(up[i].seq) + "-" + std::to_string(up[j - 1].seq) +
           (marker ? " end markers" : " voice") + flags;
    i = j;
  }
  return out.empty() ? "\n  nothing" : out;
}

// Decode turns the received voice packets into 48 kHz mono, in order.
std::vector<float> Decode(const std::vector<fakeserver::UpPacket>& up) {
  auto dec = audio::opus::NewDecoder(48000, 1);
  EXPECT_TRUE(dec.ok());
  std::vector<float> out, pcm(5760);
  for (const auto& p : up) {
    if (p.payload.empty()) continue;
    auto n = dec->DecodeFloat(std::span<const uint8_t>(p.payload), pcm, false);
    if (!n.ok()) continue;
    out.insert(out.end(), pcm.begin(), pcm.begin() + *n);
  }
  return out;
}

// Lag: where ref starts in got, found on 1 ms energy envelopes and then
// refined sample by sample.
std::ptrdiff_t Lag(const std::vector<float>& ref, const std::vector<float>& got) {
  auto envelope = [](const std::vector<float>& x) {
    std::vector<double> e(x.size() / 48);
    for (std::size_t i = 0; i < e.size(); ++i) {
      for (std::size_t j = 0; j < 48; ++j) e[i] += std::fabs(x[i * 48 + j]);
    }
    return e;
  };
  const std::vector<double> er = envelope(ref), eg = envelope(got);
  std::ptrdiff_t best = 0;
  double bestC = -1;
  for (std::size_t lag = 0; lag + er.size() <= eg.size(); ++lag) {
    double c = 0;
    for (std::size_t i = 0; i < er.size(); ++i) c += er[i] * eg[lag + i];
    if (c > bestC) bestC = c, best = static_cast<std::ptrdiff_t>(lag) * 48;
  }
  std::ptrdiff_t fine = best;
  bestC = -1e30;
  for (std::ptrdiff_t lag = std::max<std::ptrdiff_t>(0, best - 96); lag <= best + 96; ++lag) {
    double c = 0;
    for (std::size_t i = 0; i < ref.size() && lag + static_cast<std::ptrdiff_t>(i) < static_cast<std::ptrdiff_t>(got.size()); ++i) {
      c += double(ref[i]) * got[static_cast<std::size_t>(lag) + i];
    }
    if (c > bestC) bestC = c, fine = lag;
  }
  return fine;
}

// Spectrum: magnitudes of the 1024-point DFT of a Hann-windowed frame of
// x from `at` (radix-2, in place).
std::vector<double> Spectrum(const std::vector<float>& x, std::size_t at) {
  constexpr std::size_t kN = 1024;
  std::vector<std::complex<double>> a(kN);
  for (std::size_t i = 0; i < kN; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / kN);
    a[i] = at + i < x.size() ? w * x[at + i] : 0.0;
  }
  for (std::size_t i = 1, j = 0; i < kN; ++i) {
    std::size_t bit = kN >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= kN; len <<= 1) {
    const std::complex<double> wl = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
    for (std::size_t i = 0; i < kN; i += len) {
      std::complex<double> w = 1;
      for (std::size_t k = 0; k < len / 2; ++k, w *= wl) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
  std::vector<double> m(kN / 2);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = std::abs(a[i]);
  return m;
}

// Bands: the short-time spectrum of x from `at` in third-octave bands
// from 100 Hz up (amplitudes: the root of each band's power).
std::vector<double> Bands(const std::vector<float>& x, std::size_t at) {
  const std::vector<double> m = Spectrum(x, at);
  std::vector<double> out;
  for (double lo = 100; lo < 20000; lo *= std::pow(2.0, 1.0 / 3)) {
    const auto a = static_cast<std::size_t>(lo / 46.875);
    const auto b = std::min(m.size(), std::max(a + 1, static_cast<std::size_t>(lo * std::pow(2.0, 1.0 / 3) / 46.875)));
    double p = 0;
    for (std::size_t i = a; i < b; ++i) p += m[i] * m[i];
    out.push_back(std::sqrt(p));
  }
  return out;
}

// SNR of got against ref in dB: speech power over the power of what
// differs, on third-octave band levels of 21 ms frames (a codec keeps the
// spectrum that is heard, not the waveform, and the filters shift the
// phase), with the gain fitted per 100 ms (the gain control moves the
// level slowly).
double SNR(const std::vector<float>& ref, const std::vector<float>& got, std::ptrdiff_t lag) {
  constexpr std::size_t kHop = 480, kPerFit = 10;
  double sig = 0, err = 0;
  for (std::size_t at = 0; at + 1024 <= ref.size(); at += kHop * kPerFit) {
    double rr = 0, rg = 0, gg = 0;
    for (std::size_t f = 0; f < kPerFit && at + f * kHop + 1024 <= ref.size(); ++f) {
      const std::vector<double> r = Bands(ref, at + f * kHop);
      const std::vector<double> g = Bands(got, static_cast<std::size_t>(lag) + at + f * kHop);
      for (std::size_t i = 0; i < r.size(); ++i) rr += r[i] * r[i], rg += r[i] * g[i], gg += g[i] * g[i];
    }
    const double k = gg > 0 ? rg / gg : 0;  // the gain that fits got to ref best
    sig += rr;
    err += rr - 2 * k * rg + k * k * gg;
  }
  return 10 * std::log10(sig / std::max(err, 1e-12));
}

TEST(VoiceUp, SpeechReachesTheServerAsOpusThroughTheSuppressor) {
  const std::vector<float> speech = Speech();
  ASSERT_GT(speech.size(), 48000u) << "espeak-ng did not run";
  // The test is the microphone's clock: it plays one packet's worth and
  // waits for that packet at the server before the next. On a device
  // clock a loaded machine falls behind real time, and the capture worker
  // and the sender then drop audio by design (a voice client keeps its
  // latency bounded), which no comparison with what was spoken survives.
  auto sys = std::make_shared<NullSystem>(NullSystem::Pacing::kManual);
  bool speak = false;
  std::size_t pos = 0;  // the capture source runs in Step, on this thread
  sys->SetCaptureSource([&](std::span<float> s) {
    for (float& x : s) x = speak && pos < speech.size() ? speech[pos++] : 0.0f;
  });
  HarnessOptions o;
  // Nothing is captured while the test waits for the connection: that is
  // no stalled device.
  o.audio = NullAudio(sys, /*watchdog=*/false);
  o.micConsent = "";
  Harness h(o);
  Settings s = Talking(*h.client);
  s.Audio.MicConsent.clear();
  s.Audio.NoiseSuppression = true;
  ASSERT_FALSE(h.client->UpdateSettings(s));
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  fakeserver::VoiceServer vs;
  ASSERT_NO_FATAL_FAILURE(Offer(srv, vs));
  ASSERT_TRUE(vs.WaitConnected());
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.MediaUp; }));
  // With consent, continuous mode sends from the first frame on.
  s.Audio.MicConsent = "granted";
  ASSERT_FALSE(h.client->UpdateSettings(s));
  ASSERT_TRUE(WaitUntil([&] {
    const auto streams = sys->Streams(Kind::Capture);
    return !streams.empty() && streams[0].started;
  })) << "consent opened no capture stream";
  const int periods = h.client->GetSettings().Audio.FrameMs / 10;  // 480-sample periods per packet
  ASSERT_GT(periods, 0);
  std::size_t sent = 0;
  auto playPacket = [&] {
    ASSERT_EQ(sys->Step(Kind::Capture, periods), 1);
    ASSERT_TRUE(vs.WaitReceived(++sent)) << "packet " << sent << " never reached the server";
  };
  for (int i = 0; i < 10; ++i) ASSERT_NO_FATAL_FAILURE(playPacket()) << "continuous mode sent nothing";
  speak = true;
  while (pos < speech.size()) ASSERT_NO_FATAL_FAILURE(playPacket());
  for (int i = 0; i < 50; ++i) ASSERT_NO_FATAL_FAILURE(playPacket());  // a second of silence after it
  auto eng = std::dynamic_pointer_cast<audio::Engine>(SessionPeer::Engine(*h.client));
  ASSERT_TRUE(eng);
  const audio::Counters played = eng->Counters();
  const std::shared_ptr<rtc::Peer> peer = SessionPeer::Peer(*h.client);
  ASSERT_TRUE(peer);
  const rtc::PeerStats link = peer->Stats();

  // Taking consent back ends the spurt: its last packet carries the talk
  // end, then come two empty end markers.
  s.Audio.MicConsent = "denied";
  ASSERT_FALSE(h.client->UpdateSettings(s));
  ASSERT_TRUE(WaitUntil([&] {
    int markers = 0;
    for (const auto& p : vs.Received()) markers += p.payload.empty() && (p.flags & proto::kMetaTalkEnd);
    return markers == 2;
  })) << "no two end markers; the client sent:" << Spurts(vs.Received());
  std::this_thread::sleep_for(100ms);
  const std::vector<fakeserver::UpPacket> up = vs.Received();
  ASSERT_TRUE(up.front().hasMeta);
  EXPECT_TRUE(up.front().flags & proto::kMetaTalkStart);
  std::size_t voice = 0, starts = 0, ends = 0;
  for (const auto& p : up) {
    if (p.payload.empty()) continue;
    ++voice;
    starts += (p.flags & proto::kMetaTalkStart) != 0;
    ends += (p.flags & proto::kMetaTalkEnd) != 0;
  }
  EXPECT_EQ(starts, 1u);
  EXPECT_EQ(ends, 1u);
  ASSERT_EQ(up.size(), voice + 2);
  EXPECT_TRUE(up[voice - 1].flags & proto::kMetaTalkEnd) << "the talk end is the last voice packet";
  for (std::size_t i = voice; i < up.size(); ++i) {
    EXPECT_TRUE(up[i].payload.empty() && (up[i].flags & proto::kMetaTalkEnd));
    EXPECT_EQ(static_cast<uint16_t>(up[i].seq - up[i - 1].seq), 1) << "markers follow the spurt";
  }

  // What was spoken, through the capture chain's fixed 80 Hz high-pass,
  // against what the server decodes.
  const std::vector<float> got = Decode(up);
  ASSERT_GT(got.size(), speech.size());
  std::vector<float> spoken = speech;
  audio::biquad hp = audio::highPass(80, 0.7071);
  hp.process(spoken, spoken);
  const std::ptrdiff_t lag = Lag(spoken, got);
  const double snr = SNR(spoken, got, lag);
  std::printf("speech %.2f s, decoded %.2f s, lag %td samples, SNR %.1f dB\n", speech.size() / 48000.0,
              got.size() / 48000.0, lag, snr);
  EXPECT_GT(snr, 20.0) << "capture overruns " << played.CaptureOverruns << ", overflows "
                       << played.CaptureOverflows << ", frames dropped before sending " << link.FramesDropped;
}

}  // namespace
}  // namespace voxharbor::core::testing
