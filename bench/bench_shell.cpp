// links: vh_shell vh_core vh_testenv
// The shell's page path on a real web view under Xvfb: a bridge call page
// -> C++ -> page (FirewallStatus, in batches of 100; WebKit rounds
// performance.now() to 1 ms, so single calls are not timed), a call with a
// 1 MiB argument, and a 4 MB "state" event to the page. The page is the
// shell's own script-free page, so only the bridge is measured.
#include <benchmark/benchmark.h>

#include "client/core/client.h"
#include "client/shell/app_service.h"
#include "client/shell/asset_server.h"
#include "client/shell/bridge.h"
#include "client/shell/event_pump.h"
#include "client/shell/shell.h"
#include "client/shell/ui_thread.h"
#include "client/shell/web_window.h"
#include "tests/shell/gui_fixture.h"

namespace {

using namespace voxharbor;
using shell::testing::PumpUntil;
using shell::testing::RunJS;

// msOf reads a page's number; a negative value when the page gave none.
double msOf(const std::string& text) {
  try {
    return std::stod(text);
  } catch (...) {
    return -1;
  }
}

struct Page {
  std::shared_ptr<shell::Shell> sh;
  std::unique_ptr<core::Client> client;
  std::unique_ptr<shell::Bridge> bridge;
  std::shared_ptr<shell::EventPump> pump;
  WebKitWebView* view = nullptr;
  shell::testing::ScratchDirForCore dir;
  bool ok = false;

  static Page& Get() {
    static Page* p = new Page();  // until exit
    return *p;
  }

 private:
  Page() {
    auto& env = shell::testing::GuiEnvironment::Get();
    if (!env.ok()) return;
    shell::MarkUIThread();
    sh = shell::Shell::New(base::Logger());
    core::Options o;
    o.ConfigDir = dir.path;
    auto c = core::Client::New(std::move(o));
    if (!c.ok()) return;
    client = std::move(*c);
    sh->SetCore(client.get());
    auto* assets = new shell::AssetServer(base::Logger(), std::string(shell::kFallbackPrefix));
    assets->Register(webkit_web_context_get_default());
    bridge = std::make_unique<shell::Bridge>(std::make_shared<shell::AppService>(sh), base::Logger());
    pump = std::make_shared<shell::EventPump>(base::Logger());
    GtkWindow* win = GTK_WINDOW(gtk_window_new());
    view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    shell::LockDownView(view, nullptr);
    bridge->Attach(webkit_web_view_get_user_content_manager(view));
    gtk_window_set_child(win, GTK_WIDGET(view));
    gtk_window_present(win);
    webkit_web_view_load_uri(view, "voxharbor://app/");
    pump->Attach(view);
    ok = PumpUntil([&] {
      return RunJS(view, "return location.href + document.readyState;") == "\"voxharbor://app/complete\"";
    });
    RunJS(view,
          "window.call = async (op, args) => JSON.parse(await window.webkit.messageHandlers"
          ".voxharbor.postMessage(JSON.stringify({op, args})));"
          "window.got = 0; window.voxharborEvent = (n, d) => { window.got += d.length; }; return 0;");
  }
};

void BM_FirewallStatusRoundTrip(benchmark::State& state) {
  Page& p = Page::Get();
  if (!p.ok) {
    state.SkipWithError("no display or page");
    return;
  }
  double totalMs = 0;
  for (auto _ : state) {
    std::string ms = RunJS(p.view,
                           "const t = performance.now(); for (let i = 0; i < 100; i++) "
                           "await window.call('FirewallStatus', []); return performance.now() - t;");
    double batch = msOf(ms);
    if (batch < 0) {
      state.SkipWithError(ms.c_str());
      return;
    }
    totalMs += batch;
    state.SetIterationTime(batch / 1000.0 / 100.0);
  }
  state.counters["per_call_ms"] = totalMs / static_cast<double>(state.iterations()) / 100.0;
}
BENCHMARK(BM_FirewallStatusRoundTrip)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

void BM_OneMiBArgument(benchmark::State& state) {
  Page& p = Page::Get();
  if (!p.ok) {
    state.SkipWithError("no display or page");
    return;
  }
  RunJS(p.view, "window.big = 'x'.repeat(1 << 20); return 0;");
  for (auto _ : state) {
    std::string ms = RunJS(p.view,
                           "const t = performance.now(); await window.call('SetUILanguage', [window.big]);"
                           " return performance.now() - t;");
    if (msOf(ms) < 0) {
      state.SkipWithError(ms.c_str());
      return;
    }
    state.SetIterationTime(msOf(ms) / 1000.0);
  }
}
BENCHMARK(BM_OneMiBArgument)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_FourMBStateEvent(benchmark::State& state) {
  Page& p = Page::Get();
  if (!p.ok) {
    state.SkipWithError("no display or page");
    return;
  }
  std::string big = "{\"blob\":\"" + std::string(4'000'000, 'z') + "\"}";
  for (auto _ : state) {
    RunJS(p.view, "window.got = 0; return 0;");
    auto start = std::chrono::steady_clock::now();
    p.pump->Send("state", big);
    PumpUntil([&] { return RunJS(p.view, "return window.got;") == std::to_string(big.size()); });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_FourMBStateEvent)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
