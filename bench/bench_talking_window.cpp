// links: vh_shell vh_test_fixtures vh_ui_assets GTest::gtest
// The cost of the talking marks in a real window: GTK 4 + WebKitGTK under
// Xvfb (software GL, as the shell's display tests run) showing the
// embedded web UI with its mock back end in a session of 12 users whose
// link statistics come every second (as with media up). Two phases
// alternate, A B A B, 10 s each:
//   silent:  nothing else happens;
//   talking: two users talk in turn, their marks changing 2.65 times a
//            second in all (one every 377 ms), as two real talkers did.
// Figures per phase: the CPU of the window's processes (the UI process
// with all its threads, and the web and network processes) in percent of
// one core, the window's painted frames per second, and the ratio talking
// over silent. Goal: talking within 1.5 x silent. Run:
//   build/bench/bench/vh_bench_talking_window
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_goal.h"
#include "client/shell/asset_server.h"
#include "client/shell/ui_thread.h"
#include "client/shell/web_window.h"
#include "tests/shell/gui_fixture.h"

namespace {

using namespace voxharbor;
using namespace std::chrono_literals;
using shell::testing::PumpFor;
using shell::testing::PumpUntil;
using shell::testing::RunJS;

// cpuTicks: user and system clock ticks of one process, all its threads.
long long cpuTicks(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return 0;
  // The command name may hold spaces: the fields follow its closing ')'.
  std::istringstream in(line.substr(line.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; in >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

int parentOf(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return -1;
  std::istringstream in(line.substr(line.rfind(')') + 2));
  std::string state;
  int ppid = -1;
  in >> state >> ppid;
  return ppid;
}

// Ticks: the CPU of this process (the UI with all its threads) and of its
// children (WebKit's web and network processes).
struct Ticks {
  long long ui = 0, web = 0;
};
Ticks windowTicks() {
  Ticks t{cpuTicks(getpid()), 0};
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid > 0 && parentOf(pid) == getpid()) t.web += cpuTicks(pid);
    }
    closedir(d);
  }
  return t;
}

struct Window {
  WebKitWebView* view = nullptr;
  int frames = 0;
  bool ok = false;

  static Window& Get() {
    static Window* w = new Window();  // until exit
    return *w;
  }

 private:
  Window() {
    auto& env = shell::testing::GuiEnvironment::Get();
    if (!env.ok()) return;
    shell::MarkUIThread();
    auto* assets = new shell::AssetServer(base::Logger(), shell::UIResourcePrefix());
    assets->Register(webkit_web_context_get_default());
    GtkWindow* win = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(win, 1280, 800);
    view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    shell::LockDownView(view, nullptr);
    // A page that fails to boot says why on the benchmark's output.
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view),
                                                                TRUE);
    gtk_window_set_child(win, GTK_WIDGET(view));
    gtk_window_present(win);
    webkit_web_view_load_uri(view, "voxharbor://app/?mock&connected=1&users=12&quiet&stats");
    ok = PumpUntil(
        [&] {
          return RunJS(view, "return !!document.querySelector('[role=tree] [role=treeitem]');") ==
                 "true";
        },
        // Boot can wait 25 s for the desktop's accessibility bus to time out.
        120s);
    if (!ok) {
      std::printf("the page did not show the tree: %s\n",
                  RunJS(view, "return location.href + ' ' + document.body.innerText.slice(0, 300);")
                      .c_str());
      return;
    }
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(win));
    g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer w) {
                       ++static_cast<Window*>(w)->frames;
                     }),
                     this);
    // The two talkers: each mark change replaces the talking set, as the
    // core's "talking" event does.
    RunJS(view, R"JS(
      const mock = window.__vhMock;
      const users = mock.state().users.filter((u) => u.sid !== mock.state().self.session);
      const a = users[1].sid, b = users[2].sid;
      const sets = [[a], [a, b], [b], []];
      let i = 0;
      window.__talk = (on) => {
        clearInterval(window.__talkTimer);
        mock.emit('talking', { sessions: [], whisper: [], selfWhisper: false });
        if (on) window.__talkTimer = setInterval(() => mock.emit('talking', { sessions: sets[i++ % 4], whisper: [], selfWhisper: false }), 377);
      };
      return 0;)JS");
    // The page settles after boot (fonts, the chat's history, the first
    // statistics) before anything is measured.
    PumpFor(8s);
  }
};

struct Phase {
  double cpuPct;  // UI and web processes
  double uiPct;   // the UI process alone
  double fps;
};

Phase measure(Window& w, bool talking, std::chrono::seconds length) {
  RunJS(w.view, std::string("window.__talk(") + (talking ? "true" : "false") + "); return 0;");
  PumpFor(500ms);
  const Ticks t0 = windowTicks();
  const int f0 = w.frames;
  const auto c0 = std::chrono::steady_clock::now();
  PumpFor(length);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
  const Ticks t1 = windowTicks();
  const double pct = 100.0 / double(sysconf(_SC_CLK_TCK)) / secs;
  return {pct * double(t1.ui - t0.ui + t1.web - t0.web), pct * double(t1.ui - t0.ui),
          double(w.frames - f0) / secs};
}

void TalkingMarksCPU(benchmark::State& state) {
  Window& w = Window::Get();
  if (!w.ok) {
    state.SkipWithError("no display or page");
    return;
  }
  double silentCPU = 0, talkCPU = 0, silentFPS = 0, talkFPS = 0;
  int rounds = 0;
  for (auto _ : state) {
    const Phase s = measure(w, false, 10s);
    const Phase t = measure(w, true, 10s);
    std::printf("round %d: silent %.2f %% (UI %.2f) %.2f fps, talking %.2f %% (UI %.2f) %.2f fps\n",
                rounds + 1, s.cpuPct, s.uiPct, s.fps, t.cpuPct, t.uiPct, t.fps);
    std::fflush(stdout);
    silentCPU += s.cpuPct;
    talkCPU += t.cpuPct;
    silentFPS += s.fps;
    talkFPS += t.fps;
    ++rounds;
  }
  RunJS(w.view, "window.__talk(false); return 0;");
  state.counters["silent_cpu_pct"] = silentCPU / rounds;
  state.counters["talking_cpu_pct"] = talkCPU / rounds;
  state.counters["silent_fps"] = silentFPS / rounds;
  state.counters["talking_fps"] = talkFPS / rounds;
  // Each talking change should cost the one frame that shows it.
  std::printf("frames per talking change: %.2f (2.65 changes a second)\n",
              (talkFPS - silentFPS) / rounds / 2.65);
  bench::Goal(state, "talking_over_silent_cpu", talkCPU / silentCPU, bench::AtMost(1.5), "x");
}
BENCHMARK(TalkingMarksCPU)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
