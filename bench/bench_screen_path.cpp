// links: vh_core vh_fakeserver vh_screen vh_video vh_rtc vh_signal vh_proto vh_base vh_test_fixtures GTest::gtest xcb
// Screen sharing through the core at 1080p30 on loopback, with the real
// capture back end on an Xvfb of 1920 x 1080: a helper window paints the
// wall clock (CLOCK_REALTIME in ms, 32 bits) as 32 black and white 40 px
// blocks every 5 ms, and below them a picture that changes all over 30
// times a second (moving content: the encoder's real work); the client shares the monitor (x264), publishes it to
// the fake server's media side, watches it back through the server, and
// pages read the core's relay hub.
//   GlassToRelay: one page; every frame message's arrival field minus the
//     time painted in its picture (decoded afterwards with avdec_h264),
//     10 s after 30 warm-up frames: p50 (target < 100 ms), p90, p99.
//   FanOut4Pages / FanOut4PagesAndAStalledOne: 10 s with 4 reading pages
//     (and a fifth that subscribes and stops reading): frames each reading
//     page got (they must all get the same), the process's CPU per second
//     of wall time (capture, encoding, both connections, the hub and the
//     pages together), and the one page's figure for comparison.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <time.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "bench/bench_goal.h"
#include "bench/bench_welcome.h"
#include "client/core/client.h"
#include "client/core/core_test_util.h"
#include "client/screen/default.h"
#include "client/screen/gst_stream.h"
#include "client/video/testing/test_page.h"
#include "proto/messages.h"
#include "tests/fakeserver/fakeserver.h"
#include "tests/fakeserver/video_server.h"
#include "tests/fixtures/xvfb.h"

