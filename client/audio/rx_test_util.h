// Helpers of the receive-side tests: Opus packets of a test tone and a
// registry with its player and notifier on a fake clock.
#pragma once

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/clock.h"
#include "client/audio/notifier.h"
#include "client/audio/opus/codec.h"
#include "client/audio/playback.h"

namespace voxharbor::audio::testing {

// tonePackets encodes count packets of frame samples each (a 440 Hz tone
// at amp), in-band FEC on.
inline std::vector<std::vector<std::uint8_t>> tonePackets(int count, int frame = 960, double amp = 0.1) {
  auto enc = opus::NewEncoder(48000, 1, opus::Application::AppVoIP);
  (void)enc->SetInbandFEC(true);
  (void)enc->SetPacketLossPerc(10);
  (void)enc->SetBitrate(32000);
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<float> pcm(static_cast<std::size_t>(frame));
  std::uint8_t buf[4000];
  long t = 0;
  for (int i = 0; i < count; ++i) {
    for (float& v : pcm) v = static_cast<float>(amp * std::sin(2 * std::numbers::pi * 440 * (t++) / 48000.0));
    auto n = enc->EncodeFloat(pcm, buf);
    out.emplace_back(buf, buf + *n);
  }
  return out;
}

struct Rx {
  base::FakeClock clock;
  engineShared sh;
  talkQueue talk;
  registry rx{sh, talk};
  player play{sh, rx, talk};
  std::vector<SpeakerState> said;
  notifier note{talk, rx, [this](SpeakerState s) { said.push_back(s); }};
  std::vector<float> out;

  explicit Rx(Config c = DefaultConfig()) : sh(Callbacks{}, &clock, c) {}

  // pull advances the clock by the callback's duration and pulls.
  void pull(int frames = 480) {
    clock.Advance(std::chrono::nanoseconds(static_cast<std::int64_t>(frames) * 1'000'000'000 / 48000));
    out.assign(static_cast<std::size_t>(2 * frames), 1.0f);
    play.pull(out);
  }
  void push(std::uint32_t id, std::uint16_t seq, std::vector<std::uint8_t> payload, bool start = false,
            bool end = false) {
    rx.pushPacket(Packet{.Speaker = id,
                         .Seq = seq,
                         .Timestamp = static_cast<std::uint32_t>(seq) * 960,
                         .Payload = std::move(payload),
                         .TalkStart = start,
                         .TalkEnd = end});
  }
  double outRms() const {
    double s = 0;
    for (float v : out) s += static_cast<double>(v) * v;
    return out.empty() ? 0 : std::sqrt(s / static_cast<double>(out.size()));
  }
};

}  // namespace voxharbor::audio::testing
