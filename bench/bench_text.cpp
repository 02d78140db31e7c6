// links: vh_base
// Text and codec helpers that run on every server event and chat message:
// cleaning of nicks and topics, quoting for log lines, Base64 of uploads.
// Each is a small part of a path whose own benchmark holds the goal (the
// session's snapshot, the file endpoint): no goal here.
#include <benchmark/benchmark.h>

#include <string>

#include "base/codec.h"
#include "base/format.h"
#include "base/text.h"
#include "bench/bench_goal.h"

namespace {

using namespace voxharbor::base;
namespace bench = voxharbor::bench;

// A typical channel topic: mixed scripts, one bidirectional override, a tab.
const std::string kTopic =
    "  Willkommen im Kan\u00e4l \u202e\u2014 \u041f\u0440\u0438\u0432\u0435\u0442\t"
    "\U0001F3AE raid tonight 20:00, bring snacks & good vibes  ";

void BM_CleanTextTopic(benchmark::State& state) {
  const bench::LoopClock wall(state);
  for (auto _ : state) benchmark::DoNotOptimize(CleanText(kTopic, 256));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTopic.size()));
  bench::NoGoal("clean_text_topic_ns", wall.SecondsPerIteration() * 1e9, "ns");
}
BENCHMARK(BM_CleanTextTopic);

void BM_QuoteTopic(benchmark::State& state) {
  const bench::LoopClock wall(state);
  for (auto _ : state) benchmark::DoNotOptimize(Quote(kTopic));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTopic.size()));
  bench::NoGoal("quote_topic_ns", wall.SecondsPerIteration() * 1e9, "ns");
}
BENCHMARK(BM_QuoteTopic);

void BM_Base64Encode32K(benchmark::State& state) {
  Bytes data(32768);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131);
  const bench::LoopClock wall(state);
  for (auto _ : state) benchmark::DoNotOptimize(Base64Encode(data));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
  bench::NoGoal("base64_encode_32k_us", wall.SecondsPerIteration() * 1e6, "us");
}
BENCHMARK(BM_Base64Encode32K);

void BM_Base64Decode32K(benchmark::State& state) {
  Bytes data(32768);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131);
  const std::string text = Base64Encode(data);
  const bench::LoopClock wall(state);
  for (auto _ : state) benchmark::DoNotOptimize(Base64Decode(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  bench::NoGoal("base64_decode_32k_us", wall.SecondsPerIteration() * 1e6, "us");
}
BENCHMARK(BM_Base64Decode32K);

}  // namespace
