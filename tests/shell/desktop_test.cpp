// The shell on a real session bus: the tray against a StatusNotifier
// watcher stand-in, the tray host probe, desktop notifications against
// the notification daemon stand-in, the close hook, and two launches of
// the program for one configuration folder.
#include <cstdlib>
#include <signal.h>

#include <fstream>

#include "client/core/client.h"
#include "client/shell/asset_server.h"
#include "client/shell/instance.h"
#include "client/shell/notifier.h"
#include "client/shell/shell.h"
#include "client/shell/tray.h"
#include "client/shell/tray_probe.h"
#include "client/shell/ui_thread.h"
#include "tests/shell/gui_fixture.h"

namespace voxharbor::shell {
namespace {

using namespace std::chrono_literals;
using testing::PumpFor;
using testing::PumpUntil;

constexpr const char* kMockIface = "org.freedesktop.DBus.Mock";
// kExitWait bounds a clean exit after a signal. It only ends the wait on a
// program that hung: under the sanitizers a loaded machine can take many
// seconds to tear down a web view and check the heap for leaks.
constexpr auto kExitWait = 60s;

GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// callSync calls a method while the main context keeps running, so that
// objects exported on it (the tray) can answer.
GVariant* callSync(GDBusConnection* c, const char* name, const char* path, const char* iface,
                   const char* method, GVariant* params) {
  struct Out {
    bool done = false;
    GVariant* v = nullptr;
  } out;
  g_dbus_connection_call(c, name, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE,
                         5000, nullptr,
                         [](GObject* src, GAsyncResult* res, gpointer data) {
                           auto* o = static_cast<Out*>(data);
                           o->v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
                           o->done = true;
                         },
                         &out);
  PumpUntil([&] { return out.done; }, 10s);
  return out.v;
}

std::string printed(GVariant* v) {
  if (!v) return "<none>";
  char* s = g_variant_print(v, FALSE);
  std::string out = s;
  g_free(s);
  g_variant_unref(v);
  return out;
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& env = testing::GuiEnvironment::Get();
    if (!env.ok()) GTEST_FAIL() << env.why();
    MarkUIThread();
    bus_ = &env.bus();
    client_ = connect(bus_->Address());
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    if (client_) g_object_unref(client_);
  }

  // startWatcher runs the StatusNotifier watcher stand-in.
  std::unique_ptr<fixtures::DBusMock> startWatcher(bool hostRegistered) {
    auto w = std::make_unique<fixtures::DBusMock>(
        *bus_, std::vector<std::string>{"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                        "org.kde.StatusNotifierWatcher"},
        "org.kde.StatusNotifierWatcher");
    EXPECT_TRUE(w->Start()) << w->Log();
    printed(callSync(client_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kMockIface,
                     "AddMethod", g_variant_new("(sssss)", "", "RegisterStatusNotifierItem", "s", "", "")));
    printed(callSync(client_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kMockIface,
                     "AddProperty",
                     g_variant_new("(ssv)", "", "IsStatusNotifierHostRegistered",
                                   g_variant_new_boolean(hostRegistered))));
    return w;
  }
  std::string watcherCalls() {
    return printed(callSync(client_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                            kMockIface, "GetMethodCalls", g_variant_new("(s)", "RegisterStatusNotifierItem")));
  }

  fixtures::SessionBus* bus_ = nullptr;
  GDBusConnection* client_ = nullptr;
};

TEST_F(DesktopTest, TrayRegistersShowsItsMenuAndTakesClicks) {
  auto watcher = startWatcher(true);
  GDBusConnection* conn = connect(bus_->Address());
  std::vector<std::string> clicks;
  TrayActions a;
  a.show = [&] { clicks.push_back("show"); };
  a.setMuted = [&](bool on) { clicks.push_back(std::string("mute ") + (on ? "on" : "off")); };
  a.setDeaf = [&](bool on) { clicks.push_back(std::string("deaf ") + (on ? "on" : "off")); };
  a.disconnect = [&] { clicks.push_back("disconnect"); };
  a.quit = [&] { clicks.push_back("quit"); };
  RegisterShellResources();
  GError* lookupErr = nullptr;
  GBytes* icon = g_resources_lookup_data("/voxharbor/shell/tray-icon.png", G_RESOURCE_LOOKUP_FLAGS_NONE,
                                         &lookupErr);
  ASSERT_NE(icon, nullptr) << (lookupErr ? lookupErr->message : "");
  std::string png;
  if (icon) {
    gsize n = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(icon, &n));
    png.assign(data, n);
    g_bytes_unref(icon);
  }
  ASSERT_GT(png.size(), 1000u);
  auto tray = Tray::Start(conn, png, a, base::Logger());
  ASSERT_TRUE(tray);
  const std::string name = tray->BusName();
  ASSERT_TRUE(PumpUntil([&] { return watcherCalls().find(name) != std::string::npos; }))
      << watcherCalls();

