// links: vh_core vh_proto vh_base
// Inbound chat and the chat log the page reads: the work of one "chat.msg"
// into a full cache (cleaning, merging under the budgets, the page event's
// JSON), and one 500-message log turned into the page's JSON.
// Goal of the log: the core's side of switching to a chat may take what
// the page's parse of one is given (bench/ui parse: 1,000 typical messages
// in 20 ms), so that the switch's 150 ms stays the page's: 20 ms. Inbound
// messages are bounded by no rate the client sets: no goal.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "bench/bench_goal.h"
#include "client/core/chat/chat_rules.h"
#include "client/core/chat/chat_state.h"

namespace {

using namespace voxharbor;

proto::ChatMessage message(uint64_t id, std::size_t textBytes) {
  proto::ChatMessage m;
  m.ID = id;
  m.Target.Kind = "channel";
  m.Target.ID = 1;
  m.FromUID = "b5d3c1e2f4a69788";
  m.FromNick = "Bob the builder";
  m.FromSession = 7;
  m.Text = std::string(textBytes, 'x');
  m.TS = 1700000000000 + static_cast<int64_t>(id);
  m.Nonce = "0123456789abcdef01234567";
  m.Mentions = {"a1b2c3d4e5f60718"};
  m.Reactions["\U0001F44D"] = {"u1", "u2", "u3"};
  return m;
}

core::ChatRules rules() {
  return core::ChatRules{4000, "selfuid", [](uint64_t id) { return id != 0; }};
}

// The cache filled to its budgets: 200 chat keys, about 32 MiB.
core::ChatState fullCache() {
  core::ChatState c;
  const std::size_t text = 600;  // about 160 KiB per key in 500 messages
  for (int k = 0; k < 200; ++k) {
    const std::string key = "channel:" + std::to_string(k + 2);
    for (uint64_t id = 1; id <= 500; ++id) c.Merge(key, false, message(id, text));
  }
  return c;
}

// One inbound message into a full cache: clean, merge (evicting at the
// budget) and encode the "chat:message" payload. The peak estimated bytes
// show the bound held.
void BM_InboundChatFullCache(benchmark::State& state) {
  core::ChatState c = fullCache();
  const core::ChatRules r = rules();
  const proto::ChatMessage base = message(0, 600);
  uint64_t id = 1000;
  int64_t peak = 0;
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    proto::ChatMessage m = base;
    m.ID = ++id;
    if (!core::SanitizeMessage(m, r)) state.SkipWithError("dropped");
    c.Merge(m.Target.Key(), false, m);
    benchmark::DoNotOptimize(base::json::Encode(m));
    peak = std::max(peak, c.Total());
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["bound_MiB"] = static_cast<double>(core::kChatTotalBytes) / (1 << 20);
  state.counters["keys"] = static_cast<double>(c.Keys());
  bench::NoGoal("inbound_chat_full_cache_us", wall.SecondsPerIteration() * 1e6, "us");
}
BENCHMARK(BM_InboundChatFullCache)->Unit(benchmark::kMicrosecond);

// CachedChat of a 500-message log into the page's JSON.
void BM_CachedChat500ToJSON(benchmark::State& state) {
  core::ChatState c;
  for (uint64_t id = 1; id <= 500; ++id) c.Merge("channel:1", false, message(id, 200));
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    std::vector<proto::ChatMessage> log = c.Log("channel:1");
    benchmark::DoNotOptimize(base::json::Marshal(log));
  }
  bench::Goal(state, "cached_chat_500_to_json_ms", wall.SecondsPerIteration() * 1e3, bench::AtMost(20), "ms");
}
BENCHMARK(BM_CachedChat500ToJSON)->Unit(benchmark::kMillisecond);

}  // namespace
