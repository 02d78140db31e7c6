// links: vh_audio vh_audio_device vh_test_fixtures vh_base
// The audio device layer: listing and context creation on a private
// PulseAudio server, the CPU of the device threads, and one device
// manager poll over the null back end.
// Goals: the device layer is background work beside the audio and is held
// to the share of a core the idle hotkey manager gets (bench_hotkey_source):
// 0.5 %. The manager polls every 3 s, each poll one listing of both
// directions, so a listing and a poll may take 0.5 % of 3 s: 15 ms; the
// device threads of two running streams, 0.5 % of a core. A context is
// made only when the back end is renewed, not on a timed path: no goal.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "bench/bench_goal.h"
#include "client/audio/devices.h"
#include "client/audio/internal/device/context_backend.h"
#include "client/audio/internal/device/null.h"
#include "client/audio/internal/device/pulse.h"
#include "tests/fixtures/pulse_server.h"

namespace {

using namespace voxharbor;
using namespace std::chrono_literals;
using audio::device::Kind;

std::unique_ptr<fixtures::PulseServer> startServer(benchmark::State& state) {
  auto pa = fixtures::PulseServer::Start();
  if (!pa.ok()) {
    state.SkipWithError(pa.error().Message().c_str());
    return nullptr;
  }
  (*pa)->ExportEnv();
  return std::move(*pa);
}

// Listing both directions: 5 devices (2 sinks, their monitors, vh_mic),
// then with 30 more null sinks (95 entries before monitors are hidden).
void BM_PulseListing(benchmark::State& state) {
  auto pa = startServer(state);
  if (!pa) return;
  for (int i = 0; i < state.range(0); ++i) {
    if (!pa->Pactl({"load-module", "module-null-sink", "sink_name=extra" + std::to_string(i)}).ok()) {
      state.SkipWithError("load-module failed");
      return;
    }
  }
  auto be = audio::device::ContextBackend::Make("pulseaudio", audio::device::NewPulseContext);
  if (!be.ok()) {
    state.SkipWithError(be.error().Message().c_str());
    return;
  }
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    auto ins = (*be)->Devices(Kind::Capture);
    auto outs = (*be)->Devices(Kind::Playback);
    benchmark::DoNotOptimize(ins);
    benchmark::DoNotOptimize(outs);
  }
  bench::Goal(state, "pulse_listing_" + std::to_string(state.range(0)) + "_extra_sinks_ms",
              wall.SecondsPerIteration() * 1e3, bench::AtMost(15), "ms");
}
BENCHMARK(BM_PulseListing)->Arg(0)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_PulseContext(benchmark::State& state) {
  auto pa = startServer(state);
  if (!pa) return;
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    auto ctx = audio::device::NewPulseContext();
    if (!ctx.ok()) state.SkipWithError(ctx.error().Message().c_str());
    benchmark::DoNotOptimize(ctx);
  }
  bench::NoGoal("pulse_context_ms", wall.SecondsPerIteration() * 1e3, "ms");
}
BENCHMARK(BM_PulseContext)->Unit(benchmark::kMillisecond);

double processCPUSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Device threads with both streams and an empty Data, over 2 s: the
// share of one core (counter cpu_pct). Arg 0: null, 1: PulseAudio.
void BM_DeviceThreadsCPU(benchmark::State& state) {
  std::unique_ptr<fixtures::PulseServer> pa;
  base::Result<std::unique_ptr<audio::device::Backend>> be = base::NewError("unset");
  if (state.range(0) == 1) {
    pa = startServer(state);
    if (!pa) return;
    be = audio::device::ContextBackend::Make("pulseaudio", audio::device::NewPulseContext);
  } else {
    be = audio::device::OpenNull(std::make_shared<audio::device::NullSystem>());
  }
  if (!be.ok()) {
    state.SkipWithError(be.error().Message().c_str());
    return;
  }
  const audio::device::Callbacks cb{.Data = [](std::span<float>) {}};
  auto cap = (*be)->Open(Kind::Capture, audio::StreamConfig(Kind::Capture, ""), cb);
  auto pb = (*be)->Open(Kind::Playback, audio::StreamConfig(Kind::Playback, ""), cb);
  if (!cap.ok() || !pb.ok() || (*cap)->Start() || (*pb)->Start()) {
    state.SkipWithError("cannot start the streams");
    return;
  }
  std::this_thread::sleep_for(2s);  // an idle null sink holds its first stream a while
  double pct = 0;
  for (auto _ : state) {
    const double c0 = processCPUSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    pct = (processCPUSeconds() - c0) / wall * 100;
  }
  state.counters["cpu_pct"] = pct;
  bench::Goal(state, state.range(0) == 1 ? "device_threads_pulse_cpu_pct" : "device_threads_null_cpu_pct", pct,
              bench::AtMost(0.5), "% of a core");
  (*cap)->Close();
  (*pb)->Close();
}
BENCHMARK(BM_DeviceThreadsCPU)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

class IdleHost final : public audio::DeviceHost {
 public:
  audio::Config DeviceConfig() const override { return {}; }
  std::uint64_t CaptureCalls() const override { return ++calls; }
  std::uint64_t PlaybackCalls() const override { return ++calls; }
  void CaptureData(std::span<float>) override {}
  void PlaybackData(std::span<float>) override {}
  void PullHeadless(std::span<float>) override {}
  void EndCaptureSpurt() override {}
  void ReapSpeakers() override {}
  void SetDeviceName(int, const std::string&) override {}
  void DeviceChanged(const base::Error&) override {}
  mutable std::atomic<std::uint64_t> calls{0};
};

// One poll of the manager over null with both streams up.
void BM_ManagerPoll(benchmark::State& state) {
  base::FakeClock clock;
  auto sys = std::make_shared<audio::device::NullSystem>(audio::device::NullSystem::Pacing::kManual);
  IdleHost host;
  audio::DeviceManager mgr(host, audio::device::OpenNull(sys, clock).value(), {}, clock,
                           base::Logger());
  mgr.OpenInitial();
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    clock.Advance(3s);
    mgr.Poll();
  }
  bench::Goal(state, "manager_poll_null_ms", wall.SecondsPerIteration() * 1e3, bench::AtMost(15), "ms");
  mgr.Shutdown();
}
BENCHMARK(BM_ManagerPoll)->Unit(benchmark::kMicrosecond);

}  // namespace
