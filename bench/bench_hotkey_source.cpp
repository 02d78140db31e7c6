// links: vh_hotkey vh_hotkey_testing vh_test_fixtures vh_base
// Costs of the Linux key source, paid on the manager's polling task every
// 5 ms while anything is bound: one poll through fake input devices, one
// poll through a real X server (Xvfb, started here), naming a key through
// the X keyboard map, and the CPU share of an idle manager with
// push-to-talk bound (through X: its own and the X server's, which answers
// every query; goal 0.5 % of a core for both together), beside the cost of
// bare 5 ms wake-ups on this machine.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "bench/bench_goal.h"
#include "client/hotkey/key_names.h"
#include "client/hotkey/linux_source.h"
#include "client/hotkey/manager.h"
#include "client/hotkey/testing/fake_devices.h"
#include "client/hotkey/x11_display.h"
#include "tests/fixtures/xvfb.h"

namespace {

namespace hotkey = voxharbor::hotkey;
namespace base = voxharbor::base;
namespace bench = voxharbor::bench;
using namespace std::chrono_literals;

const std::vector<hotkey::Code> kCodes = {0xE0, 0x04, hotkey::Mouse(4), hotkey::Mouse(1)};

// theX starts Xvfb once for the whole program and points DISPLAY at it;
// null when that failed.
voxharbor::fixtures::Xvfb* theX() {
  static std::unique_ptr<voxharbor::fixtures::Xvfb> x = [] {
    auto r = voxharbor::fixtures::Xvfb::Start();
    if (!r.ok()) return std::unique_ptr<voxharbor::fixtures::Xvfb>();
    setenv("DISPLAY", (*r)->Display().c_str(), 1);
    return std::move(*r);
  }();
  return x.get();
}
bool xDisplay() { return theX() != nullptr; }

void BM_PollThreeFakeDevices(benchmark::State& state) {
  base::FakeClock clock;
  hotkey::fakeDeviceOS os(clock);
  for (auto [node, rec] : {std::pair{"event0", "keyboard.evemu"}, {"event1", "mouse.evemu"},
                           {"event2", "lid.evemu"}}) {
    os.plug(std::string("/dev/input/") + node, *hotkey::loadEvemu(hotkey::testdataPath(rec)));
  }
  hotkey::sourceDeps d;
  d.os = &os;
  d.clock = &clock;
  d.display = [] { return static_cast<hotkey::x11Display*>(nullptr); };
  auto src = hotkey::newPlatformSource(std::move(d));
  src->watch(kCodes);
  clock.Advance(1200ms);  // Ctrl and A held, the side button too
  std::vector<bool> down(kCodes.size());
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    src->poll(down);
    benchmark::DoNotOptimize(down);
  }
  // Over fake devices: the source's own work, without the kernel's.
  bench::NoGoal("poll_three_fake_devices_us", wall.SecondsPerIteration() * 1e6, "us");
}
BENCHMARK(BM_PollThreeFakeDevices);

void BM_PollX11(benchmark::State& state) {
  if (!xDisplay()) return state.SkipWithError("no Xvfb");
  base::FakeClock clock;  // no rescans inside the loop
  hotkey::fakeDeviceOS os(clock);
  hotkey::sourceDeps d;
  d.os = &os;
  d.clock = &clock;
  d.display = [] { return hotkey::x11Display::open(); };
  auto src = hotkey::newPlatformSource(std::move(d));
  src->watch(kCodes);  // one XQueryKeymap and one XIQueryPointer per poll
  std::vector<bool> down(kCodes.size());
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    src->poll(down);
    benchmark::DoNotOptimize(down);
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
                    double(state.iterations());
  bench::Goal(state, "poll_x11_us", us, bench::AtMost(50), "us");
}
BENCHMARK(BM_PollX11)->Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics(
    "p50", [](const std::vector<double>& v) {
      std::vector<double> s = v;
      std::sort(s.begin(), s.end());
      return s[s.size() / 2];
    });

