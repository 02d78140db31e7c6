#include "client/shell/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit/webkit.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "base/sync.h"
#include "client/core/client.h"
#include "client/screen/default.h"
#include "client/shell/app_service.h"
#include "client/shell/asset_server.h"
#include "client/shell/file_scheme.h"
#include "client/shell/bridge.h"
#include "client/shell/event_pump.h"
#include "client/shell/framework_log.h"
#include "client/shell/instance.h"
#include "client/shell/notifier.h"
#include "client/shell/process_log.h"
#include "client/shell/shell.h"
#include "client/shell/tray.h"
#include "client/shell/tray_probe.h"
#include "client/shell/ui_thread.h"
#include "client/shell/web_window.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace voxharbor::shell {

namespace {

constexpr const char* kVersion = "0.2.0";
constexpr const char* kCommit = "079e0aa";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// logWebviewEnv: one debug record of the web view's environment.
void logWebviewEnv(const base::Logger& log) {
  if (!log.Enabled(base::Level::kDebug)) return;
  std::vector<base::Attr> attrs;
  attrs.emplace_back("gtk", std::to_string(gtk_get_major_version()) + "." +
                                std::to_string(gtk_get_minor_version()) + "." +
                                std::to_string(gtk_get_micro_version()));
  attrs.emplace_back("webkit", std::to_string(webkit_get_major_version()) + "." +
                                   std::to_string(webkit_get_minor_version()) + "." +
                                   std::to_string(webkit_get_micro_version()));
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE",
                           "GDK_BACKEND", "XDG_SESSION_TYPE"}) {
    attrs.emplace_back(name, env(name));
  }
  attrs.emplace_back("gpuPolicy", "always");
  log.Log(base::Level::kDebug, "webview", std::move(attrs));
}

std::string trayIconPNG() {
  RegisterShellResources();
  GBytes* b = g_resources_lookup_data("/voxharbor/shell/tray-icon.png",
                                      G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!b) return "";
  gsize n = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(b, &n));
  std::string out(data, n);
  g_bytes_unref(b);
  return out;
}

struct Running {
  std::shared_ptr<Shell> shell;
  // Closed once the window has painted its first frame, starts hidden, or
  // the program quits first (quitting is set before): see the core's
  // screen factory.
  std::shared_ptr<base::Signal> windowUp = std::make_shared<base::Signal>();
  std::atomic<bool> quitting{false};
  int activations = 0;
};

}  // namespace

