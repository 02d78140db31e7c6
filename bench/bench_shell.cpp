// links: vh_shell vh_core vh_test_fixtures GTest::gtest
// The shell on a real web view under Xvfb, each figure beside a bare GTK +
// WebKit window measured in the same run:
// - a bridge call page -> C++ -> page (FirewallStatus, in batches of 100;
//   WebKit rounds performance.now() to 1 ms, so single calls are not
//   timed), against a bare handler that answers on the main thread; a call
//   with a 1 MiB argument; a 4 MB "state" event to the page. The page is
//   the shell's own script-free page, so only the bridge is measured.
// - exec to the window's first painted frame (GdkFrameClock after-paint)
//   and to the page having booted, median of 10 launches, with the cairo
//   and the GL renderer: the real `voxharbor` (its "first frame" debug
//   record; its page's boot calls answered) against vh_bench_bare_window, a
//   separate program of nothing but GTK and WebKit with a trivial page,
//   launched in turn (A B A B); with VOXHARBOR_BENCH_BASE=PROGRAM, another
//   build of voxharbor in the same turns (before and after a change). Goal:
//   first frame within bare + 60 ms. Beside them, the main thread's CPU
//   time up to the first frame, which other load moves much less.
// - PSS of the UI, web and network processes 10 s after that frame, the
//   two programs in turn. Goal: within bare + 50 MB.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_goal.h"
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
  // The bare handler is the floor to read the bridge's figure against; no
  // budget is set for either.
  bench::NoGoal(std::string(fn) == "call" ? "bridge_round_trip_p50_ms" : "bare_handler_round_trip_p50_ms",
                perCall[perCall.size() / 2], "ms");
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
  std::vector<double> each;
  for (auto _ : state) {
    std::string ms = RunJS(p.view,
                           "const t = performance.now(); await window.call('SetUILanguage', [window.big]);"
                           " return performance.now() - t;");
    if (msOf(ms) < 0) {
      state.SkipWithError(ms.c_str());
      return;
    }
    state.SetIterationTime(msOf(ms) / 1000.0);
    each.push_back(msOf(ms));
  }
  std::sort(each.begin(), each.end());
  // A call with a megabyte of text is rare (a pasted message): no goal.
  if (!each.empty()) bench::NoGoal("one_mib_argument_p50_ms", each[each.size() / 2], "ms");
}
BENCHMARK(BM_OneMiBArgument)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_FourMBStateEvent(benchmark::State& state) {
  Page& p = Page::Get();
  if (!p.ok) {
    state.SkipWithError("no display or page");
    return;
  }
  std::string big = "{\"blob\":\"" + std::string(4'000'000, 'z') + "\"}";
  std::vector<double> each;
  for (auto _ : state) {
    RunJS(p.view, "window.got = 0; return 0;");
    auto start = std::chrono::steady_clock::now();
    p.pump->Send("state", big);
    PumpUntil([&] { return RunJS(p.view, "return window.got;") == std::to_string(big.size()); });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(secs);
    each.push_back(secs * 1e3);
  }
  std::sort(each.begin(), each.end());
  // The size of a 10,000-user state; its own goals are the snapshot's and
  // the page's (bench_session, bench/ui bigstate), none for the passage.
  if (!each.empty()) bench::NoGoal("four_mb_state_event_p50_ms", each[each.size() / 2], "ms");
}
BENCHMARK(BM_FourMBStateEvent)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// ---- start-up and memory of whole processes ----

// Launch: one started program (the bare window or voxharbor) with a
// renderer: when its first frame was painted and when its page had booted
// (the bare page: its script ran and a frame followed; voxharbor's: every
// call of the page's boot was answered), from exec.
// The programs compared: the bare window, this build's voxharbor and, when
// VOXHARBOR_BENCH_BASE names one, another build of voxharbor (the build
// before a change), so that before and after are measured in one run.
enum class Program { kBare, kVoxharbor, kBase };

const char* baseBin() {
  const char* b = std::getenv("VOXHARBOR_BENCH_BASE");
  return b && *b ? b : nullptr;
}

std::vector<Program> programs() {
  std::vector<Program> out{Program::kBare, Program::kVoxharbor};
  if (baseBin()) out.push_back(Program::kBase);
  return out;
}

