// The embedded web UI's stream tiles in a real WebKitGTK view: the decoder
// worker draws the mock back end's test cards on transferred canvases, and
// real H.264 that the video relay hub serves from a packetized track of
// recorded x264 access units (videotestsrc's SMPTE bars).
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "client/rtc/h264_packetizer.h"
#include "client/video/ipc.h"
#include "client/shell/asset_server.h"
#include "client/shell/ui_thread.h"
#include "client/shell/web_window.h"
#include "tests/shell/gui_fixture.h"

namespace voxharbor::shell {
namespace {

using testing::PumpFor;
using testing::PumpUntil;
using testing::RunJS;

using testing::BarColours;
using testing::Pixels;

// The page in a window of its own, served from the embedded bundle.
class StreamsView : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& env = testing::GuiEnvironment::Get();
    if (!env.ok()) GTEST_FAIL() << env.why();
    MarkUIThread();
    static AssetServer* assets = [] {
      auto* a = new AssetServer(base::Logger(), "/voxharbor/ui");  // lives as long as the context
      a->Register(webkit_web_context_get_default());
      return a;
    }();
    (void)assets;
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window_, 1100, 700);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    LockDownView(view_, nullptr);
    gtk_window_set_child(window_, GTK_WIDGET(view_));
    gtk_window_present(window_);
  }
  void TearDown() override {
    if (window_) gtk_window_destroy(window_);
    PumpFor(std::chrono::milliseconds(50));
  }
  // Waits until n tiles show pictures (no status text over them).
  void WaitLive(int n, std::chrono::seconds limit) {
    const std::string live = "const t = document.querySelectorAll('[data-stream-tile]');"
                             "return t.length === " + std::to_string(n) +
                             " && !document.querySelector('[data-stream-tile] [role=\"status\"]');";
    ASSERT_TRUE(PumpUntil([&] { return RunJS(view_, live) == "true"; }, limit))
        << RunJS(view_, "return (document.querySelector('main') ?? document.body).innerText.slice(0, 300);");
    PumpFor(std::chrono::milliseconds(500));
  }
  // The bar colours found in each tile's rectangle of a snapshot.
  std::vector<int> TileBars(const std::string& shot);
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

std::vector<int> StreamsView::TileBars(const std::string& shot) {
  std::string rects = RunJS(view_,
                            "return [...document.querySelectorAll('[data-stream-tile]')].map((e) => {"
                            " const r = e.getBoundingClientRect(); return [r.x, r.y, r.right, r.bottom].map(Math.round); }).flat();");
  std::vector<int> r;
  std::string num;
  for (char c : rects) {
    if ((c >= '0' && c <= '9') || c == '-') {
      num += c;
    } else if (!num.empty()) {
      r.push_back(std::stoi(num));
      num.clear();
    }
  }
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  if (!Pixels(view_, &rgba, &w, &h)) return {};
  if (const char* dir = std::getenv("UI_SHOTS")) testing::SavePNG(view_, std::string(dir) + "/" + shot);
  std::vector<int> out;
  for (size_t i = 0; i + 3 < r.size(); i += 4) {
    out.push_back(BarColours(rgba, w, std::max(0, r[i]), std::max(0, r[i + 1]), std::min(w, r[i + 2]), std::min(h, r[i + 3])));
  }
  return out;
}

TEST_F(StreamsView, WorkerDrawsTestCardsOnTransferredCanvases) {
  webkit_web_view_load_uri(view_, "voxharbor://app/?mock&quiet&connected=1&shares=2");
  WaitLive(2, std::chrono::seconds(30));
  EXPECT_EQ(TileBars("webkit-streams.png"), (std::vector<int>{7, 7}));
}

// RecordAUs: 90 access units of 1280 x 720 SMPTE bars from x264, one per file.
std::vector<std::vector<uint8_t>> RecordAUs(const std::string& dir) {
  const std::string cmd = "gst-launch-1.0 -q videotestsrc num-buffers=90 pattern=smpte"
                          " ! video/x-raw,width=1280,height=720,framerate=30/1"
                          " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30"
                          " ! video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au"
                          " ! multifilesink location=" + dir + "/au%05d.h264 2>/dev/null";
  std::vector<std::vector<uint8_t>> aus;
  if (std::system(cmd.c_str()) != 0) return aus;
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    aus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return aus;
}