void BM_NameX11(benchmark::State& state) {
  if (!xDisplay()) return state.SkipWithError("no Xvfb");
  if (!hotkey::x11Shared()) return state.SkipWithError("no display");
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    std::string n = hotkey::Name(0x1C);
    benchmark::DoNotOptimize(n);
  }
  // Names are made for display, on no timed path.
  bench::NoGoal("name_x11_us", wall.SecondsPerIteration() * 1e6, "us");
}
BENCHMARK(BM_NameX11);

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// processCPUSeconds: user and system time of another process (the X
// server), from /proc; 0 when it cannot be read.
double processCPUSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3 to 13, then utime (14) and stime (15).
  for (int i = 3; i <= 13 && rest >> field; ++i) {
  }
  rest >> utime >> stime;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// idleCPUPercent: this process's CPU time over 2 s of the benchmark
// thread sleeping, in percent of one core (the last iteration's), and
// that of the X server it asks (xServer > 0), which does the work of
// every query the process makes.
struct IdleShare {
  double own = 0, xServer = 0;
};
IdleShare idleCPUPercent(benchmark::State& state, pid_t xServer = 0) {
  IdleShare share;
  for (auto _ : state) {
    const double c0 = cpuSeconds();
    const double x0 = xServer > 0 ? processCPUSeconds(xServer) : 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    share.own = (cpuSeconds() - c0) / wall * 100;
    if (xServer > 0) share.xServer = (processCPUSeconds(xServer) - x0) / wall * 100;
  }
  return share;
}

// The share of one core that an idle manager takes with push-to-talk
// bound (200 polls a second): read from X (argument 1) or from a fake
// keyboard device (argument 0, the manager's own cost).
void BM_IdleManagerCPU(benchmark::State& state) {
  const bool viaX = state.range(0) == 1;
  if (viaX && !xDisplay()) return state.SkipWithError("no Xvfb");
  base::FakeClock clock;
  hotkey::fakeDeviceOS os(clock);
  if (!viaX) os.plug("/dev/input/event0", *hotkey::loadEvemu(hotkey::testdataPath("keyboard.evemu")));
  hotkey::sourceDeps d;
  d.os = &os;
  d.display = [viaX] { return viaX ? hotkey::x11Display::open() : nullptr; };
  auto m = hotkey::newManager(hotkey::newPlatformSource(std::move(d)));
  m->SetBindings({{"ptt", {{{0xE0, 0x04}}}}});
  const IdleShare share = idleCPUPercent(state, viaX ? theX()->Pid() : 0);
  state.counters["cpu_percent"] = share.own;
  state.counters["x_server_cpu_percent"] = share.xServer;
  state.counters["with_x_server_cpu_percent"] = share.own + share.xServer;
  // An idle manager costs at most 0.5 % of a core, the X server's work
  // for its queries included.
  bench::Goal(state, viaX ? "idle_manager_via_x_cpu_pct" : "idle_manager_devices_cpu_pct",
              share.own + share.xServer, bench::AtMost(0.5), "%");
  base::IgnoreError(m->Close());
}
BENCHMARK(BM_IdleManagerCPU)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor under the idle figure on this machine: a bare thread that
// only wakes every 5 ms (a condition variable's timed wait) and does
// nothing. On virtual machines each wake-up costs far more than on bare
// hardware, so the manager's own share is the difference.
void BM_IdleWakeupsCPU(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread t([&] {
    std::unique_lock lk(mu);
    while (!stop) cv.wait_until(lk, std::chrono::steady_clock::now() + 5ms);
  });
  state.counters["cpu_percent"] = idleCPUPercent(state).own;
  // A floor to read the manager's figure against, not a figure of ours.
  bench::NoGoal("bare_5ms_wakeups_cpu_pct", state.counters["cpu_percent"], "%");
  {
    std::lock_guard lk(mu);
    stop = true;
  }
  cv.notify_all();
  t.join();
}
BENCHMARK(BM_IdleWakeupsCPU)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
