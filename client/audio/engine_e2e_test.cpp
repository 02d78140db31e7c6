// End to end on the null sound system: its capture source -> the capture
// chain -> OnFrame -> a seeded network hop (30 +- 10 ms, 2 % loss, 1 %
// reordering; sequence numbers and time stamps as the voice peer sets
// them) -> PushPacket -> the player -> null's playback tap. Time is
// virtual: every step advances a fake clock by 10 ms and runs one capture
// and one playback callback.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <thread>

#include "client/audio/engine.h"
#include "client/audio/internal/device/null.h"

namespace voxharbor::audio {
namespace {

using namespace std::chrono_literals;
using device::Kind;
using device::NullSystem;

struct hopResult {
  std::vector<float> in, out;  // mono input, left channel of the output
  int sent = 0, dropped = 0;
  Stats stats;
  Counters counters;
};

// hopDelay: the hop's delay in ns for the packet sent at step k (10 ms
// each), or none when the hop loses it.
using hopDelay = std::function<std::optional<std::int64_t>(std::size_t k)>;
// stepWatch: looks at the engine after step k's playback callback.
using stepWatch = std::function<void(std::size_t k, Engine& e)>;

// runHop plays `signal` through the engine and a hop that delays each
// packet as `delay` says.
hopResult runHop(Config cfg, const std::vector<float>& signal, const hopDelay& delay, const stepWatch& watch = {}) {
  hopResult r;
  base::FakeClock clock;
  auto sys = std::make_shared<NullSystem>(NullSystem::Pacing::kManual);
  std::size_t inPos = 0;
  sys->SetCaptureSource([&](std::span<float> s) {
    for (float& v : s) {
      v = inPos < signal.size() ? signal[inPos] : 0.0f;
      r.in.push_back(v);
      ++inPos;
    }
  });
  sys->SetPlaybackTap([&](std::span<const float> s) {
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) r.out.push_back(s[i]);
  });

  struct inFlight {
    std::int64_t due;  // ns
    Packet p;
  };
  std::mutex mu;
  std::vector<Frame> sentFrames;
  Callbacks cb;
  cb.OnFrame = [&](Frame f) {
    std::lock_guard lock(mu);
    sentFrames.push_back(std::move(f));
  };
  EngineOptions o;
  o.clock = &clock;
  o.backend = [sys, &clock]() { return device::OpenNull(sys, clock); };
  Engine e(cb, cfg, o);
  EXPECT_FALSE(e.Start());

  std::deque<inFlight> net;
  std::uint16_t seq = 0;
  std::uint32_t ts = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (e.shared().frameSeq.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  const std::uint64_t seq0 = e.shared().frameSeq.load();
  const std::size_t steps = signal.size() / 480 + 50;
  for (std::size_t k = 1; k <= steps; ++k) {
    clock.Advance(10ms);
    const std::int64_t now = e.shared().nowNs();
    sys->Step(Kind::Capture);
    while (e.shared().frameSeq.load() < seq0 + 2 * k && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    std::vector<Frame> fresh;
    {
      std::lock_guard lock(mu);
      fresh.swap(sentFrames);
    }
    for (Frame& f : fresh) {
      Packet p{.Speaker = 42, .Seq = seq++, .Timestamp = ts, .Payload = std::move(f.Payload),
               .TalkStart = f.TalkStart, .TalkEnd = f.TalkEnd, .Whisper = f.Whisper};
      ts += static_cast<std::uint32_t>(f.Samples);
      ++r.sent;
      const std::optional<std::int64_t> d = delay(k);
      if (!d) {
        ++r.dropped;
        continue;
      }
      net.push_back({now + *d, std::move(p)});
    }
    std::stable_sort(net.begin(), net.end(), [](const inFlight& a, const inFlight& b) { return a.due < b.due; });
    while (!net.empty() && net.front().due <= now) {
      e.PushPacket(std::move(net.front().p));
      net.pop_front();
    }
    sys->Step(Kind::Playback);
    if (watch) watch(k, e);
  }
  r.stats = e.Stats();
  r.counters = e.Counters();
  EXPECT_FALSE(e.Close());
  return r;
}

// run plays `signal` through the engine and a seeded random hop: each
// packet lost with probability `loss`, else delayed by minMs..maxMs and
// with probability `reorder` 25 ms more (overtaken by the next ones).
hopResult run(Config cfg, const std::vector<float>& signal, std::uint32_t seed, int minMs = 20, int maxMs = 40, double loss = 0.02, double reorder = 0.01) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delayMs(minMs, maxMs);
  std::uniform_real_distribution<double> u(0, 1);
  return runHop(cfg, signal, [&](std::size_t) -> std::optional<std::int64_t> {
    if (u(rng) < loss) return std::nullopt;
    std::int64_t d = delayMs(rng) * 1'000'000;
    if (u(rng) < reorder) d += 25'000'000;
    return d;
  });
}

// envelope: RMS per 1 ms (48 samples).
std::vector<double> envelope(const std::vector<float>& x) {
  std::vector<double> env;
  for (std::size_t i = 0; i + 48 <= x.size(); i += 48) {
    double s = 0;
    for (std::size_t j = 0; j < 48; ++j) s += static_cast<double>(x[i + j]) * x[i + j];
    env.push_back(std::sqrt(s / 48));
  }
  return env;
}

// lagMs: the delay of out against in (ms) that correlates their envelopes
// best, searched up to 300 ms.
int lagMs(const std::vector<float>& in, const std::vector<float>& out) {
  const auto a = envelope(in), b = envelope(out);
  int best = 0;
  double bestC = -1;
  for (int lag = 0; lag < 300; ++lag) {
    double c = 0;
    for (std::size_t i = 0; i + static_cast<std::size_t>(lag) < b.size() && i < a.size(); ++i) c += a[i] * b[i + static_cast<std::size_t>(lag)];
    if (c > bestC) {
      bestC = c;
      best = lag;
    }
  }
  return best;
}

// bursts: a 440 Hz tone switched on and off at random (60-250 ms), so that
// the envelopes have one clear alignment.
std::vector<float> bursts(double seconds, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> len(60 * 48, 250 * 48);
  std::vector<float> v(static_cast<std::size_t>(seconds * 48000));
  bool on = true;
  for (std::size_t i = 0; i < v.size();) {
    const auto n = static_cast<std::size_t>(len(rng));
    for (std::size_t j = i; j < std::min(v.size(), i + n); ++j) {
      v[j] = on ? static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(j) / 48000)) : 0.0f;
    }
    i += n;
    on = !on;
  }
  return v;
}

