// Helpers of the voice tests: users, settings that talk, the server's
// offer and the client's answer, Opus tones, "talking" lists, and a tap
// that keeps what the speakers played.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "client/audio/opus/codec.h"
#include "tests/fakeserver/voice_server.h"
#include "tests/session/harness.h"

namespace voxharbor::core::testing {

inline proto::User VoiceUser(uint32_t sid, const std::string& uid, uint64_t ch = 1) {
  proto::User u;
  u.Session = sid;
  u.UID = uid;
  u.Nick = uid;
  u.Channel = ch;
  u.Role = "user";
  return u;
}

// Talking: settings that let the microphone send without a voice gate.
inline Settings Talking(Client& c) {
  Settings s = c.GetSettings();
  s.Audio.MicConsent = "granted";
  s.Audio.TransmitMode = std::string(audio::kTransmitContinuous);
  s.Audio.NoiseSuppression = false;
  return s;
}

// Offer makes the server offer, takes the client's answer and applies it.
inline void Offer(const SrvSession& srv, fakeserver::VoiceServer& vs) {
  const std::string offer = vs.OfferJSON();
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(srv->Event("rtc.offer", offer));
  auto ans = srv->NextOf("rtc.answer", 10s);
  ASSERT_TRUE(ans) << "the media worker answered no offer";
  ASSERT_FALSE(vs.Answer(ans->d));
  srv->Reply(ans->id);
}

// Tone: 20 ms Opus packets of a sine of amplitude 0.3.
inline std::vector<std::vector<uint8_t>> Tone(double hz, int packets) {
  auto enc = audio::opus::NewEncoder(48000, 1, audio::opus::Application::AppVoIP);
  EXPECT_TRUE(enc.ok());
  std::vector<std::vector<uint8_t>> out;
  std::vector<float> pcm(960);
  for (int p = 0; p < packets; ++p) {
    for (int i = 0; i < 960; ++i) {
      pcm[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * hz * (p * 960 + i) / 48000.0));
    }
    std::vector<uint8_t> buf(4000);
    auto n = enc->EncodeFloat(pcm, buf);
    EXPECT_TRUE(n.ok());
    buf.resize(n.ok() ? *n : 0);
    out.push_back(std::move(buf));
  }
  return out;
}

inline std::vector<uint32_t> Sessions(const base::json::Json& j, const char* member = "sessions") {
  std::vector<uint32_t> out;
  for (const auto& v : j[member]) out.push_back(v.get<uint32_t>());
  return out;
}

inline bool Holds(const std::vector<uint32_t>& v, uint32_t sid) {
  return std::find(v.begin(), v.end(), sid) != v.end();
}

// PlaybackTape keeps the left channel of everything the null playback
// device played (stereo, 48 kHz).
class PlaybackTape {
 public:
  void Tap(std::span<const float> s) {
    std::lock_guard lk(mu_);
    for (std::size_t i = 0; i < s.size(); i += 2) left_.push_back(s[i]);
  }
  std::size_t Size() const {
    std::lock_guard lk(mu_);
    return left_.size();
  }
  std::vector<float> Range(std::size_t from, std::size_t to) const {
    std::lock_guard lk(mu_);
    to = std::min(to, left_.size());
    from = std::min(from, to);
    return {left_.begin() + static_cast<std::ptrdiff_t>(from), left_.begin() + static_cast<std::ptrdiff_t>(to)};
  }

 private:
  mutable std::mutex mu_;
  std::vector<float> left_;
};

// ToneLevel: the level of one frequency in x (48 kHz), in dB of its power
// per sample: Goertzel over each 20 ms window, the windows' powers averaged.
// One coherent sum over the whole tape would lose level at every phase break
// (a frame the jitter buffer conceals, drops or inserts under load), though
// the tone played as long.
inline double ToneLevel(const std::vector<float>& x, double hz) {
  constexpr std::size_t kWindow = 960;
  if (x.size() < kWindow) return -200;
  const double w = 2 * M_PI * hz / 48000.0;
  const double c = 2 * std::cos(w);
  double sum = 0;
  std::size_t windows = 0;
  for (std::size_t at = 0; at + kWindow <= x.size(); at += kWindow, ++windows) {
    double s1 = 0, s2 = 0;
    for (std::size_t i = at; i < at + kWindow; ++i) {
      const double s0 = x[i] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    sum += (s1 * s1 + s2 * s2 - c * s1 * s2) / (static_cast<double>(kWindow) * kWindow);
  }
  return 10 * std::log10(sum / static_cast<double>(windows) + 1e-20);
}

}  // namespace voxharbor::core::testing
