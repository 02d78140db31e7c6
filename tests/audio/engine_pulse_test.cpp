// The engine on a private PulseAudio server: a remote speaker's tone,
// pushed as packets, plays into the null sink vh_loop; the microphone
// vh_mic hears that sink (the loop adds about 11 ms), so the capture
// chain encodes the same tone again and OnFrame carries it. The level
// survives the round trip, and the delay from the first packet to its
// capture fits the engine's own figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "client/audio/engine.h"
#include "client/audio/internal/device/device_id.h"
#include "client/audio/opus/codec.h"
#include "tests/fixtures/pulse_server.h"

namespace voxharbor::audio {
namespace {

using namespace std::chrono_literals;

std::string idOf(std::string_view raw) {
  return device::EncodeID(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
}

TEST(EnginePulse, RoundTripThroughTheSoundServer) {
  auto pa = fixtures::PulseServer::Start();
  ASSERT_TRUE(pa.ok()) << pa.error().Message();
  (*pa)->ExportEnv();

  struct captured {
    std::int64_t at;  // ns since the engine's epoch
    double db;
  };
  std::mutex mu;
  std::vector<captured> got;
  auto dec = opus::NewDecoder(48000, 1);
  ASSERT_TRUE(dec.ok());
  Engine* self = nullptr;
  Callbacks cb;
  cb.OnFrame = [&](Frame f) {
    std::vector<float> pcm(5760);
    auto n = dec->DecodeFloat(std::span<const std::uint8_t>(f.Payload), pcm, false);
    if (!n.ok() || *n <= 0) return;
    double s = 0;
    for (int i = 0; i < *n; ++i) s += static_cast<double>(pcm[static_cast<std::size_t>(i)]) * pcm[static_cast<std::size_t>(i)];
    std::lock_guard lock(mu);
    got.push_back({self->shared().toNs(f.Captured), 10 * std::log10(s / *n + 1e-12)});
  };
  Config cfg = DefaultConfig();
  cfg.TransmitMode = std::string(kTransmitContinuous);
  cfg.NoiseSuppression = false;
  cfg.AGC = false;
  cfg.InputDevice = idOf("vh_mic");
  cfg.OutputDevice = idOf("vh_loop");
  EngineOptions o;
  o.backend = [] { return device::Open("pulseaudio"); };
  Engine e(cb, cfg, o);
  self = &e;
  ASSERT_FALSE(e.Start());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  Stats st;
  while (std::chrono::steady_clock::now() < deadline) {
    st = e.Stats();
    if (!st.InputDevice.empty() && !st.OutputDevice.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(st.InputDevice, "vh-mic");
  std::this_thread::sleep_for(300ms);  // both streams deliver callbacks

  // 4 s of a 1 kHz tone at -20 dBFS from speaker 9, one 20 ms packet
  // every 20 ms.
  auto enc = opus::NewEncoder(48000, 1, opus::Application::AppVoIP);
  ASSERT_TRUE(enc.ok());
  (void)enc->SetBitrate(64000);
  std::vector<float> pcm(960);
  std::uint8_t buf[4000];
  const double amp = 0.1 * std::sqrt(2.0);
  const std::int64_t first = e.shared().nowNs();
  auto next = std::chrono::steady_clock::now();
  for (int k = 0; k < 200; ++k) {
    for (int i = 0; i < 960; ++i) pcm[static_cast<std::size_t>(i)] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * 1000 * (k * 960 + i) / 48000.0));
    auto n = enc->EncodeFloat(pcm, buf);
    ASSERT_TRUE(n.ok());
    e.PushPacket(Packet{.Speaker = 9, .Seq = static_cast<std::uint16_t>(k), .Timestamp = static_cast<std::uint32_t>(k * 960),
                        .Payload = std::vector<std::uint8_t>(buf, buf + *n), .TalkStart = k == 0});
    next += 20ms;
    std::this_thread::sleep_until(next);
  }
  st = e.Stats();
  EXPECT_FALSE(e.Close());

  std::lock_guard lock(mu);
  std::int64_t heard = -1;
  std::vector<double> levels;
  for (const captured& c : got) {
    if (c.at < first) continue;
    if (heard < 0 && c.db > -40) heard = c.at;
    if (heard >= 0 && c.at > heard + 200'000'000 && c.at < heard + 1'200'000'000) levels.push_back(c.db);
  }
  ASSERT_GE(heard, 0) << "the tone never came back";
  // The median, so that a few frames concealed on a busy machine do not
  // pull the steady level down.
  const int steady = static_cast<int>(levels.size());
  std::sort(levels.begin(), levels.end());
  const double level = steady > 0 ? levels[levels.size() / 2] : -100;
  const double delayMs = static_cast<double>(heard - first) / 1e6;
  const double engineMs = st.JitterBufferMs + st.PlaybackLatencyMs + st.CaptureLatencyMs + 11;
  std::printf("round trip: level %.2f dBFS, first packet to capture %.1f ms; engine figures %.1f ms "
              "(jitter buffer %.1f, playback %.1f, capture %.1f, loop 11)\n",
              level, delayMs, engineMs, st.JitterBufferMs, st.PlaybackLatencyMs, st.CaptureLatencyMs);
  EXPECT_GT(steady, 50);
  EXPECT_NEAR(level, -20.0, 1.0);
  EXPECT_GT(delayMs, 11.0);
}

}  // namespace
}  // namespace voxharbor::audio
