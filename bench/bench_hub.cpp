// links: vh_video vh_rtc vh_base
// The video relay hub fanning one 1080p30 screen share out to local pages.
//
// Deliver: the cost of relaying one access unit to 4 subscribed pages (the
// hub's `deliver`: one frame message built and queued to each), the pages'
// queues drained as a keeping-up writer would. Reported per frame.
//
// FanOut: the whole hub on loopback. A source replays a 1080p30 stream at
// its real pace (a 150 KB keyframe every 4 s, 33 KB delta frames: about
// 8 Mbit/s) through our packetizer; 4 pages (Beast WebSocket clients, one
// thread each) read every message, and in the Stalled variant a fifth page
// subscribes and then stops reading. Counters:
//   hub_cpu_pct  CPU of the hub (receive loop and server task) as a share
//                of one core at 30 fps: the process's CPU minus what the
//                pages' threads and the pacing used
//   lost         frames that any of the 4 reading pages missed (want 0)
//   stalled_got  frames the stalled page took in before it stopped
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "bench/bench_goal.h"
#include "client/rtc/h264_packetizer.h"
#include "client/video/ipc.h"
#include "client/video/ipc_relay.h"

namespace {

using namespace voxharbor;
namespace asio = boost::asio;
namespace bench = voxharbor::bench;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr int kFps = 30;
constexpr int kKeyEvery = 4 * kFps;
constexpr size_t kKeyBytes = 150000;
constexpr size_t kDeltaBytes = 33000;

Bytes AU(bool key, size_t size, int seed) {
  Bytes au;
  auto nal = [&](std::initializer_list<uint8_t> n) {
    au.insert(au.end(), {0, 0, 0, 1});
    au.insert(au.end(), n);
  };
  if (key) {
    // A 1920x1080 High profile SPS and a PPS as libx264 writes them.
    nal({0x67, 0x64, 0x00, 0x28, 0xac, 0xd9, 0x40, 0x78, 0x02, 0x27, 0xe5, 0x84, 0x00, 0x00, 0x03,
         0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xf0, 0x3c, 0x60, 0xc6, 0x58});
    nal({0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0});
  }
  au.insert(au.end(), {0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41)});
  for (size_t i = 1; i < size; ++i) au.push_back(static_cast<uint8_t>(seed + i * 7) | 1);
  return au;
}

uint64_t ThreadCPUNanos() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t ProcessCPUNanos() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void BM_Deliver(benchmark::State& state) {
  video::Relay relay;
  std::vector<std::shared_ptr<video::RelayPage>> pages;
  const uint32_t ids[] = {7};
  for (int i = 0; i < 4; ++i) {
    pages.push_back(std::make_shared<video::RelayPage>(64, int64_t{32} << 20, [] {}));
    relay.AddPage(pages.back());
    relay.Subscribe(*pages.back(), ids);
  }
  auto r = relay.Register(7);
  video::Frame key;
  key.Data = AU(true, kKeyBytes, 1);
  key.Key = true;
  video::Frame delta;
  delta.Data = AU(false, kDeltaBytes, 2);
  relay.Deliver(*r, key, 0);
  int64_t n = 0;
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    delta.PTS = ++n * 33333;
    relay.Deliver(*r, delta, n);
    for (auto& p : pages) benchmark::DoNotOptimize(p->queue.Take());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(delta.Data.size()));
  // At least the highest bit rate a share can be set to, 500,000 kbit/s.
  bench::Goal(state, "deliver_to_4_pages_MB_per_s",
              static_cast<double>(delta.Data.size()) / wall.SecondsPerIteration() / 1e6, bench::AtLeast(62.5),
              "MB/s");
}
BENCHMARK(BM_Deliver);

// PacedSource replays pre-packetized frames at 30 fps.
class PacedSource final : public video::Source {
 public:
  explicit PacedSource(int frames) {
    rtc::H264Packetizer pkz(102, 1, 1000, 90000);
    for (int i = 0; i < frames; ++i) {
      const bool key = i % kKeyEvery == 0;
      frames_.push_back(pkz.Packetize(AU(key, key ? kKeyBytes : kDeltaBytes, i), 90000 / kFps));
    }
  }
  void Start() {
    std::lock_guard lk(mu_);
    start_ = std::chrono::steady_clock::now();
    cv_.notify_all();
  }
  bool WaitDone(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return frame_ >= frames_.size(); });
  }

  base::Result<size_t> ReadRTP(std::span<uint8_t> buf) override {
    std::unique_lock lk(mu_);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      base::MonoTime wake = deadline_;
      if (start_ && frame_ < frames_.size()) {
        const base::MonoTime due =
            *start_ + std::chrono::microseconds(static_cast<int64_t>(frame_) * (1000000 / kFps));
        if (now >= due) {
          const Bytes& p = frames_[frame_][packet_];
          std::copy(p.begin(), p.end(), buf.begin());
          if (++packet_ == frames_[frame_].size()) {
            packet_ = 0;
            ++frame_;
            cv_.notify_all();
          }
          return p.size();
        }
        wake = std::min(due, deadline_);
      }
      if (now >= deadline_) break;
      cv_.wait_until(lk, wake);
    }
    return base::Wrap("paced source", base::kErrDeadlineExceeded);
  }
  base::Error RequestKeyframe() override { return {}; }
  base::Error SetReadDeadline(base::MonoTime t) override {
    std::lock_guard lk(mu_);
    deadline_ = t;
    return {};
  }

 private:
  std::vector<std::vector<Bytes>> frames_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<base::MonoTime> start_;
  size_t frame_ = 0, packet_ = 0;
  base::MonoTime deadline_ = base::MonoTime::max();
};

