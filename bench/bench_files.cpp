// links: vh_core vh_fakeserver vh_signal vh_proto vh_base
// Files: download throughput of the pinned HTTPS client from the loopback
// file endpoint (target: at least 200 MB/s), serving a cached 16 MiB file
// with a range, and the avatar pipeline on a 4000x3000 JPEG (target: under
// 150 ms) with the peak memory it adds.
#include <benchmark/benchmark.h>

#include "bench/bench_goal.h"

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/context.h"
#include "client/core/files/avatar_image.h"
#include "client/core/files/file_http.h"
#include "client/core/files/file_serve.h"
#include "tests/fakeserver/fakeserver.h"
#include "tests/fixtures/jpeg_encode.h"

namespace {

using namespace voxharbor;

void BM_DownloadThroughput(benchmark::State& state) {
  const std::size_t size = 64u << 20;
  fakeserver::FakeServer server;
  auto files = std::make_shared<fakeserver::FileEndpoint>();
  server.SetFileEndpoint(files);
  files->AllowToken("bench");
  files->Put("big", {std::string(size, 'b'), "application/octet-stream", ""});
  auto http = core::FileHTTP::New({server.Address(), "127.0.0.1", server.Certificate().fingerprint, nullptr});
  std::string buf(64 * 1024, '\0');
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto res = http->Do(base::Background(),
                        {"GET", "https://" + server.Address() + "/api/files/big",
                         {{"Authorization", "Bearer bench"}}, {}});
    if (!res.ok()) {
      state.SkipWithError(res.error().Message().c_str());
      return;
    }
    std::size_t got = 0;
    for (;;) {
      auto n = (*res)->Read(buf.data(), buf.size());
      if (!n.ok() || *n == 0) break;
      got += *n;
    }
    if (got != size) {
      state.SkipWithError("short download");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  voxharbor::bench::Goal(state, "download_MB_per_s", double(state.iterations()) * double(size) / 1e6 / secs,
                         voxharbor::bench::AtLeast(200), "MB/s");
}
BENCHMARK(BM_DownloadThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServeCachedRange(benchmark::State& state) {
  core::CachedFile f;
  f.key = "bench/f";
  f.data.assign(16u << 20, 'c');
  f.ctype = "video/mp4";
  f.inlineOK = true;
  core::FileRequest r;
  r.method = "GET";
  r.path = "/srvfile/f";
  r.headers.emplace_back("Range", state.range(0) ? "bytes=0-99,1048576-9437183" : "bytes=1048576-9437183");
  const voxharbor::bench::LoopClock wall(state);
  for (auto _ : state) {
    core::BufferedFileResponse w;
    core::WriteCached(w, r, f);
    benchmark::DoNotOptimize(w.body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (8u << 20));
  // Serving a cached file is the web view's side of a download: at least
  // the rate the download from the endpoint is held to.
  voxharbor::bench::Goal(state, state.range(0) ? "serve_cached_two_ranges_MB_per_s" : "serve_cached_range_MB_per_s",
                         double(8u << 20) / 1e6 / wall.SecondsPerIteration(), voxharbor::bench::AtLeast(200), "MB/s");
}
BENCHMARK(BM_ServeCachedRange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::string makeJPEG(int w, int h) {
  std::string px(static_cast<std::size_t>(w) * h * 4, '\xFF');
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      char* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<char>(x * 255 / w);
      p[1] = static_cast<char>(y * 255 / h);
      p[2] = static_cast<char>((x ^ y) & 0xFF);
    }
  }
  return fixtures::EncodeJPEG(w, h, px, 90);
}

// statusKiB: a "kB" line of /proc/self/status (VmRSS, VmHWM).
long statusKiB(const std::string& key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

void BM_AvatarFromJPEG(benchmark::State& state) {
  const std::string jpg = makeJPEG(4000, 3000);
  // The peak resident size starts again from the present size, so the
  // peak below is the pipeline's alone, not the making of its input.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = statusKiB("VmRSS");
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto png = core::AvatarPNG(jpg);
    if (!png.ok()) {
      state.SkipWithError(png.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(png->data());
  }
  state.counters["peak_MiB_added"] = static_cast<double>(statusKiB("VmHWM") - before) / 1024.0;
  state.counters["input_MiB"] = static_cast<double>(jpg.size()) / (1 << 20);
  voxharbor::bench::Goal(state, "avatar_from_4000x3000_jpeg_ms",
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
                             double(state.iterations()),
                         voxharbor::bench::AtMost(150), "ms");
}
BENCHMARK(BM_AvatarFromJPEG)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
