// links: vh_audio vh_audio_opus vh_audio_ring vh_base
// Cost of one speaker's jitter buffer on the playback path: one 10 ms
// render per iteration, with a 20 ms Opus packet due every second
// iteration (so decoding is included). Arrival: perfect; 5 % random loss
// (concealment and FEC); bursts (every 50th packet starts a 4-packet hold
// that then arrives at once, then one lost). "rt_pct" is the share of real
// time one chunk costs for one speaker. Goal: 1/64 of real time (1.5625 %):
// one pull renders up to 64 speakers (the player's cap) within its period.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "bench/bench_goal.h"
#include "client/audio/speaker.h"

namespace {

namespace audio = voxharbor::audio;
namespace opus = voxharbor::audio::opus;

void BM_SpeakerRender(benchmark::State& state) {
  auto enc = opus::NewEncoder(48000, 1, opus::Application::AppVoIP);
  (void)enc->SetBitrate(32000);
  (void)enc->SetInbandFEC(true);
  (void)enc->SetPacketLossPerc(10);
  constexpr int kPackets = 256;
  std::vector<std::vector<std::uint8_t>> pkts;
  std::vector<float> pcm(960);
  std::uint8_t buf[4000];
  long t = 0;
  for (int i = 0; i < kPackets; ++i) {
    for (auto& v : pcm) v = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 300 * static_cast<double>(t++) / 48000));
    auto n = enc->EncodeFloat(pcm, buf);
    pkts.emplace_back(buf, buf + *n);
  }
  audio::EngineStats st;
  audio::jitter::eventQueue ev;
  audio::jitter::callbackCtx ctx;
  ctx.mode = "auto";
  ctx.events = &ev;
  auto spk = audio::newSpeaker(1, st);
  std::vector<float> out(960);
  const int arrival = static_cast<int>(state.range(0));  // 0 perfect, 1 loss, 2 bursts
  std::mt19937 rng(7);
  std::vector<std::uint16_t> held;
  std::uint16_t seq = 0;
  int chunk = 0;
  const voxharbor::bench::LoopClock wall(state);
  auto put = [&](std::uint16_t s) {
    const auto& p = pkts[s % kPackets];
    (*spk)->insert(ctx, p, ctx.wall, static_cast<std::uint32_t>(s) * 960, 960, s,
                   s == 0 ? audio::jitter::kPktTalkStart : 0);
  };
  for (auto _ : state) {
    if (chunk % 2 == 0) {
      const std::uint16_t s = seq++;
      if (arrival == 1) {
        if (rng() % 100 >= 5) put(s);
      } else if (arrival == 2 && (s % 50 < 4 || !held.empty())) {
        if (s % 50 == 4) {
          for (auto h : held) put(h);  // the held ones arrive together; this one is lost
          held.clear();
        } else {
          held.push_back(s);
        }
      } else {
        put(s);
      }
    }
    (*spk)->render(ctx, out, 480, 0.8f);
    benchmark::DoNotOptimize(out.data());
    ev.n = 0;
    ctx.clock += 480;
    ctx.prevWall = ctx.wall;
    ctx.wall += 10'000'000;
    ++chunk;
  }
  // Seconds per chunk over the 10 ms a chunk lasts, in percent.
  state.counters["rt_pct"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1e4,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  static const char* const kArrival[] = {"perfect", "loss", "bursts"};
  voxharbor::bench::Goal(state, std::string("speaker_render_") + kArrival[arrival] + "_rt_pct",
                         wall.SecondsPerIteration() / 0.010 * 100, voxharbor::bench::AtMost(100.0 / 64),
                         "% of real time");
}
BENCHMARK(BM_SpeakerRender)->ArgName("arrival")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