  std::string layout = printed(callSync(client_, name.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                                        "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0))));
  size_t show = layout.find("'Show voxharbor'"), mute = layout.find("'Mute microphone'"),
         deaf = layout.find("'Deafen'"), disc = layout.find("'Disconnect'"), quit = layout.find("'Quit'");
  ASSERT_NE(quit, std::string::npos) << layout;
  EXPECT_TRUE(show < mute && mute < deaf && deaf < disc && disc < quit) << layout;
  EXPECT_NE(layout.find("'separator'"), std::string::npos);
  EXPECT_NE(layout.find("'toggle-type': <'checkmark'>"), std::string::npos) << layout;

  std::string pix = printed(callSync(client_, name.c_str(), "/StatusNotifierItem",
                                     "org.freedesktop.DBus.Properties", "Get",
                                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap")));
  EXPECT_NE(pix.find("(64, 64,"), std::string::npos) << pix.substr(0, 300);
  EXPECT_EQ(pix.find("(1024,"), std::string::npos);
  EXPECT_LT(pix.size(), 300000u);  // printed: about 35 KB of pixels, not 4 MiB
  std::string tip = printed(callSync(client_, name.c_str(), "/StatusNotifierItem",
                                     "org.freedesktop.DBus.Properties", "Get",
                                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip")));
  EXPECT_NE(tip.find("'voxharbor'"), std::string::npos) << tip;

  for (int id : {kTrayMute, kTrayDeafen, kTrayShow, kTrayDisconnect, kTrayQuit}) {
    printed(callSync(client_, name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)));
  }
  printed(callSync(client_, name.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                   "Activate", g_variant_new("(ii)", 0, 0)));
  EXPECT_EQ(clicks, (std::vector<std::string>{"mute on", "deaf on", "show", "disconnect", "quit", "show"}));

  tray->SetChecks(true, false);
  tray->SetTooltip("voxharbor \xE2\x80\x93 Lobby");
  layout = printed(callSync(client_, name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0))));
  size_t muteAt = layout.find("'Mute microphone'");
  size_t deafAt = layout.find("'Deafen'");
  EXPECT_NE(layout.substr(muteAt, deafAt - muteAt).find("'toggle-state': <1>"), std::string::npos) << layout;
  EXPECT_NE(layout.substr(deafAt).find("'toggle-state': <0>"), std::string::npos) << layout;

  // A watcher that comes back gets the item again.
  watcher->Stop();
  auto again = startWatcher(true);
  ASSERT_TRUE(PumpUntil([&] { return watcherCalls().find(name) != std::string::npos; }))
      << watcherCalls();
  tray.reset();
  g_object_unref(conn);
}

TEST_F(DesktopTest, TrayHostProbe) {
  EXPECT_FALSE(TrayHostAvailable());  // no watcher
  {
    auto w = startWatcher(true);
    EXPECT_TRUE(TrayHostAvailable());
  }
  {
    auto w = startWatcher(false);
    EXPECT_FALSE(TrayHostAvailable());
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WithTimeout(kTrayProbeLimit, [](GCancellable*) {
    std::this_thread::sleep_for(600ms);
    return true;
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 590ms);
}

TEST_F(DesktopTest, CloseHidesToTheTrayOnlyWithAHost) {
  fixtures::Env none;
  auto shell = Shell::New(base::Logger());
  shell->SetTrayCheck(TrayHostAvailable);
  GtkWindow* win = GTK_WINDOW(gtk_window_new());
  shell->SetWindow(win);
  gtk_window_present(win);
  ASSERT_TRUE(PumpUntil([&] { return shell->WindowVisible(); }));
  EXPECT_FALSE(shell->CloseToTray());  // no watcher: the close goes on
  {
    auto w = startWatcher(true);
    EXPECT_TRUE(shell->CloseToTray());
    PumpFor(50ms);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(win)));
    shell->ShowWindow();
    ASSERT_TRUE(PumpUntil([&] { return shell->WindowVisible(); }));
    shell->Shutdown();  // quitting: the close goes on although there is a tray
    EXPECT_FALSE(shell->CloseToTray());
  }
  gtk_window_destroy(win);
}

TEST_F(DesktopTest, NotificationsReplaceTheLastOfTheirCode) {
  fixtures::DBusMock daemon(*bus_, {"--template", "notification_daemon"}, "org.freedesktop.Notifications");
  ASSERT_TRUE(daemon.Start()) << daemon.Log();
  auto n = Notifier::Connect(base::Logger());
  ASSERT_TRUE(n);
  testing::ScratchDirForCore dir;
  core::Options o;
  o.ConfigDir = dir.path;
  auto client = core::Client::New(std::move(o));
  ASSERT_TRUE(client.ok());
  auto shell = Shell::New(base::Logger());
  shell->SetCore(client->get());
  shell->SetNotifier(n);
  core::Notification dm;
  dm.Code = "dm";
  dm.Params = {{"nick", "<Ann>"}, {"preview", "<b>&"}};
  shell->DesktopNotify(dm);
  dm.Params["preview"] = "second";
  shell->DesktopNotify(dm);
  core::Notification other;
  other.Code = "notice";
  other.Title = "not for the desktop";
  shell->DesktopNotify(other);
  std::string calls = printed(callSync(client_, "org.freedesktop.Notifications",
                                       "/org/freedesktop/Notifications", kMockIface,
                                       "GetMethodCalls", g_variant_new("(s)", "Notify")));
  // The title as it is, the body escaped; the second replaces the first.
  EXPECT_NE(calls.find("<uint32 0>, <''>, <'Message from <Ann>'>, <'&lt;b&gt;&amp;'>"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("<uint32 1>, <''>, <'Message from <Ann>'>, <'second'>"), std::string::npos)
      << calls;
  EXPECT_EQ(calls.find("not for the desktop"), std::string::npos);
  shell->Shutdown();
}

// ---- two launches ----

class TwoLaunchTest : public DesktopTest {
 protected:
  fixtures::Env appEnv(const std::string& folder, bool withBus) {
    fixtures::Env e;
    e["VOXHARBOR_CONFIG_DIR"] = folder;
    // As in the window tests and the installed program's test: the web
    // view's threads are still being torn down when the launched program
    // exits, and LeakSanitizer's tracer has crashed on them ("Tracer caught
    // signal 11") after a clean run; the leak check runs in the unit tests.
    const char* asan = std::getenv("ASAN_OPTIONS");
    e["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
    if (!withBus) {
      e["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
      e["XDG_RUNTIME_DIR"] = std::nullopt;
    }
    return e;
  }
  int visibleWindows() {
    auto r = fixtures::RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^voxharbor$"}, {}, 5000);
    int n = 0;
    if (r.ok()) {
      for (char c : r->output) n += c == '\n';
    }
    return n;
  }
};

TEST_F(TwoLaunchTest, SecondLaunchBringsTheHiddenFirstToTheFront) {
  auto watcher = startWatcher(true);
  testing::ScratchDirForCore dir;
  std::ofstream(dir.path + "/settings.json") << R"({"ui":{"startMinimized":true}})";
  fixtures::Process first;
  ASSERT_TRUE(first.Spawn({VOXHARBOR_BIN}, appEnv(dir.path, true)));
  ASSERT_TRUE(fixtures::WaitFor([&] { return fixtures::NameHasOwner(bus_->Address(), InstanceID(dir.path)); }, 20s))
      << first.Log();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(visibleWindows(), 0) << "started hidden";

  fixtures::Process second;
  ASSERT_TRUE(second.Spawn({VOXHARBOR_BIN}, appEnv(dir.path, true)));
  // It hands over and ends (about 1 s here; the deadline only bounds a hang).
  EXPECT_EQ(second.Wait(kExitWait), std::optional<int>(0)) << second.Log();
  EXPECT_TRUE(fixtures::WaitFor([&] { return visibleWindows() == 1; }, 10s)) << first.Log();
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(kExitWait), std::optional<int>(0)) << first.Log();
}

// What the user does not see yet waits for the window: the screen back
// end is probed once the window has painted its first frame, and at once
// when the window starts hidden in the tray (no frame comes then). Either
// way the probe starts after the quit signals are handled, so the tests
// end the program with SIGTERM as soon as it is logged.
constexpr const char* kScreenProbe = "screen: probing the capture back end";

// probedLog starts the program with debug records on and returns its log
// once the probe is logged (empty when it never is).
std::string probedLog(fixtures::Process& app, fixtures::Env env) {
  env["VOXHARBOR_DEBUG"] = "1";
  if (!app.Spawn({VOXHARBOR_BIN}, env)) return "";
  if (!fixtures::WaitFor([&] { return app.Log().find(kScreenProbe) != std::string::npos; }, 30s)) return "";
  return app.Log();
}

// expectProbeAfterFirstFrame: the window painted before the probe began.
void expectProbeAfterFirstFrame(const std::string& log) {
  const size_t frame = log.find("msg=\"first frame\"");
  ASSERT_NE(frame, std::string::npos) << log;
  EXPECT_LT(frame, log.find(kScreenProbe)) << log;
}

TEST_F(TwoLaunchTest, ScreenProbeFollowsTheFirstFrame) {
  testing::ScratchDirForCore dir;
  fixtures::Process app;
  const std::string log = probedLog(app, appEnv(dir.path, true));
  ASSERT_NE(log, "") << app.Log();
  expectProbeAfterFirstFrame(log);
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(kExitWait), std::optional<int>(0)) << app.Log();
}

TEST_F(TwoLaunchTest, HiddenStartProbesTheScreenAtOnce) {
  auto watcher = startWatcher(true);
  testing::ScratchDirForCore dir;
  std::ofstream(dir.path + "/settings.json") << R"({"ui":{"startMinimized":true}})";
  fixtures::Process app;
  const std::string log = probedLog(app, appEnv(dir.path, true));
  ASSERT_NE(log, "") << app.Log();
  if (log.find("no system tray: starting with the window shown") != std::string::npos) {
    // The tray host probe has 500 ms; on a loaded machine the stand-in can
    // answer later, and then the window rightly starts shown. The probe
    // still follows its first frame.
    expectProbeAfterFirstFrame(log);
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(kExitWait), std::optional<int>(0)) << app.Log();
    GTEST_SKIP() << "the tray host did not answer within 500 ms: the window started shown";
  }
  EXPECT_EQ(log.find("msg=\"first frame\""), std::string::npos) << "started hidden\n" << log;
  EXPECT_EQ(visibleWindows(), 0);
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(kExitWait), std::optional<int>(0)) << app.Log();
}

TEST_F(TwoLaunchTest, WithoutABusBothRun) {
  testing::ScratchDirForCore dir;
  fixtures::Process a, b;
  ASSERT_TRUE(a.Spawn({VOXHARBOR_BIN}, appEnv(dir.path, false)));
  ASSERT_TRUE(b.Spawn({VOXHARBOR_BIN}, appEnv(dir.path, false)));
  EXPECT_TRUE(fixtures::WaitFor([&] { return visibleWindows() == 2; }, 20s)) << a.Log() << b.Log();
  EXPECT_TRUE(a.Running());
  EXPECT_TRUE(b.Running());
  EXPECT_NE(a.Log().find("no D-Bus session bus: single-instance lock disabled"), std::string::npos)
      << a.Log();
  a.Signal(SIGTERM);
  b.Signal(SIGINT);
  EXPECT_EQ(a.Wait(kExitWait), std::optional<int>(0)) << a.Log();
  EXPECT_EQ(b.Wait(kExitWait), std::optional<int>(0)) << b.Log();
}

}  // namespace
}  // namespace voxharbor::shell
