// links: vh_audio_opus vh_base
// Cost of the Opus codec as the engine uses it: 48 kHz mono voice encoded in
// 10 and 20 ms frames at complexity 10 and 5, decoding into the stereo
// playback buffer, FEC decoding of a lost frame and concealment. The
// "rt_pct" counter is the share of real time one frame costs (the engine
// drops to complexity 5 above 20 % and returns to 10 below 4 %).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "bench/bench_goal.h"
#include "client/audio/opus/codec.h"

namespace {

namespace opus = voxharbor::audio::opus;
namespace bench = voxharbor::bench;

// A voice-like signal: a 150 Hz voice with harmonics, plus a little noise.
std::vector<float> Voice(std::size_t n) {
  std::vector<float> v(n);
  unsigned seed = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 48000;
    double s = 0;
    for (int h = 1; h <= 10; ++h) s += std::sin(2 * std::numbers::pi * 150 * h * t) / h;
    seed = seed * 1664525u + 1013904223u;
    s += (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * 0.05;
    v[i] = static_cast<float>(0.15 * s * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t)));
  }
  return v;
}

opus::Encoder VoiceEncoder(int complexity) {
  auto enc = opus::NewEncoder(48000, 1, opus::Application::AppVoIP);
  (void)enc->SetBitrate(32000);
  (void)enc->SetComplexity(complexity);
  (void)enc->SetInbandFEC(true);
  (void)enc->SetPacketLossPerc(10);
  (void)enc->SetSignal(opus::Signal::SignalVoice);
  (void)enc->SetMaxBandwidth(opus::Bandwidth::Fullband);
  return std::move(*enc);
}

using Clock = std::chrono::steady_clock;

// SetRealTime reports the measured time per call as a percentage of the
// frame's duration.
void SetRealTime(benchmark::State& state, std::size_t frame, Clock::duration spent) {
  const double perCall = std::chrono::duration<double>(spent).count() /
                         static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["rt_pct"] = 100 * perCall / (static_cast<double>(frame) / 48000);
}

// Args: frame size in samples, complexity. Goal: at complexity 10 under
// 4 % of real time, below which the engine returns to that complexity
// after it dropped to 5 (it drops at 20 %).
void BM_Encode(benchmark::State& state) {
  const auto frame = static_cast<std::size_t>(state.range(0));
  opus::Encoder enc = VoiceEncoder(static_cast<int>(state.range(1)));
  const std::vector<float> pcm = Voice(48000);
  std::vector<std::uint8_t> out(4000);
  std::size_t at = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    auto n = enc.EncodeFloat(std::span(pcm).subspan(at, frame), out);
    benchmark::DoNotOptimize(n);
    at = (at + frame) % (pcm.size() - frame);
  }
  SetRealTime(state, frame, Clock::now() - start);
  if (state.range(1) == 10) {
    bench::Goal(state, "encode_" + std::to_string(frame / 48) + "ms_complexity10_rt_pct",
                state.counters["rt_pct"], bench::AtMost(4), "% of real time");
  } else {
    // The fallback of a machine that is too slow for complexity 10.
    bench::NoGoal("encode_" + std::to_string(frame / 48) + "ms_complexity" + std::to_string(state.range(1)) +
                      "_rt_pct",
                  state.counters["rt_pct"], "% of real time");
  }
}
BENCHMARK(BM_Encode)->Args({480, 10})->Args({480, 5})->Args({960, 10})->Args({960, 5});

// Packets of the test signal, encoded once.
std::vector<std::vector<std::uint8_t>> Packets(std::size_t frame) {
  opus::Encoder enc = VoiceEncoder(10);
  const std::vector<float> pcm = Voice(48000);
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<std::uint8_t> out(4000);
  for (std::size_t at = 0; at + frame <= pcm.size(); at += frame) {
    auto n = enc.EncodeFloat(std::span(pcm).subspan(at, frame), out);
    packets.emplace_back(out.begin(), out.begin() + *n);
  }
  return packets;
}

// Decoding is part of one speaker's render, which one pull does for up to
// 64 speakers within its period (bench_speaker): each decode, FEC rebuild
// and concealment within 1/64 of real time, 1.5625 %.
void DecodeGoal(benchmark::State& state, const std::string& name) {
  bench::Goal(state, name, state.counters["rt_pct"], bench::AtMost(100.0 / 64), "% of real time");
}

// Args: frame size in samples. Decodes into the playback path's stereo
// 5760-float buffer.
void BM_Decode(benchmark::State& state) {
  const auto frame = static_cast<std::size_t>(state.range(0));
  const auto packets = Packets(frame);
  auto dec = opus::NewDecoder(48000, 2);
  std::vector<float> pcm(5760);
  std::size_t i = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    auto n = dec->DecodeFloat(packets[i], pcm, false);
    benchmark::DoNotOptimize(n);
    i = (i + 1) % packets.size();
  }
  SetRealTime(state, frame, Clock::now() - start);
  DecodeGoal(state, "decode_" + std::to_string(frame / 48) + "ms_rt_pct");
}
BENCHMARK(BM_Decode)->Arg(480)->Arg(960);

// A lost frame rebuilt from the next packet's in-band FEC copy.
void BM_DecodeFEC(benchmark::State& state) {
  const std::size_t frame = 960;
  const auto packets = Packets(frame);
  auto dec = opus::NewDecoder(48000, 2);
  std::vector<float> pcm(frame * 2);
  std::size_t i = 1;
  const auto start = Clock::now();
  for (auto _ : state) {
    auto n = dec->DecodeFloat(packets[i], pcm, true);
    benchmark::DoNotOptimize(n);
    i = i % (packets.size() - 1) + 1;
  }
  SetRealTime(state, frame, Clock::now() - start);
  DecodeGoal(state, "decode_fec_20ms_rt_pct");
}
BENCHMARK(BM_DecodeFEC);

// Concealment of a lost frame, after real audio.
void BM_DecodePLC(benchmark::State& state) {
  const std::size_t frame = 960;
  const auto packets = Packets(frame);
  auto dec = opus::NewDecoder(48000, 2);
  std::vector<float> pcm(frame * 2);
  std::size_t i = 0;
  Clock::duration spent{};
  for (auto _ : state) {
    // Alternate a real packet and a concealed frame, so every concealment
    // starts from decoded speech as in a real loss; only the concealment
    // is counted.
    state.PauseTiming();
    (void)dec->DecodeFloat(packets[i], pcm, false);
    i = (i + 1) % packets.size();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    auto n = dec->DecodePLC(pcm);
    spent += Clock::now() - t0;
    benchmark::DoNotOptimize(n);
  }
  SetRealTime(state, frame, spent);
  DecodeGoal(state, "decode_plc_20ms_rt_pct");
}
BENCHMARK(BM_DecodePLC);

}  // namespace
