// The shell's display tests: one Xvfb, one session bus and one data folder
// per test program, the web view's test-environment variables, GTK started on them,
// and helpers that run the main loop until something holds.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/session_bus.h"
#include "tests/fixtures/xvfb.h"

namespace voxharbor::shell::testing {

class GuiEnvironment {
 public:
  // Get starts the display and the bus on first use.
  static GuiEnvironment& Get() {
    static GuiEnvironment* env = new GuiEnvironment();  // until exit
    return *env;
  }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  fixtures::SessionBus& bus() { return bus_; }
  fixtures::Xvfb& x() { return *x_; }

 private:
  GuiEnvironment() {
    auto x = fixtures::Xvfb::Start();
    if (!x.ok()) {
      why_ = "Xvfb did not start: " + x.error().Message();
      return;
    }
    x_ = std::move(*x);
    if (!bus_.Start()) {
      why_ = "dbus-daemon did not start\n" + bus_.Log();
      return;
    }
    // The web view keeps its storage (local storage among it) under the
    // user's data folder: one of this program's own, so that no earlier
    // run and no test program running beside it shares it.
    SweepDataFolders();
    std::string data = std::string(kDataPrefix) + std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(data.data())) {
      why_ = "no data folder for the web view";
      return;
    }
    // Removed after the last test: these programs end without exit
    // handlers under AddressSanitizer (gui_main.cpp).
    ::testing::AddGlobalTestEnvironment(new RemovedAtEnd(data));
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("DISPLAY", x_->Display().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.Address().c_str(), 1);
    // Test environment only: no sandbox as root, software GL, X11, no DMA-BUF.
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    ::setenv("GTK_A11Y", "none", 1);
    gtk_init();
    ok_ = true;
  }
  static constexpr const char* kDataPrefix = "/tmp/vh-gui-data-";
  // SweepDataFolders removes the folders of programs that have ended: the
  // web process can still write into a folder after its removal at the end.
  static void SweepDataFolders() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/tmp", ec)) {
      const std::string name = e.path().string();
      if (!name.starts_with(kDataPrefix)) continue;
      const long pid = std::strtol(name.c_str() + std::strlen(kDataPrefix), nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        std::filesystem::remove_all(e.path(), ec);
      }
    }
  }
  struct RemovedAtEnd : ::testing::Environment {
    explicit RemovedAtEnd(std::string p) : path(std::move(p)) {}
    void TearDown() override {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    std::string path;
  };
  std::unique_ptr<fixtures::Xvfb> x_;
  fixtures::SessionBus bus_;
  bool ok_ = false;
  std::string why_;
};

// ScratchDirForCore: a new folder, removed at the end.
struct ScratchDirForCore {
  std::string path;
  ScratchDirForCore() {
    std::string tmpl = "/tmp/vh-shell-gui-XXXXXX";
    path = ::mkdtemp(tmpl.data());
  }
  ~ScratchDirForCore() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// PumpUntil runs the default main context until cond holds or the time is
// up; the result of cond.
template <class F>
bool PumpUntil(F cond, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Block in the loop (events are handled as they come), woken every 10 ms
  // to look at the condition and the deadline.
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

inline void PumpFor(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  PumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, d + std::chrono::seconds(1));
}

// RunJS runs an async function body in the page and gives its result as
// JSON text (the body's value passed through JSON.stringify).
inline std::string RunJS(WebKitWebView* view, const std::string& body,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  struct Out {
    bool done = false;
    std::string text;
  };
  auto* out = new Out();
  std::string fn = "return JSON.stringify(await (async () => { " + body + " })());";
  webkit_web_view_call_async_javascript_function(
      view, fn.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (v) {
          char* s = jsc_value_to_string(v);
          o->text = s ? s : "";
          g_free(s);
          g_object_unref(v);
        } else {
          o->text = std::string("JS error: ") + (err ? err->message : "?");
          if (err) g_error_free(err);
        }
        o->done = true;
      },
      out);
  bool done = PumpUntil([&] { return out->done; }, timeout);
  std::string text = done ? out->text : "JS timeout";
  if (done) delete out;  // a late answer keeps its record
  return text;
}

// Snapshot: a picture of the view's visible part (the caller unrefs it),
// null when WebKit gave none in time.
inline GdkTexture* Snapshot(WebKitWebView* view) {
  struct Out {
    bool done = false;
    GdkTexture* texture = nullptr;
  };
  auto* out = new Out();
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        o->texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        o->done = true;
      },
      out);
  if (!PumpUntil([&] { return out->done; })) return nullptr;  // a late answer keeps its record
  GdkTexture* t = out->texture;
  delete out;
  return t;
}

// SavePNG saves a snapshot of the view's visible part.
inline bool SavePNG(WebKitWebView* view, const std::string& path) {
  GdkTexture* t = Snapshot(view);
  if (!t) return false;
  bool ok = gdk_texture_save_to_png(t, path.c_str());
  g_object_unref(t);
  return ok;
}

// Seven bar colours by which channels are high (above 150) while the others
// are low (below 60): white or grey, yellow, cyan, green, magenta, red, blue.
inline int BarColours(const std::vector<uint8_t>& rgba, int w, int x0, int y0, int x1, int y1) {
  std::array<int, 8> count{};
  int total = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      // Cairo's ARGB32 in memory on a little-endian machine: blue, green, red, alpha.
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      const uint8_t rgb[3] = {p[2], p[1], p[0]};
      int cls = 0;
      bool clean = true;
      for (int k = 0; k < 3; ++k) {
        if (rgb[k] > 150) cls |= 4 >> k;
        else if (rgb[k] >= 60) clean = false;
      }
      ++total;
      if (clean && cls) ++count[cls];
    }
  }
  int seen = 0;
  for (int cls : {7, 6, 3, 2, 5, 4, 1}) seen += total > 0 && count[cls] * 100 >= total;
  return seen;
}

// Pixels: the view's visible part as rows of 32-bit pixels.
inline bool Pixels(WebKitWebView* view, std::vector<uint8_t>* rgba, int* w, int* h) {
  GdkTexture* tex = Snapshot(view);
  if (!tex) return false;
  *w = gdk_texture_get_width(tex);
  *h = gdk_texture_get_height(tex);
  rgba->assign(static_cast<size_t>(*w) * *h * 4, 0);
  gdk_texture_download(tex, rgba->data(), static_cast<size_t>(*w) * 4);
  g_object_unref(tex);
  return true;
}

}  // namespace voxharbor::shell::testing