TEST(EngineEndToEnd, LatencyAgainstTheEstimate) {
  Config cfg = DefaultConfig();
  cfg.TransmitMode = std::string(kTransmitContinuous);
  cfg.NoiseSuppression = true;
  cfg.AGC = false;
  // A fixed 30 ms hop: the capture period (5 ms on average), the
  // denoiser (10), the encoder's look-ahead (2.5 in CELT mode), the hop
  // (30), no jitter-buffer wait (packets arrive just before the pull) and
  // the playback buffer (20).
  const hopResult fixed = run(cfg, bursts(8, 5), 11, 30, 30, 0, 0);
  const double fixedMs = lagMs(fixed.in, fixed.out) + 20.0;
  std::printf("fixed 30 ms hop: mouth to ear %.1f ms\n", fixedMs);
  EXPECT_NEAR(fixedMs, 5 + denoise::kDelayMs + 2.5 + 30 + 20, 3.0);

  const hopResult r = run(cfg, bursts(8, 5), 11);
  // A sample enters one period before its capture callback (counted in
  // the input index) and leaves Periods - 1 periods after its pull, whose
  // own 10 ms the output index does not count.
  const double measured = lagMs(r.in, r.out) + 20.0;
  const double ns = denoise::kDelayMs;
  const double rtt = 30;
  const Stats& s = r.stats;
  const double cap = s.CaptureLatencyMs > 0 ? std::max(s.CaptureLatencyMs - ns, 0.0) : 10;
  const double est = s.PlaybackLatencyMs + rtt + std::max(cap, 10.0) + ns + 6.5 +
                     std::max(s.JitterBufferMs - 10.0 / 2, 0.0);
  std::printf("mouth to ear: measured %.1f ms, estimate %.1f ms (playback %.1f, capture %.1f, jitter buffer %.1f)\n",
              measured, est, s.PlaybackLatencyMs, s.CaptureLatencyMs, s.JitterBufferMs);
  // The estimate is an upper bound: it counts a whole capture period and
  // the jitter buffer's depth up to the newest packet (which arrived with
  // less than the mean delay) on top of the mean network delay.
  EXPECT_LE(measured, est + 10.0);
  EXPECT_GE(measured, est - 35.0);
}

TEST(EngineEndToEnd, LevelAndLossesAreFilled) {
  Config cfg = DefaultConfig();
  cfg.TransmitMode = std::string(kTransmitContinuous);
  cfg.NoiseSuppression = false;
  cfg.AGC = false;
  std::vector<float> tone(48000 * 6);
  const double amp = 0.1 * std::sqrt(2.0);  // -20 dBFS RMS
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 48000));
  const hopResult r = run(cfg, tone, 23);
  ASSERT_GT(r.out.size(), 48000u * 5);
  // Steady state: from 1 s to 5 s of output.
  auto rmsDb = [](const std::vector<float>& x, std::size_t a, std::size_t b) {
    double s = 0;
    for (std::size_t i = a; i < b; ++i) s += static_cast<double>(x[i]) * x[i];
    return 10 * std::log10(s / static_cast<double>(b - a));
  };
  const double in = rmsDb(r.in, 48000, 48000 * 5);
  const double out = rmsDb(r.out, 48000, 48000 * 5);
  EXPECT_NEAR(out, in, 1.0) << "in " << in << " dB, out " << out << " dB";
  // Every 10 ms of output carries the tone: no silent gap for a lost packet.
  double quietest = 0;
  for (std::size_t i = 48000; i + 480 <= 48000 * 5; i += 480) quietest = std::min(quietest, rmsDb(r.out, i, i + 480) - in);
  EXPECT_GT(quietest, -20.0);
  std::printf("sent %d, dropped %d; lost %lu, late %lu, fec %lu, plc %lu; quietest 10 ms %.1f dB\n", r.sent, r.dropped,
              r.counters.Lost, r.counters.Late, r.counters.FEC, r.counters.PLC, quietest);
  EXPECT_GT(r.dropped, 0);
  EXPECT_GE(r.counters.Lost, static_cast<std::uint64_t>(r.dropped));
  EXPECT_GE(r.counters.FEC + r.counters.PLC, r.counters.Lost);
}

