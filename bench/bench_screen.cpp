// links: vh_screen vh_screen_x11_windows vh_test_fixtures vh_base
// Screen capture under a real X server (Xvfb, started here):
// - BM_X11Capture1080p30: a moving 1920x1080 picture captured and encoded
//   by x264enc through the exact pipeline text the back end builds for a
//   monitor, for 10 s. "p50_ms"/"p99_ms": from a buffer's capture time
//   (its PTS, less x264's 1000-hour offset) to the app sink, on the
//   pipeline's clock; "cpu_percent": this process's share of one core
//   (the painter and Xvfb not counted).
// - BM_SourcesWithThumbnails: Sources(true) with 20 windows of 800x600.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_goal.h"
#include <thread>
#include <vector>

#include "client/screen/gst_stream.h"
#include "client/screen/linux_backend.h"
#include "client/screen/pipeline.h"
#include "client/screen/testing/x11_windows.h"
#include "tests/fixtures/process.h"
#include "tests/fixtures/xvfb.h"

namespace {

namespace base = voxharbor::base;
namespace screen = voxharbor::screen;
namespace fixtures = voxharbor::fixtures;
using namespace std::chrono_literals;

constexpr GstClockTime kX264Offset = GST_SECOND * 60 * 60 * 1000;

// display starts one 1920x1080 Xvfb for the program and points DISPLAY at
// it; "" when that failed.
const std::string& display() {
  static std::unique_ptr<fixtures::Xvfb> x = [] {
    auto r = fixtures::Xvfb::Start(20s, "1920x1080x24");
    if (!r.ok()) return std::unique_ptr<fixtures::Xvfb>();
    setenv("DISPLAY", (*r)->Display().c_str(), 1);
    return std::move(*r);
  }();
  static const std::string name = x ? x->Display() : "";
  return name;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

const screen::EncoderSpec* x264Row() {
  for (const screen::EncoderSpec& e : screen::EncoderTable()) {
    if (e.factory == "x264enc") return &e;
  }
  return nullptr;
}

// setProps sets the encoder's properties as the stream driver does: an
// alternative only when no earlier property of its name could be set.
void setProps(GstElement* enc, const std::vector<screen::EncProp>& props) {
  std::vector<std::string> set;
  for (const screen::EncProp& p : props) {
    if (p.alt && std::find(set.begin(), set.end(), p.name) != set.end()) continue;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(enc), p.name.c_str()) == nullptr) continue;
    gst_util_set_object_arg(G_OBJECT(enc), p.name.c_str(), p.value.c_str());
    set.push_back(p.name);
  }
}

