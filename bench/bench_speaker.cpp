// links: vh_audio vh_audio_opus vh_audio_ring vh_base
// Cost of one speaker's jitter buffer on the playback path: one 10 ms
// render per iteration, with a 20 ms Opus packet inserted every second
// iteration (so decoding is included). "rt_pct" is the share of real time
// one chunk costs for one speaker.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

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
  audio::eventQueue ev;
  audio::callbackCtx ctx;
  ctx.mode = "auto";
  ctx.events = &ev;
  auto spk = audio::newSpeaker(1, st);
  std::vector<float> out(960);
  std::uint16_t seq = 0;
  int chunk = 0;
  for (auto _ : state) {
    if (chunk % 2 == 0) {
      const auto& p = pkts[seq % kPackets];
      (*spk)->insert(ctx, p, ctx.wall, static_cast<std::uint32_t>(seq) * 960, 960, seq,
                     seq == 0 ? audio::kPktTalkStart : 0);
      ++seq;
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
}
BENCHMARK(BM_SpeakerRender)->Unit(benchmark::kMicrosecond);

}  // namespace
