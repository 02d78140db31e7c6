// links: vh_shell vh_core vh_test_fixtures
// The shell on a real web view under Xvfb, each figure beside a bare GTK +
// WebKit window measured in the same run:
// - a bridge call page -> C++ -> page (FirewallStatus, in batches of 100;
//   WebKit rounds performance.now() to 1 ms, so single calls are not
//   timed), against a bare handler that answers on the main thread; a call
//   with a 1 MiB argument; a 4 MB "state" event to the page. The page is
//   the shell's own script-free page, so only the bridge is measured.
// - exec to the window's first painted frame (GdkFrameClock after-paint),
//   median of 10 launches, with the cairo and the GL renderer: the real
//   `voxharbor` (its "first frame" debug record) against this program
//   started as a bare window (VH_BENCH_BARE=1).
// - PSS of the UI, web and network processes 10 s after that frame.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <glib-unix.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// attachBareHandler: a message handler "bare" that answers every message
// at once on the main thread with FirewallStatus's answer: the cost of
// WebKit's own message path.
void attachBareHandler(WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::bare",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                     JSCValue* v = jsc_value_new_string(
                         jsc_value_get_context(value),
                         R"({"ok":{"blockRules":[],"blockedByWindowsFirewall":false,)"
                         R"("hasAllowRules":false,"supported":false}})");
                     webkit_script_message_reply_return_value(reply, v);
                     g_object_unref(v);
                     return TRUE;
                   }),
                   nullptr);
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
    attachBareHandler(webkit_web_view_get_user_content_manager(view));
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
          "window.bare = async (op, args) => JSON.parse(await window.webkit.messageHandlers"
          ".bare.postMessage(JSON.stringify({op, args})));"
          "window.got = 0; window.voxharborEvent = (n, d) => { window.got += d.length; }; return 0;");
  }
};

// roundTrips times 100-call batches of FirewallStatus through fn ("call"
// for the shell's bridge, "bare" for the bare handler).
void roundTrips(benchmark::State& state, const char* fn) {
  Page& p = Page::Get();
  if (!p.ok) {
    state.SkipWithError("no display or page");
    return;
  }
  const std::string script = std::string("const t = performance.now(); for (let i = 0; i < 100; i++) "
                                         "await window.") +
                             fn + "('FirewallStatus', []); return performance.now() - t;";
  std::vector<double> perCall;
  for (auto _ : state) {
    double batch = msOf(RunJS(p.view, script));
    if (batch < 0) {
      state.SkipWithError("the page gave no time");
      return;
    }
    perCall.push_back(batch / 100.0);
    state.SetIterationTime(batch / 1000.0 / 100.0);
  }
  std::sort(perCall.begin(), perCall.end());
  state.counters["p50_ms"] = perCall[perCall.size() / 2];
}

void BM_FirewallStatusRoundTrip(benchmark::State& state) { roundTrips(state, "call"); }
BENCHMARK(BM_FirewallStatusRoundTrip)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

void BM_BareRoundTrip(benchmark::State& state) { roundTrips(state, "bare"); }
BENCHMARK(BM_BareRoundTrip)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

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

// ---- start-up and memory of whole processes ----

// bareWindow: the comparison program: a GTK window holding a web view with
// a one-line page, "first frame" on stderr at its first painted frame;
// ends on SIGTERM.
int bareWindow() {
  gtk_init();
  GtkWidget* win = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(win), "bare");
  gtk_window_set_default_size(GTK_WINDOW(win), 1200, 760);
  GtkWidget* view = webkit_web_view_new();
  gtk_window_set_child(GTK_WINDOW(win), view);
  g_signal_connect(win, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     g_signal_connect(gtk_widget_get_frame_clock(w), "after-paint",
                                      G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                                        static bool once = false;
                                        if (once) return;
                                        once = true;
                                        std::fputs("first frame\n", stderr);
                                        std::fflush(stderr);
                                      }),
                                      nullptr);
                   }),
                   nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>bare</title><p>bare</p>",
                            "about:blank");
  gtk_window_present(GTK_WINDOW(win));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, +[](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  return 0;
}

// Started as the bare window, this program is nothing else.
[[maybe_unused]] const int kBareMode = [] {
  if (std::getenv("VH_BENCH_BARE")) std::_Exit(bareWindow());
  return 0;
}();