int RunApp(const char* argv0) {
  ::signal(SIGPIPE, SIG_IGN);
  MarkUIThread();

  // 2-4: logging, the shell and the service.
  base::Logger log = NewLogger();
  std::shared_ptr<Shell> shell = Shell::New(log);
  auto service = std::make_shared<AppService>(shell);

  // 5-8: folder value, framework logger, assets, single instance.
  std::string configDir = env("VOXHARBOR_CONFIG_DIR");
  base::Logger fwLog(std::make_shared<FrameworkLogFilter>(log.handler()));
  InstallFrameworkLog(fwLog);
  const bool bus = SessionBusAvailable();
  if (!bus) log.Warn("no D-Bus session bus: single-instance lock disabled");
  if (!env("VOXHARBOR_REMOTE_DEBUG_PORT").empty()) {
    log.Warn("VOXHARBOR_REMOTE_DEBUG_PORT is ignored in release builds");
  }
  (void)env("VOXHARBOR_VISUAL_HOSTING");  // read at start; no effect here
  shell->SetTrayCheck(TrayHostAvailable);

  // 9: the application; a second launch hands over here and ends.
  GApplicationFlags flags = bus ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  // The program name becomes the window's X11 class (on Wayland the
  // application id names the window): both must match the desktop entry.
  g_set_prgname(std::string(kAppID).c_str());
  GtkApplication* app = gtk_application_new(InstanceID(configDir).c_str(), flags);
  g_set_application_name("voxharbor");
  auto* running = new Running{shell};  // lives until exit
  std::shared_ptr<base::Signal> windowUp = running->windowUp;
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* r = static_cast<Running*>(data);
                     // The first activation is our own start; later ones are
                     // launches that handed over to us.
                     if (r->activations++ > 0) r->shell->ShowWindow();
                   }),
                   running);
  g_signal_connect(app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* r = static_cast<Running*>(data);
                     r->quitting = true;
                     r->windowUp->Close();  // a probe still waiting ends at once
                     r->shell->Shutdown();
                   }),
                   running);
  GError* err = nullptr;
  bool registered = false;
  {
#if defined(__SANITIZE_ADDRESS__)
    // Registering starts GTK, which opens the display and prepares GL. On
    // X11, Mesa's EGL loads its GL driver, unloads it again with a block the
    // driver allocated, and loads it anew; the leak check at exit then
    // reports that block from a library no longer loaded, which no
    // suppression can name. Nothing of the program's own runs in here.
    __lsan::ScopedDisabler gtkStartIsNotOurs;
#endif
    registered = g_application_register(G_APPLICATION(app), nullptr, &err);
  }
  if (!registered) {
    base::Error e = base::NewError(err->message);
    g_error_free(err);
    Fatal("voxharbor: run", e);
  }
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    g_application_activate(G_APPLICATION(app));
    FlushLogs();
    return 0;
  }
  auto pump = std::make_shared<EventPump>(log);
  shell->SetPump(pump);
  shell->SetApp(app);
  auto* assets = new AssetServer(log, UIResourcePrefix());  // lives until exit
  assets->Register(webkit_web_context_get_default());
  auto* bridge = new Bridge(service, fwLog);  // lives until exit

  // 10-11: the core.
  logWebviewEnv(log);
  core::Options opts;
  opts.ConfigDir = configDir;
  opts.Emitter = std::shared_ptr<core::Emitter>(shell, shell.get());
  opts.VideoOrigins = {std::string(kOrigin)};
  // The screen back end is what the user does not see at start: probing
  // GStreamer's registry (and the portal on Wayland) waits until the
  // window is up, so that it does not slow the window's first frame down;
  // "screenSupported" follows in the state once the probe has ended.
  opts.NewScreen = [running, log]() -> screen::BackendPtr {
    running->windowUp->Wait();
    if (running->quitting) return nullptr;  // none: not supported
    log.Debug("screen: probing the capture back end");
    return screen::Default();
  };
  opts.Version = kVersion;
  opts.Commit = kCommit;
  opts.Logger = log;
  base::Result<std::unique_ptr<core::Client>> client = core::Client::New(std::move(opts));
  if (!client.ok()) Fatal("voxharbor: init core", client.error());
  core::Client* core = client->release();  // ends with the process
  shell->SetCore(core);
  auto* files = new FileScheme(core->FileHandler(), log);  // lives until exit
  assets->SetFileHandler(files->Handler());

  // 12-15: the window, its close hook and the tray.
  core::Settings settings = core->GetSettings();
  bool startHidden = false;
  if (settings.UI.StartMinimized) {
    startHidden = shell->TrayAvailable();
    if (!startHidden) log.Info("no system tray: starting with the window shown");
  }
  WebWindowOptions wopts;
  wopts.startHidden = startHidden;
  wopts.lightTheme = settings.UI.Theme == "light";
  wopts.onFirstFrame = [windowUp] { windowUp->Close(); };
  WebWindow* window = WebWindow::Create(app, wopts, log, [&](WebKitWebView* view) {
    bridge->Attach(webkit_web_view_get_user_content_manager(view));
  });
  shell->SetWindow(window->window());
  pump->Attach(window->view());
  if (bus) {
    if (auto notifier = Notifier::Connect(log)) shell->SetNotifier(notifier);
    if (GDBusConnection* conn = g_application_get_dbus_connection(G_APPLICATION(app))) {
      TrayActions actions;
      actions.show = [shell] { shell->ShowWindow(); };
      // The own-state operations wait for the server's reply: off the UI
      // thread, on the bridge's call tasks.
      actions.setMuted = [shell, bridge](bool on) {
        bridge->runner().Submit([shell, on] {
          if (core::Client* c = shell->Core()) {
            if (base::Error err = c->SetMuted(on)) shell->Log().Debug("tray: mute", {{"err", err}});
          }
        });
      };
      actions.setDeaf = [shell, bridge](bool on) {
        bridge->runner().Submit([shell, on] {
          if (core::Client* c = shell->Core()) {
            if (base::Error err = c->SetDeaf(on)) shell->Log().Debug("tray: deafen", {{"err", err}});
          }
        });
      };
      // Disconnecting waits for the link to close (up to a second).
      actions.disconnect = [shell, bridge] {
        bridge->runner().Submit([shell] {
          if (core::Client* c = shell->Core()) c->Disconnect();
        });
      };
      actions.quit = [shell] { shell->Quit(); };
      if (auto tray = Tray::Start(conn, trayIconPNG(), std::move(actions), log)) shell->SetTray(tray);
    }
  }

  // Interrupt and termination quit like the tray's "Quit".
  for (int sig : {SIGINT, SIGTERM}) {
    g_unix_signal_add(sig, +[](gpointer data) -> gboolean {
      static_cast<Shell*>(data)->Quit();
      return G_SOURCE_CONTINUE;
    }, shell.get());
  }

  // A window that starts hidden paints no frame: the probe goes on once
  // the start is done.
  if (startHidden) windowUp->Close();

  // 16-17: run until quit.
  char* args[] = {const_cast<char*>(argv0), nullptr};
  int status = g_application_run(G_APPLICATION(app), 1, args);
  if (status != 0) Fatal("voxharbor: run", base::NewError("exit status " + std::to_string(status)));
  FlushLogs();
  return 0;
}

}  // namespace voxharbor::shell