namespace voxharbor::core {
namespace {

using namespace std::chrono_literals;
using video::testing::PageMsg;
using video::testing::TestPage;

constexpr uint32_t kShare = 7;
constexpr int kBlocks = 32, kBlock = 40;
constexpr int kWarmup = 30;
constexpr auto kMeasure = 10s;

int64_t wallMillis() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

double processCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string J(const auto& v) { return base::json::Marshal(v).value_or(std::string()); }

// ClockPainter: a full-screen window on its own X connection that paints
// the low 32 bits of the wall clock in ms as blocks, most significant
// bit on the left, white for 1.
class ClockPainter {
 public:
  explicit ClockPainter(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    win_ = xcb_generate_id(c_);
    const uint32_t values[] = {s->black_pixel, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, s->root, 0, 0, s->width_in_pixels, s->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    white_ = xcb_generate_id(c_);
    black_ = xcb_generate_id(c_);
    xcb_create_gc(c_, white_, win_, XCB_GC_FOREGROUND, &s->white_pixel);
    xcb_create_gc(c_, black_, win_, XCB_GC_FOREGROUND, &s->black_pixel);
    for (int i = 0; i < kShades; ++i) {
      // Grey levels on the true-colour visual of Xvfb.
      const uint32_t v = uint32_t(40 + i * 200 / (kShades - 1));
      const uint32_t pixel = v << 16 | v << 8 | v;
      shades_[i] = xcb_generate_id(c_);
      xcb_create_gc(c_, shades_[i], win_, XCB_GC_FOREGROUND, &pixel);
    }
    width_ = s->width_in_pixels;
    height_ = s->height_in_pixels;
    xcb_map_window(c_, win_);
    xcb_flush(c_);
    thread_ = std::thread([this] {
      auto nextPicture = std::chrono::steady_clock::now();
      for (int frame = 0; !stop_.load(); ) {
        if (std::chrono::steady_clock::now() >= nextPicture) {
          paintPicture(frame++);
          nextPicture += 33ms;
        }
        paint(static_cast<uint32_t>(wallMillis()));
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  ~ClockPainter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (c_) xcb_disconnect(c_);
  }
  bool ok() const { return thread_.joinable(); }

 private:
  void paint(uint32_t ms) {
    std::vector<xcb_rectangle_t> on, off;
    for (int i = 0; i < kBlocks; ++i) {
      xcb_rectangle_t r{static_cast<int16_t>(i * kBlock), 0, kBlock, kBlock};
      ((ms >> (31 - i)) & 1 ? on : off).push_back(r);
    }
    xcb_poly_fill_rectangle(c_, win_, white_, static_cast<uint32_t>(on.size()), on.data());
    xcb_poly_fill_rectangle(c_, win_, black_, static_cast<uint32_t>(off.size()), off.data());
    // Wait for the server to have drawn it, so the painted time is when it
    // was on the screen.
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

  // paintPicture: below the clock, a picture that changes everywhere 30
  // times a second (a grid of grey cells whose shades move one cell on
  // each time), so the encoder sees moving content, not a still screen
  // with a strip of changing blocks.
  void paintPicture(int frame) {
    std::vector<xcb_rectangle_t> cells[kShades];
    int n = 0;
    for (int y = kBlock; y < height_; y += kCell) {
      for (int x = 0; x < width_; x += kCell, ++n) {
        xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y), kCell, kCell};
        cells[(n * 7 + frame) % kShades].push_back(r);
      }
    }
    for (int i = 0; i < kShades; ++i) {
      xcb_poly_fill_rectangle(c_, win_, shades_[i], static_cast<uint32_t>(cells[i].size()), cells[i].data());
    }
  }

  static constexpr int kShades = 8;
  static constexpr uint16_t kCell = 60;
  xcb_connection_t* c_ = nullptr;
  uint32_t win_ = 0, white_ = 0, black_ = 0;
  uint32_t shades_[kShades] = {};
  int width_ = 0, height_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class NullEmitter final : public Emitter {
 public:
  void Emit(const std::string&, const base::json::Json&) override {}
  void EmitJSON(const std::string&, const std::string&) override {}
};

// Rig: Xvfb, the painter, a client sharing the monitor and watching it back
// through the fake server, whose requests a thread of the rig answers.
struct Rig {
  std::unique_ptr<fixtures::Xvfb> x;
  std::unique_ptr<ClockPainter> painter;
  fakeserver::FakeServer server;
  fakeserver::VideoServer vs;
  TempDir dir;
  std::unique_ptr<Client> client;
  std::shared_ptr<fakeserver::Session> srv;
  std::thread answer;
  std::atomic<bool> stop{false};
  std::string why;

  ~Rig() {
    stop = true;
    if (answer.joinable()) answer.join();
    if (client) client->Shutdown();
  }

  bool Start() {
    auto xs = fixtures::Xvfb::Start(20s, "1920x1080x24");
    if (!xs.ok()) return fail("Xvfb: " + xs.error().Message());
    x = std::move(*xs);
    setenv("DISPLAY", x->Display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("VOXHARBOR_AUDIO_BACKEND", "null", 1);  // no sound system needed
    painter = std::make_unique<ClockPainter>(x->Display());
    if (!painter->ok()) return fail("no X connection for the painter");
    Options opts;
    opts.ConfigDir = dir.path();
    opts.Emitter = std::make_shared<NullEmitter>();
    opts.Version = "1.0.0";
    opts.NewScreen = [] { return screen::Default(); };
    auto c = Client::New(std::move(opts));
    if (!c.ok()) return fail("client: " + c.error().Message());
    client = std::move(*c);
    ConnectRequest req;
    req.Address = server.Address();
    req.Nick = "me";
    auto done = std::async(std::launch::async, [&] { return client->Connect(req); });
    srv = server.Accept(10s);
    if (!srv) return fail("no session");
    auto hello = srv->NextOf("hello", 10s);
    if (!hello) return fail("no hello");
    proto::Welcome w = bench::LobbyWelcome(1);
    proto::User me;
    me.Session = 1;
    me.UID = "uid1";
    me.Nick = "me";
    me.Channel = 1;
    me.Role = "user";
    w.Users = {me};
    w.Limits.Screen = proto::ScreenLimits{2, 0};
    w.Features = {"screen1"};
    srv->Reply(hello->id, J(w));
    if (base::Error err = done.get()) return fail("connect: " + err.Message());
    answer = std::thread([this] { serve(); });

    ScreenShareRequest share;
    share.SourceID = "x11:mon:screen";
    share.Fps = 30;
    auto local = client->ScreenShare(share);
    if (!local.ok()) return fail("share: " + local.error().Message());
    // The server announces it once published; then the client watches it.
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      State st = client->GetState();
      if (!st.Screens.empty()) break;
      if (std::chrono::steady_clock::now() > end) return fail("the share never went live");
      std::this_thread::sleep_for(20ms);
    }
    if (base::Error err = client->ScreenWatch({kShare})) return fail("watch: " + err.Message());
    if (!vs.WaitDownConnected(20s)) return fail("no watch connection");
    return true;
  }

  std::string URL() {
    auto info = client->VideoIPC();
    return info.ok() ? info->URL : "";
  }

 private:
  bool fail(std::string w) {
    why = std::move(w);
    return false;
  }
  void serve() {
    while (!stop.load()) {
      auto e = srv->NextEnvelope(50ms);
      if (!e || e->id == 0) continue;
      if (e->t == "screen.publish") {
        proto::ScreenPublish p;
        (void)base::json::Unmarshal(e->d, p);
        srv->Reply(e->id, R"({"local":)" + std::to_string(p.Local) + R"(,"id":7})");
        srv->Event("screen.add", R"({"id":7,"sid":1,"kind":"monitor","name":"screen","w":1920,"h":1080,)"
                                 R"("fps":30,"viewers":1,"started":1})");
      } else if (e->t == "video.up.offer") {
        auto a = vs.AnswerUp(e->d);
        if (a.ok()) {
          srv->Reply(e->id, *a);
        } else {
          srv->ReplyError(e->id, "invalid", a.error().Message());
        }
      } else if (e->t == "screen.watch") {
        srv->Reply(e->id);
        auto o = vs.OfferDown({kShare});
        if (o.ok()) srv->Event("video.down.offer", *o);
      } else if (e->t == "video.down.answer") {
        if (vs.AcceptDown(e->d)) {
          srv->ReplyError(e->id, "invalid", "stale answer");
        } else {
          srv->Reply(e->id);
        }
      } else {
        srv->Reply(e->id);
      }
    }
  }
};

// PaintedMillis decodes the frames (in order) and reads the time painted
// in each picture; -1 where the blocks could not be read.
std::vector<int64_t> PaintedMillis(const std::vector<PageMsg>& frames) {
  std::vector<int64_t> out;
  GError* e = nullptr;
  GstElement* p = gst_parse_launch(
      "appsrc name=src format=time caps=video/x-h264,stream-format=byte-stream,alignment=au"
      " ! h264parse ! avdec_h264 ! videoconvert ! video/x-raw,format=GRAY8 ! appsink name=out sync=false",
      &e);
  if (e != nullptr) {
    g_error_free(e);
    return out;
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(p), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "out");
  gst_element_set_state(p, GST_STATE_PLAYING);
  for (size_t i = 0; i < frames.size(); ++i) {
    auto au = frames[i].AU();
    GstBuffer* b = gst_buffer_new_memdup(au.data(), au.size());
    GST_BUFFER_PTS(b) = static_cast<GstClockTime>(i) * GST_SECOND / 30;
    gst_app_src_push_buffer(GST_APP_SRC(src), b);
  }
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  for (;;) {
    GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND);
    if (!s) break;
    GstBuffer* b = gst_sample_get_buffer(s);
    GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(s), 0);
    int w = 0;
    gst_structure_get_int(caps, "width", &w);
    const int stride = (w + 3) & ~3;
    GstMapInfo m;
    int64_t ms = -1;
    if (gst_buffer_map(b, &m, GST_MAP_READ)) {
      uint32_t v = 0;
      for (int i = 0; i < kBlocks; ++i) {
        const size_t at = static_cast<size_t>(kBlock / 2) * stride + static_cast<size_t>(i * kBlock + kBlock / 2);
        v = v << 1 | (at < m.size && m.data[at] > 128 ? 1u : 0u);
      }
      ms = v;
      gst_buffer_unmap(b, &m);
    }
    out.push_back(ms);
    gst_sample_unref(s);
  }
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(p);
  return out;
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

void BM_GlassToRelay(benchmark::State& state) {
  if (base::Error err = screen::GstInit()) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  Rig rig;
  if (!rig.Start()) {
    state.SkipWithError(rig.why.c_str());
    return;
  }
  TestPage page;
  if (page.Dial(rig.URL()).status != 101) {
    state.SkipWithError("the hub refused the page");
    return;
  }
  page.Send(R"({"type":"sub","ids":[7]})");
  std::vector<PageMsg> frames;
  for (auto _ : state) {
    std::optional<std::chrono::steady_clock::time_point> from;
    while (!from || std::chrono::steady_clock::now() - *from < kMeasure) {
      auto m = page.NextFrame(5s);
      if (!m) break;
      frames.push_back(std::move(*m));
      if (!from && frames.size() == kWarmup) from = std::chrono::steady_clock::now();
    }
  }
  auto painted = PaintedMillis(frames);
  std::vector<double> lat;
  int unreadable = 0;
  for (size_t i = kWarmup; i < frames.size() && i < painted.size(); ++i) {
    if (painted[i] < 0) {
      ++unreadable;
      continue;
    }
    const uint32_t arrival = static_cast<uint32_t>(frames[i].Arrival() / 1000);
    const int32_t d = static_cast<int32_t>(arrival - static_cast<uint32_t>(painted[i]));
    if (d < 0 || d > 10000) {
      ++unreadable;
      continue;
    }
    lat.push_back(d);
  }
  state.counters["frames"] = static_cast<double>(lat.size());
  state.counters["unreadable"] = unreadable;
  state.counters["p50_ms"] = Percentile(lat, 0.5);
  state.counters["p90_ms"] = Percentile(lat, 0.9);
  state.counters["p99_ms"] = Percentile(lat, 0.99);
  if (lat.empty()) state.SkipWithError("no readable frame");
  bench::Goal(state, "glass_to_relay_p50_ms", lat.empty() ? NAN : Percentile(lat, 0.5), bench::AtMost(100), "ms");
}
BENCHMARK(BM_GlassToRelay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void FanOut(benchmark::State& state, int readers, bool stalled) {
  if (base::Error err = screen::GstInit()) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  Rig rig;
  if (!rig.Start()) {
    state.SkipWithError(rig.why.c_str());
    return;
  }
  const std::string url = rig.URL();
  std::vector<std::unique_ptr<TestPage>> pages;
  for (int i = 0; i < readers + (stalled ? 1 : 0); ++i) {
    auto p = std::make_unique<TestPage>();
    if (p->Dial(url).status != 101) {
      state.SkipWithError("the hub refused a page");
      return;
    }
    p->Send(R"({"type":"sub","ids":[7]})");
    pages.push_back(std::move(p));
  }
  if (stalled) pages.back()->Slow(std::chrono::hours(1));
  // Warm up: every reading page has its first frames.
  for (int i = 0; i < readers; ++i) {
    for (int k = 0; k < kWarmup; ++k) (void)pages[i]->NextFrame(5s);
  }
  for (int i = 0; i < readers; ++i) (void)pages[i]->Drain(0ms);
  std::vector<size_t> got(readers, 0);
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = processCPUSeconds();
    std::this_thread::sleep_for(kMeasure);
    cpu = processCPUSeconds() - c0;
    for (int i = 0; i < readers; ++i) {
      for (const auto& m : pages[i]->Drain(0ms)) got[i] += m.Kind() == 1;
    }
  }
  const auto [lo, hi] = std::minmax_element(got.begin(), got.end());
  state.counters["frames_min"] = static_cast<double>(*lo);
  state.counters["frames_max"] = static_cast<double>(*hi);
  state.counters["fps"] = static_cast<double>(*lo) / std::chrono::duration<double>(kMeasure).count();
  // Every reading page gets every frame, at the 30 frames a second shared;
  // each set of pages under its own name, so that each figure has its own
  // verdict.
  const std::string set = "fan_out_" + std::to_string(readers) + (readers == 1 ? "_page" : "_pages") +
                          (stalled ? "_and_a_stalled_one" : "");
  bench::Goal(state, set + "_frames_apart", static_cast<double>(*hi - *lo), bench::AtMost(0), "frames");
  bench::Goal(state, set + "_fps", state.counters["fps"], bench::AtLeast(29), "fps");
  state.counters["process_cpu_pct"] = 100 * cpu / std::chrono::duration<double>(kMeasure).count();
}

void BM_FanOut1Page(benchmark::State& state) { FanOut(state, 1, false); }
void BM_FanOut4Pages(benchmark::State& state) { FanOut(state, 4, false); }
void BM_FanOut4PagesAndAStalledOne(benchmark::State& state) { FanOut(state, 4, true); }
BENCHMARK(BM_FanOut1Page)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FanOut4Pages)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FanOut4PagesAndAStalledOne)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace voxharbor::core
