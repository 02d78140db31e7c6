// links: vh_base
// Costs of the runtime toolkit on hot paths: queueing a signaling frame,
// handing items across threads, per-request contexts and timers, and one
// log line. Each is a small part of a path whose own benchmark holds the
// goal (the signaling round trip, the session's snapshot): no goal here.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "base/context.h"
#include "base/log.h"
#include "base/sync.h"
#include "base/timer.h"
#include "bench/bench_goal.h"

namespace {

using namespace voxharbor::base;
namespace bench = voxharbor::bench;
using namespace std::chrono_literals;

// One TryPush + TryPop of an encoded frame, no contention.
void BM_QueueTryPushPop(benchmark::State& state) {
  BoundedQueue<std::string> q(256);
  std::string frame(200, 'x');
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(q.TryPush(frame));
    benchmark::DoNotOptimize(q.TryPop());
  }
  bench::NoGoal("queue_try_push_pop_ns", wall.SecondsPerIteration() * 1e9, "ns");
}
BENCHMARK(BM_QueueTryPushPop);

// Items per second from one producer to a consumer blocked in Pop.
void BM_QueueAcrossThreads(benchmark::State& state) {
  BoundedQueue<int> q(1024);
  std::thread consumer([&] {
    while (q.Pop()) {
    }
  });
  int i = 0;
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    while (q.TryPush(i) != PushResult::kOk) std::this_thread::yield();
    i++;
  }
  q.Close();
  consumer.join();
  state.SetItemsProcessed(state.iterations());
  bench::NoGoal("queue_across_threads_ns", wall.SecondsPerIteration() * 1e9, "ns");
}
BENCHMARK(BM_QueueAcrossThreads)->UseRealTime();

// A round trip through two Kicks (wake-up latency both ways).
void BM_KickPingPong(benchmark::State& state) {
  Kick ping, pong;
  auto [ctx, cancel] = WithCancel(Background());
  std::thread peer([&, ctx = ctx] {
    while (!ping.Wait(ctx)) pong.Notify();
  });
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    ping.Notify();
    (void)pong.Wait(nullptr);
  }
  cancel();
  peer.join();
  bench::NoGoal("kick_ping_pong_us", wall.SecondsPerIteration() * 1e6, "us");
}
BENCHMARK(BM_KickPingPong)->UseRealTime();

// A request's life: a timeout context made and cancelled.
void BM_WithTimeoutCancel(benchmark::State& state) {
  ContextPtr parent = WithCancel(Background()).ctx;
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    auto [ctx, cancel] = WithTimeout(parent, 5s);
    cancel();
  }
  bench::NoGoal("with_timeout_cancel_ns", wall.SecondsPerIteration() * 1e9, "ns");
}
BENCHMARK(BM_WithTimeoutCancel);

// A request timer armed and stopped before it fires.
void BM_AfterFuncStop(benchmark::State& state) {
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    Timer t = AfterFunc(5s, [] {});
    benchmark::DoNotOptimize(t.Stop());
  }
  bench::NoGoal("after_func_stop_ns", wall.SecondsPerIteration() * 1e9, "ns");
}
BENCHMARK(BM_AfterFuncStop);

class nullWriter final : public Writer {
 public:
  void Write(std::string_view line) override { benchmark::DoNotOptimize(line.data()); }
};

// One info record with four attributes, formatted as a text line.
void BM_LogLine(benchmark::State& state) {
  Logger log(std::make_shared<TextHandler>(std::make_shared<nullWriter>()));
  Error err = NewError("connection refused");
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    log.Info("connect failed on this computer, retrying",
             {{"addr", "chat.example.org:443"}, {"attempt", 1}, {"err", err}, {"d", 100ms}});
  }
  bench::NoGoal("log_line_ns", wall.SecondsPerIteration() * 1e9, "ns");
}
BENCHMARK(BM_LogLine);

// A debug record below the minimum level: the cost of a disabled call.
void BM_LogDisabled(benchmark::State& state) {
  Logger log(std::make_shared<TextHandler>(std::make_shared<nullWriter>(), Level::kInfo));
  const bench::LoopClock wall(state);
  for (auto _ : state) log.Debug("dropping malformed frame", {{"len", 42}});
  bench::NoGoal("log_disabled_ns", wall.SecondsPerIteration() * 1e9, "ns");
}
BENCHMARK(BM_LogDisabled);

}  // namespace
