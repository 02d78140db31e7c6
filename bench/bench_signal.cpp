// links: vh_fakeserver vh_signal vh_proto vh_base
// Request/reply round trip of the signaling connection over loopback TLS
// against the fake server: reports the p50 and p99 latency per request.
// The only bound on a request is its 5 s time-out, which says nothing of
// a loopback round trip: no goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "bench/bench_goal.h"
#include "client/signal/conn.h"
#include "proto/messages.h"
#include "tests/fakeserver/fakeserver.h"

namespace {

using namespace voxharbor;
using namespace std::chrono_literals;

void BM_RequestRoundTrip(benchmark::State& state) {
  fakeserver::FakeServer server;
  signal::Config cfg;
  cfg.Address = server.Address();
  cfg.PingInterval = 1h;  // no keep-alive traffic in the measurement
  cfg.Logger = base::Logger(std::make_shared<base::CaptureHandler>(base::Level::kError));
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 10s);
  auto conn = signal::Conn::Dial(ctx, cfg);
  if (!conn.ok()) {
    state.SkipWithError(conn.error().Message().c_str());
    return;
  }
  auto session = server.Accept();
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    while (!stop) {
      auto req = session->NextEnvelope(100ms);
      if (req) session->Reply(req->id, req->d);
    }
  });
  std::vector<double> micros;
  micros.reserve(1 << 16);
  const proto::Ping body{123};
  proto::Ping reply;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    base::Error err = (*conn)->Request(nullptr, "echo", body, &reply);
    auto t1 = std::chrono::steady_clock::now();
    if (err) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  stop = true;
  echo.join();
  (*conn)->Close();
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  bench::NoGoal("request_round_trip_p50_us", micros[micros.size() / 2], "us");
  bench::NoGoal("request_round_trip_p99_us", state.counters["p99_us"], "us");
}
BENCHMARK(BM_RequestRoundTrip)->UseRealTime()->MinTime(2.0);

}  // namespace