std::string selfPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Launch: one started program (bare or voxharbor) with a renderer.
struct Launch {
  fixtures::Process proc;
  bool framed = false;
  double firstFrameMs = 0;

  Launch(bool bare, const char* renderer, const std::string& configDir) {
    fixtures::Env env;
    env["GSK_RENDERER"] = renderer;
    std::vector<std::string> argv;
    if (bare) {
      env["VH_BENCH_BARE"] = "1";
      argv = {selfPath()};
    } else {
      env["VOXHARBOR_CONFIG_DIR"] = configDir;
      env["VOXHARBOR_DEBUG"] = "1";
      argv = {VOXHARBOR_BIN};
    }
    auto start = std::chrono::steady_clock::now();
    if (!proc.Spawn(argv, env)) return;
    auto limit = start + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit && proc.Running()) {
      if (proc.Log().find("first frame") != std::string::npos) {
        framed = true;
        firstFrameMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                           .count();
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  ~Launch() { proc.Stop(); }
};

const char* rendererName(int64_t r) { return r == 0 ? "cairo" : "gl"; }

void BM_ExecToFirstFrame(benchmark::State& state) {
  if (!Page::Get().ok) {
    state.SkipWithError("no display");
    return;
  }
  const bool bare = state.range(0) == 0;
  shell::testing::ScratchDirForCore dir;
  std::vector<double> ms;
  for (auto _ : state) {
    Launch l(bare, rendererName(state.range(1)), dir.path);
    if (!l.framed) {
      state.SkipWithError(("no first frame\n" + l.proc.Log()).c_str());
      return;
    }
    ms.push_back(l.firstFrameMs);
    state.SetIterationTime(l.firstFrameMs / 1000.0);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.SetLabel(std::string(bare ? "bare" : "voxharbor") + ", " + rendererName(state.range(1)));
}
// Args: {0 bare or 1 voxharbor, 0 cairo or 1 GL}.
BENCHMARK(BM_ExecToFirstFrame)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// pssKB: the proportional set size of one process in KiB; 0 when gone.
long pssKB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    in.ignore(4096, '\n');
  }
  return 0;
}

// processTree: pid and all its descendants, by name (comm).
std::vector<std::pair<int, std::string>> processTree(int root) {
  std::map<int, std::pair<int, std::string>> all;  // pid -> (parent, name)
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      size_t open = text.find('('), close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char st;
      int ppid = 0;
      rest >> st >> ppid;
      all[pid] = {ppid, text.substr(open + 1, close - open - 1)};
    }
    ::closedir(d);
  }
  std::vector<std::pair<int, std::string>> out{{root, all[root].second}};
  for (size_t i = 0; i < out.size(); i++) {
    for (const auto& [pid, pn] : all) {
      if (pn.first == out[i].first) out.emplace_back(pid, pn.second);
    }
  }
  return out;
}

void BM_PSSAfterBoot(benchmark::State& state) {
  if (!Page::Get().ok) {
    state.SkipWithError("no display");
    return;
  }
  const bool bare = state.range(0) == 0;
  shell::testing::ScratchDirForCore dir;
  for (auto _ : state) {
    Launch l(bare, rendererName(state.range(1)), dir.path);
    if (!l.framed) {
      state.SkipWithError(("no first frame\n" + l.proc.Log()).c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double ui = 0, web = 0, net = 0, other = 0;
    for (const auto& [pid, name] : processTree(l.proc.Pid())) {
      double mb = static_cast<double>(pssKB(pid)) / 1024.0;
      if (pid == l.proc.Pid()) {
        ui += mb;
      } else if (name.find("WebProces") != std::string::npos) {  // comm: 15 bytes, "WebKitWebProces"
        web += mb;
      } else if (name.find("NetworkPr") != std::string::npos) {  // "WebKitNetworkPr"
        net += mb;
      } else {
        other += mb;
      }
    }
    state.SetIterationTime(0.001);
    state.counters["total_MB"] = ui + web + net + other;
    state.counters["ui_MB"] = ui;
    state.counters["web_MB"] = web;
    state.counters["net_MB"] = net;
    if (other > 0) state.counters["other_MB"] = other;
  }
  state.SetLabel(std::string(bare ? "bare" : "voxharbor") + ", " + rendererName(state.range(1)));
}
BENCHMARK(BM_PSSAfterBoot)->ArgsProduct({{0, 1}, {0, 1}})->UseManualTime()->Iterations(1);

}  // namespace