// Page: a reading (or stalled) page on a thread of its own.
struct Page {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  std::thread thread;
  std::atomic<int> frames{0};
  std::atomic<uint64_t> cpu{0};
  std::atomic<bool> stop{false};

  bool Open(const std::string& url, bool stall) {
    const std::string prefix = "ws://127.0.0.1:";
    size_t slash = url.find('/', prefix.size());
    auto port = static_cast<uint16_t>(std::stoi(url.substr(prefix.size(), slash - prefix.size())));
    boost::system::error_code ec;
    ws.next_layer().open(tcp::v4(), ec);
    if (stall) ws.next_layer().set_option(asio::socket_base::receive_buffer_size(4096), ec);
    ws.next_layer().connect({asio::ip::address_v4::loopback(), port}, ec);
    if (ec) return false;
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::origin, "voxharbor://app"); }));
    ws.handshake("127.0.0.1:" + std::to_string(port), url.substr(slash), ec);
    if (ec) return false;
    ws.text(true);
    ws.write(asio::buffer(std::string(R"({"type":"sub","ids":[7]})")), ec);
    if (ec) return false;
    thread = std::thread([this, stall] {
      beast::flat_buffer buf;
      boost::system::error_code e;
      for (;;) {
        if (stall && frames >= 2) {  // reads the first messages, then stops
          std::this_thread::sleep_for(10ms);
          if (stop) break;
          continue;
        }
        buf.clear();
        ws.read(buf, e);
        if (e) break;
        auto d = buf.data();
        if (d.size() > 0 && static_cast<const uint8_t*>(d.data())[0] == 1) ++frames;
        cpu = ThreadCPUNanos();
      }
      cpu = ThreadCPUNanos();
    });
    return true;
  }
  void Join() {
    if (thread.joinable()) thread.join();
  }
};

void FanOut(benchmark::State& state, bool withStalledPage) {
  constexpr int kFrames = 4 * kFps;  // 4 s of video
  double cpuPct = 0, lost = 0, stalledGot = 0;
  for (auto _ : state) {
    state.PauseTiming();
    video::Hub hub;
    const std::string url = hub.Info()->url;
    PacedSource src(kFrames);
    std::vector<std::unique_ptr<Page>> pages;
    for (int i = 0; i < 4 + (withStalledPage ? 1 : 0); ++i) {
      pages.push_back(std::make_unique<Page>());
      if (!pages.back()->Open(url, i == 4)) {
        state.SkipWithError("page did not connect");
        return;
      }
    }
    std::this_thread::sleep_for(50ms);  // subscriptions in place
    state.ResumeTiming();
    const uint64_t cpu0 = ProcessCPUNanos();
    auto recv = std::async(std::launch::async, [&] { return hub.Receive(7, src); });
    src.Start();
    src.WaitDone(60s);
    std::this_thread::sleep_for(200ms);  // the last frames reach the pages
    const uint64_t cpu1 = ProcessCPUNanos();
    state.PauseTiming();
    hub.Close();
    base::IgnoreError(recv.get());
    for (auto& p : pages) {
      p->stop = true;  // the hub has closed the readers' sockets
      p->Join();
    }
    uint64_t pagesCPU = 0;
    for (int i = 0; i < 4; ++i) {
      pagesCPU += pages[static_cast<size_t>(i)]->cpu;
      lost += kFrames - pages[static_cast<size_t>(i)]->frames;
    }
    if (withStalledPage) stalledGot += pages[4]->frames;
    const double hubNanos = static_cast<double>(cpu1 - cpu0) - static_cast<double>(pagesCPU);
    cpuPct += 100.0 * hubNanos / (kFrames * 1e9 / kFps);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["hub_cpu_pct"] = cpuPct / n;
  state.counters["lost"] = lost / n;
  bench::Goal(state, withStalledPage ? "hub_lost_with_a_stalled_page" : "hub_lost", lost / n,
              bench::AtMost(0), "frames");
  if (withStalledPage) state.counters["stalled_got"] = stalledGot / n;
}

void BM_FanOut4Pages(benchmark::State& state) { FanOut(state, false); }
void BM_FanOut4PagesAndAStalledOne(benchmark::State& state) { FanOut(state, true); }
BENCHMARK(BM_FanOut4Pages)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FanOut4PagesAndAStalledOne)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