// Arrival spikes: the hop delivers each packet at the next 10 ms step,
// except around two spikes, 900 ms apart: it holds packets back and hands
// them over together ("hold"), or slows to every second step and then
// catches up ("slow link", whose growing delays raise the jitter estimate
// and with it the cushion). The jitter buffer bridges each spike with
// concealment, and once arrivals are regular again its depth is back at
// the target within 5 s of stream time, by drift drops alone (every frame
// is loud), with no further concealment or insertion.
TEST(EngineEndToEnd, DepthReturnsToTargetAfterArrivalSpikes) {
  // A spike: the packets sent at steps from, from + 1, ... arrive at the
  // steps listed (each at least one step after it was sent).
  struct spike {
    std::size_t from;
    std::vector<std::size_t> arrive;
  };
  struct Case {
    const char* name;
    std::vector<spike> spikes;
  } cases[] = {
      {"hold", {{200, {203, 203, 203}}, {290, {294, 294, 294, 294}}}},
      {"slow link", {{200, {202, 204, 206, 207, 207, 207}}, {290, {292, 294, 296, 297, 297, 297}}}},
  };
  Config cfg = DefaultConfig();
  cfg.TransmitMode = std::string(kTransmitContinuous);
  cfg.NoiseSuppression = false;
  cfg.AGC = false;
  std::vector<float> tone(48000 * 12);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 48000));
  constexpr std::int64_t kStepNs = 10'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const spike& last = c.spikes.back();
    const std::size_t calmFrom = last.arrive.back();
    auto delay = [&](std::size_t k) -> std::optional<std::int64_t> {
      std::size_t at = k + 1;
      for (const spike& s : c.spikes) {
        if (k >= s.from && k < s.from + s.arrive.size()) at = s.arrive[k - s.from];
      }
      // Due half a step before the step it is handed over at.
      return static_cast<std::int64_t>(at - k) * kStepNs - kStepNs / 2;
    };
    struct seen {
      double target = 0, depth = 0;
    };
    std::vector<seen> at;  // by step
    std::uint64_t plcAt = 0, insertsAt = 0;
    auto watch = [&](std::size_t k, Engine& e) {
      std::vector<SpeakerDebug> d;
      e.DebugSpeakers(d);
      seen s;
      for (const SpeakerDebug& x : d) {
        if (x.ID == 42) s = {x.TargetMs, x.DepthMs};
      }
      if (at.size() <= k) at.resize(k + 1);
      at[k] = s;
      if (k == calmFrom + 20) {  // the last spike bridged
        const Counters n = e.Counters();
        plcAt = n.PLC;
        insertsAt = n.DriftInserts;
      }
    };
    const hopResult r = runHop(cfg, tone, delay, watch);
    ASSERT_GT(at.size(), calmFrom + 500);
    const seen before = at[c.spikes.front().from - 1];
    ASSERT_GT(before.target, 0);
    EXPECT_LE(before.depth, before.target + 1) << "calm before the spikes";
    double peak = 0;
    for (std::size_t k = c.spikes.front().from; k < calmFrom + 100; ++k) peak = std::max(peak, at[k].depth);
    std::size_t back = calmFrom;  // from this step on the depth stays at the target
    for (std::size_t k = calmFrom; k < at.size(); ++k) {
      if (at[k].depth > at[k].target + 1) back = k + 1;
    }
    std::printf("spikes, %s: depth %.1f ms before, peak %.1f ms, back at the target of %.1f ms %.2f s after the last; drops %lu, inserts %lu, plc %lu\n",
                c.name, before.depth, peak, at.back().target, static_cast<double>(back - calmFrom) / 100,
                r.counters.DriftDrops, r.counters.DriftInserts, r.counters.PLC);
    EXPECT_GE(peak, before.target + 15) << "the held-back audio was buffered";
    EXPECT_LE(back, calmFrom + 500) << "back at the target within 5 s";
    EXPECT_GE(r.counters.DriftDrops, 1u);
    EXPECT_EQ(r.counters.PLC, plcAt) << "no concealment once arrivals are regular";
    EXPECT_EQ(r.counters.DriftInserts, insertsAt) << "no insertion once arrivals are regular";
  }
}

}  // namespace
}  // namespace voxharbor::audio