void BM_X11Capture1080p30(benchmark::State& state) {
  if (display().empty()) return state.SkipWithError("no Xvfb");
  if (base::Error err = screen::GstInit()) return state.SkipWithError(err.Message().c_str());
  const screen::EncoderSpec* row = x264Row();
  if (row == nullptr) return state.SkipWithError("no x264enc row");
  // The moving picture, drawn over the whole screen by another process as
  // an application would: a ball on black (argument 0) or colour bars
  // scrolling sideways, every pixel changing (argument 1).
  std::vector<std::string> paint = {"gst-launch-1.0", "-q", "videotestsrc", "is-live=true"};
  if (state.range(0) == 0) {
    paint.insert(paint.end(), {"pattern=ball"});
  } else {
    paint.insert(paint.end(), {"pattern=smpte", "horizontal-speed=4"});
  }
  paint.insert(paint.end(), {"!", "video/x-raw,width=1920,height=1080,framerate=30/1", "!", "ximagesink",
                             "sync=false"});
  auto painter = fixtures::Spawn(paint, {{"DISPLAY", display()}}, "");
  if (!painter.ok()) return state.SkipWithError("no painter");
  std::this_thread::sleep_for(1s);

  screen::CaptureSrc src;
  src.w = src.srcW = 1920;
  src.h = src.srcH = 1080;
  const int fps = screen::ChooseFps(30, 0);
  const int kbps = screen::ChooseKbps(0, 1920, 1080, fps);
  const bool vcs = gst_element_factory_find("videoconvertscale") != nullptr;
  auto desc = screen::PipelineDesc(*row, src, 1920, 1080, fps, screen::ConverterThreads(),
                                   vcs ? "videoconvertscale" : "");
  if (!desc.ok()) return state.SkipWithError(desc.error().Message().c_str());
  GError* perr = nullptr;
  GstElement* pipe = gst_parse_launch(desc->c_str(), &perr);
  if (pipe == nullptr) {
    state.SkipWithError(perr ? perr->message : "no pipeline");
    if (perr) g_error_free(perr);
    return;
  }
  if (perr) g_error_free(perr);
  GstElement* enc = gst_bin_get_by_name(GST_BIN(pipe), "enc");
  setProps(enc, row->props(kbps, fps, screen::GopFrames(fps)));
  gst_object_unref(enc);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "sink");

  std::vector<double> ms;
  double share = 0;
  for (auto _ : state) {
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    GstClock* clock = nullptr;
    const double c0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < 10s) {
      GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND);
      if (s == nullptr) continue;
      if (clock == nullptr) clock = gst_element_get_clock(pipe);
      GstBuffer* b = gst_sample_get_buffer(s);
      if (clock != nullptr && b != nullptr && GST_BUFFER_PTS_IS_VALID(b)) {
        const GstClockTime now = gst_clock_get_time(clock) - gst_element_get_base_time(pipe);
        GstClockTime pts = GST_BUFFER_PTS(b);
        if (pts >= kX264Offset) pts -= kX264Offset;
        if (now >= pts) ms.push_back(static_cast<double>(now - pts) / 1e6);
      }
      gst_sample_unref(s);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    share = (cpuSeconds() - c0) / wall * 100;
    if (clock) gst_object_unref(clock);
    gst_element_set_state(pipe, GST_STATE_NULL);
  }
  gst_object_unref(sink);
  gst_object_unref(pipe);
  fixtures::StopProcess(*painter, SIGTERM);
  if (ms.empty()) return state.SkipWithError("no access units");
  std::sort(ms.begin(), ms.end());
  state.counters["frames"] = static_cast<double>(ms.size());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  state.counters["cpu_percent"] = share;
  // Named after the picture, so that each of the two figures has its own verdict.
  voxharbor::bench::Goal(state, state.range(0) == 0 ? "capture_to_sink_ball_p50_ms" : "capture_to_sink_bars_p50_ms",
                         ms[ms.size() / 2], voxharbor::bench::AtMost(30), "ms");
}
BENCHMARK(BM_X11Capture1080p30)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SourcesWithThumbnails(benchmark::State& state) {
  if (display().empty()) return state.SkipWithError("no Xvfb");
  screen::testing::X11WindowMaker mk(display());
  if (!mk.ok()) return state.SkipWithError("no X connection");
  std::vector<uint32_t> wins;
  for (int i = 0; i < 20; i++) {
    wins.push_back(mk.Make({.title = "Window " + std::to_string(i + 1),
                            .wmClass = std::string("app\0App\0", 8),
                            .x = (i % 5) * 220,
                            .y = (i / 5) * 120,
                            .w = 800,
                            .h = 600,
                            .color = 0x102030u * static_cast<uint32_t>(i + 1)}));
  }
  mk.SetClientList(wins);
  mk.Sync();
  screen::LinuxDeps d;
  d.env = [](const char* name) -> std::string {
    if (std::string(name) == "DISPLAY") return display();
    return "";
  };
  d.log = base::Logger();
  d.tokenPath = "/nonexistent/screen-tokens.json";
  auto b = screen::NewLinuxBackend(d);
  if (!b.ok()) return state.SkipWithError(b.error().Message().c_str());
  std::size_t n = 0;
  const voxharbor::bench::LoopClock wall(state);
  for (auto _ : state) {
    auto list = (*b)->Sources(true);
    if (!list.ok()) return state.SkipWithError(list.error().Message().c_str());
    n = list->size();
  }
  state.counters["sources"] = static_cast<double>(n);
  // Listed when the picker opens, on no timed path.
  voxharbor::bench::NoGoal("sources_with_thumbnails_ms", wall.SecondsPerIteration() * 1e3, "ms");
}
BENCHMARK(BM_SourcesWithThumbnails)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