// LoopedTrack: a received track that plays the recorded units at 30 fps in a
// loop, packetized as the sender's RTP; a keyframe request jumps to the next
// key frame (every 30th unit).
class LoopedTrack final : public video::Source {
 public:
  explicit LoopedTrack(std::vector<std::vector<uint8_t>> aus) : aus_(std::move(aus)), pkz_(102, 0x5eed, 1000, 90000) {
    feeder_ = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      while (!stop_) {
        {
          std::lock_guard lk(mu_);
          for (auto& p : pkz_.Packetize(aus_[i_ % aus_.size()], 3000)) pkts_.push_back(std::move(p));
          ++i_;
          cv_.notify_all();
        }
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~LoopedTrack() override {
    stop_ = true;
    feeder_.join();
  }
  base::Result<size_t> ReadRTP(std::span<uint8_t> buf) override {
    std::unique_lock lk(mu_);
    cv_.wait_until(lk, deadline_, [&] { return !pkts_.empty(); });
    if (pkts_.empty()) return base::Wrap("looped track", base::kErrDeadlineExceeded);
    auto p = std::move(pkts_.front());
    pkts_.pop_front();
    const size_t n = std::min(p.size(), buf.size());
    std::copy_n(p.begin(), n, buf.begin());
    return n;
  }
  base::Error RequestKeyframe() override {
    std::lock_guard lk(mu_);
    i_ = (i_ / 30 + 1) * 30;
    ++keyRequests;
    return {};
  }
  base::Error SetReadDeadline(base::MonoTime t) override {
    std::lock_guard lk(mu_);
    deadline_ = t;
    return {};
  }
  std::atomic<int> keyRequests{0};

 private:
  std::vector<std::vector<uint8_t>> aus_;
  rtc::H264Packetizer pkz_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> pkts_;
  size_t i_ = 0;
  base::MonoTime deadline_ = std::chrono::steady_clock::now();
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

TEST_F(StreamsView, RealH264ThroughTheHub) {
  testing::ScratchDirForCore dir;
  auto aus = RecordAUs(dir.path);
  ASSERT_EQ(aus.size(), 90u) << "gst-launch-1.0 with x264enc is needed: run scripts/install-deps";
  ASSERT_EQ(std::system("gst-inspect-1.0 --exists avdec_h264"), 0) << "avdec_h264 is missing: run scripts/install-deps (gstreamer1.0-libav)";

  video::HubConfig cfg;
  cfg.Origins = video::DefaultOrigins();
  auto hub = video::NewHub(cfg);
  auto info = hub->Info();
  ASSERT_TRUE(info.ok()) << info.error().Message();
  LoopedTrack track(std::move(aus));
  std::thread receiver([&] { (void)hub->Receive(11, track); });

  g_autofree char* url = g_uri_escape_string(info->url.c_str(), nullptr, false);
  webkit_web_view_load_uri(view_, (std::string("voxharbor://app/?mock&quiet&connected=1&shares=1&videoIPC=") + url).c_str());
  WaitLive(1, std::chrono::seconds(40));
  EXPECT_EQ(TileBars("webkit-hub-video.png"), (std::vector<int>{7}));
  // The worker reports the decoded size, shown in the tile's bar once the pointer is over it.
  const char* hoverAndRead =
      "document.querySelector('[data-stream-tile]').dispatchEvent(new MouseEvent('mouseenter'));"
      "return document.querySelector('.stream-bar-size').textContent.startsWith('1280×720 · ');";
  EXPECT_TRUE(PumpUntil([&] { return RunJS(view_, hoverAndRead) == "true"; }, std::chrono::seconds(5)))
      << RunJS(view_, "return document.querySelector('.stream-bar-size').textContent;");
  gtk_window_destroy(window_);
  window_ = nullptr;
  PumpFor(std::chrono::milliseconds(50));
  hub->Close();
  receiver.join();
}

}  // namespace
}  // namespace voxharbor::shell