// mainThreadCPUMs: the CPU time the main thread of process pid has used,
// in ms (clock ticks of 10 ms); negative when it cannot be read.
double mainThreadCPUMs(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 13; i++) rest >> field;  // state .. cmajflt
  long utime = 0, stime = 0;
  if (!(rest >> utime >> stime)) return -1;
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Launch {
  fixtures::Process proc;
  bool framed = false, booted = false;
  double firstFrameMs = 0, bootedMs = 0;
  // The main thread's CPU time up to the first frame: what the program
  // itself does on the way there, much less moved by other load than the
  // wall-clock figures.
  double firstFrameCPUMs = -1;

  Launch(Program program, const char* renderer, const std::string& configDir) {
    const bool bare = program == Program::kBare;
    fixtures::Env env;
    env["GSK_RENDERER"] = renderer;
    std::vector<std::string> argv;
    if (bare) {
      argv = {VOXHARBOR_BARE_BIN};
    } else {
      env["VOXHARBOR_CONFIG_DIR"] = configDir;
      env["VOXHARBOR_DEBUG"] = "1";
      argv = {program == Program::kBase ? baseBin() : VOXHARBOR_BIN};
    }
    auto start = std::chrono::steady_clock::now();
    if (!proc.Spawn(argv, env)) return;
    auto since = [&] {
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    auto limit = start + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit && proc.Running() && !(framed && booted)) {
      const std::string log = proc.Log();
      if (!framed && log.find("first frame") != std::string::npos) {
        framed = true;
        firstFrameMs = since();
        firstFrameCPUMs = mainThreadCPUMs(proc.Pid());
      }
      if (!booted && (bare ? log.find("page booted") != std::string::npos : pageBooted(log))) {
        booted = true;
        bootedMs = since();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  ~Launch() { proc.Stop(); }

  // pageBooted: the page's boot asks these of the core at once and then
  // mounts its first screen.
  static bool pageBooted(const std::string& log) {
    for (const char* op : {"GetState", "GetSettings", "GetBookmarks", "Identity", "Info", "Autostart"}) {
      bool found = false;
      for (size_t at = log.find("Binding call complete"); at != std::string::npos && !found;
           at = log.find("Binding call complete", at + 1)) {
        const size_t end = log.find('\n', at);
        found = log.substr(at, end - at).find(std::string("op=") + op + " ") != std::string::npos;
      }
      if (!found) return false;
    }
    return true;
  }
};

const char* rendererName(int64_t r) { return r == 0 ? "cairo" : "gl"; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? NAN : v[v.size() / 2];
}

// Exec to first frame and to the booted page: the bare window and
// voxharbor (and the base build, when given) launched in turn (A B A B),
// 10 of each, so all see the same load; medians and the differences. Goal:
// the first frame within bare + 60 ms.
void BM_ExecToFirstFrame(benchmark::State& state) {
  if (!Page::Get().ok) {
    state.SkipWithError("no display");
    return;
  }
  shell::testing::ScratchDirForCore dir;
  std::map<Program, std::vector<double>> frame, boot, cpu;
  for (auto _ : state) {
    for (Program program : programs()) {
      Launch l(program, rendererName(state.range(0)), dir.path);
      if (!l.framed || !l.booted) {
        state.SkipWithError(("no first frame or no booted page\n" + l.proc.Log()).c_str());
        return;
      }
      frame[program].push_back(l.firstFrameMs);
      boot[program].push_back(l.bootedMs);
      cpu[program].push_back(l.firstFrameCPUMs);
    }
    state.SetIterationTime(frame[Program::kVoxharbor].back() / 1000.0);
  }
  const double bareFrame = median(frame[Program::kBare]), bareBoot = median(boot[Program::kBare]);
  const double ownFrame = median(frame[Program::kVoxharbor]), ownBoot = median(boot[Program::kVoxharbor]);
  state.counters["bare_first_frame_ms"] = bareFrame;
  state.counters["first_frame_ms"] = ownFrame;
  state.counters["bare_page_booted_ms"] = bareBoot;
  state.counters["page_booted_ms"] = ownBoot;
  state.counters["first_frame_over_bare_ms"] = ownFrame - bareFrame;
  state.counters["page_booted_over_bare_ms"] = ownBoot - bareBoot;
  state.counters["bare_first_frame_main_cpu_ms"] = median(cpu[Program::kBare]);
  state.counters["first_frame_main_cpu_ms"] = median(cpu[Program::kVoxharbor]);
  if (baseBin()) {
    state.counters["base_first_frame_main_cpu_ms"] = median(cpu[Program::kBase]);
    const double baseFrame = median(frame[Program::kBase]), baseBoot = median(boot[Program::kBase]);
    state.counters["base_first_frame_ms"] = baseFrame;
    state.counters["base_page_booted_ms"] = baseBoot;
    state.counters["base_first_frame_over_bare_ms"] = baseFrame - bareFrame;
    state.counters["base_page_booted_over_bare_ms"] = baseBoot - bareBoot;
  }
  state.SetLabel(rendererName(state.range(0)));
  bench::Goal(state, std::string("first_frame_over_bare_") + rendererName(state.range(0)) + "_ms",
              ownFrame - bareFrame, bench::AtMost(60), "ms");
}
// Arg: 0 cairo or 1 GL.
BENCHMARK(BM_ExecToFirstFrame)->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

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

// PSS of the processes 10 s after the first frame, the bare window and
// voxharbor in turn. Goal: voxharbor within bare + 50 MB.
void BM_PSSAfterBoot(benchmark::State& state) {
  if (!Page::Get().ok) {
    state.SkipWithError("no display");
    return;
  }
  shell::testing::ScratchDirForCore dir;
  for (auto _ : state) {
    double total[2] = {0, 0};
    for (bool bare : {true, false}) {
      Launch l(bare ? Program::kBare : Program::kVoxharbor, rendererName(state.range(0)), dir.path);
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
      const std::string who = bare ? "bare_" : "";
      total[bare ? 0 : 1] = ui + web + net + other;
      state.counters[who + "total_MB"] = ui + web + net + other;
      state.counters[who + "ui_MB"] = ui;
      state.counters[who + "web_MB"] = web;
      state.counters[who + "net_MB"] = net;
      if (other > 0) state.counters[who + "other_MB"] = other;
    }
    state.SetIterationTime(0.001);
    state.counters["over_bare_MB"] = total[1] - total[0];
    bench::Goal(state, std::string("pss_over_bare_") + rendererName(state.range(0)) + "_MB",
                total[1] - total[0], bench::AtMost(50), "MB");
  }
  state.SetLabel(rendererName(state.range(0)));
}
BENCHMARK(BM_PSSAfterBoot)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1);

}  // namespace
