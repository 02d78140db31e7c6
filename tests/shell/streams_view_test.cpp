// The embedded web UI's stream tiles in a real WebKitGTK view: the decoder
// worker draws the mock back end's test cards on transferred canvases. A
// transferred canvas that the worker draws at its original size stays empty
// in WebKitGTK, so this checks the worker's resize from 1 x 1 end to end.
#include <array>
#include <string>
#include <vector>

#include "client/shell/asset_server.h"
#include "client/shell/ui_thread.h"
#include "client/shell/web_window.h"
#include "tests/shell/gui_fixture.h"

namespace voxharbor::shell {
namespace {

using testing::PumpFor;
using testing::PumpUntil;
using testing::RunJS;

// Seven bar colours by which channels are high (above 150) while the others
// are low (below 60): white or grey, yellow, cyan, green, magenta, red, blue.
int BarColours(const std::vector<uint8_t>& rgba, int w, int x0, int y0, int x1, int y1) {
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

// Snapshot of the view's visible part as rows of 32-bit pixels.
bool Snapshot(WebKitWebView* view, std::vector<uint8_t>* rgba, int* w, int* h) {
  struct Out {
    bool done = false;
    GdkTexture* tex = nullptr;
  };
  auto* out = new Out();
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        o->tex = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        o->done = true;
      },
      out);
  if (!PumpUntil([&] { return out->done; })) return false;  // a late answer keeps its record
  GdkTexture* tex = out->tex;
  delete out;
  if (!tex) return false;
  *w = gdk_texture_get_width(tex);
  *h = gdk_texture_get_height(tex);
  rgba->assign(static_cast<size_t>(*w) * *h * 4, 0);
  gdk_texture_download(tex, rgba->data(), static_cast<size_t>(*w) * 4);
  g_object_unref(tex);
  return true;
}

TEST(StreamsView, WorkerDrawsTestCardsOnTransferredCanvases) {
  auto& env = testing::GuiEnvironment::Get();
  if (!env.ok()) GTEST_FAIL() << env.why();
  MarkUIThread();
  auto* assets = new AssetServer(base::Logger(), "/voxharbor/ui");  // lives as long as the context
  assets->Register(webkit_web_context_get_default());
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 1100, 700);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  LockDownView(view, nullptr);
  gtk_window_set_child(window, GTK_WIDGET(view));
  gtk_window_present(window);
  webkit_web_view_load_uri(view, "voxharbor://app/?mock&quiet&connected=1&shares=2");

  // Both tiles live: no status text left over the pictures.
  const std::string live =
      "const t = document.querySelectorAll('[data-stream-tile]');"
      "return t.length === 2 && !document.querySelector('[data-stream-tile] [role=\"status\"]');";
  ASSERT_TRUE(PumpUntil([&] { return RunJS(view, live) == "true"; }, std::chrono::seconds(30)))
      << RunJS(view, "return document.body.innerText.slice(0, 400);");
  PumpFor(std::chrono::milliseconds(500));

  std::string rects = RunJS(view,
                            "return [...document.querySelectorAll('[data-stream-tile]')].map((e) => {"
                            " const r = e.getBoundingClientRect(); return [r.x, r.y, r.right, r.bottom].map(Math.round); }).flat();");
  std::vector<int> r;
  {
    std::string num;
    for (char c : rects) {
      if ((c >= '0' && c <= '9') || c == '-') num += c;
      else if (!num.empty()) r.push_back(std::stoi(num)), num.clear();
    }
  }
  ASSERT_EQ(r.size(), 8u) << rects;

  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(Snapshot(view, &rgba, &w, &h));
  if (const char* dir = std::getenv("UI_SHOTS")) testing::SavePNG(view, std::string(dir) + "/webkit-streams.png");
  for (int i = 0; i < 2; ++i) {
    int x0 = std::max(0, r[i * 4]), y0 = std::max(0, r[i * 4 + 1]);
    int x1 = std::min(w, r[i * 4 + 2]), y1 = std::min(h, r[i * 4 + 3]);
    EXPECT_EQ(BarColours(rgba, w, x0, y0, x1, y1), 7) << "tile " << i;
  }
  gtk_window_destroy(window);
  PumpFor(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace voxharbor::shell
