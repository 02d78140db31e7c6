/*
 * Hands the core's events to the page and, through two queues, to one background task that updates
 * the tray and sends notifications, so the emitting thread does not wait for either. Window calls
 * go to the GTK main thread; what they change comes back in visible_ and focused_, which the task
 * reads. The pointers set at start-up, apart from app_ and core_, have no lock, so they must be in
 * place before events flow; pump_ goes before app_, since app_ opens the gate in Emit. Shutdown
 * closes done_, which ends the task.
 */
#include "client/shell/shell.h"

#include <gtk/gtk.h>

#include "base/text.h"
#include "client/core/config/records_json.h"
#include "client/shell/desktop_text.h"
#include "client/shell/downloads_dir.h"
#include "client/shell/event_pump.h"
#include "client/shell/notifier.h"
#include "client/shell/paths.h"
#include "client/shell/tray.h"
#include "client/shell/ui_thread.h"

namespace voxharbor::shell {

std::shared_ptr<Shell> Shell::New(base::Logger log) {
  std::shared_ptr<Shell> s(new Shell(std::move(log)));
  // The task holds a shared_ptr, so the shell lives until uiLoop returns; dropping the caller's
  // pointer does not stop it.
  s->tasks_.Go([s] { s->uiLoop(); });
  return s;
}

Shell::Shell(base::Logger log) : log_(std::move(log)) {}

Shell::~Shell() {
  std::call_once(stopOnce_, [this] { done_.Close(); });
}

void Shell::SetTray(std::shared_ptr<Tray> t) { tray_ = std::move(t); }

void Shell::SetWindow(GtkWindow* window) {
  window_ = window;
  if (!window) return;
  auto mirror = +[](GObject* obj, GParamSpec*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    GtkWindow* w = GTK_WINDOW(obj);
    self->visible_.store(gtk_widget_get_visible(GTK_WIDGET(w)));
    self->focused_.store(gtk_window_is_active(w));
  };
  g_signal_connect(window, "notify::visible", G_CALLBACK(mirror), this);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(mirror), this);
  // notify reports later changes only, so the present state is read once by hand. The handlers
  // keep the bare this: the shell must outlive the window's signals.
  mirror(G_OBJECT(window), nullptr, this);
  g_signal_connect(window, "close-request",
                   G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                     return static_cast<Shell*>(data)->CloseToTray();
                   }),
                   this);
}

void Shell::Emit(const std::string& event, const base::json::Json& payload) {
  if (!app_.load() || !pump_) return;  // no application yet: dropped entirely
  EmitJSON(event, base::json::Dump(payload));
}

void Shell::EmitJSON(const std::string& event, const std::string& json) {
  if (!app_.load() || !pump_) return;  // no application yet: dropped entirely
  if (event == "state") {
    trayState_.Put(TrayViewOfText(json));
  } else if (event == "notify") {
    core::Notification n;
    // A notice that cannot be parsed, or finds notes_ full at 16, is lost to the desktop only; the
    // page still gets its text below.
    if (!base::json::Unmarshal(json, n)) notes_.TryPush(std::move(n));
  }
  pump_->Send(event, json);
}

void Shell::PauseUITask(bool paused) {
  {
    std::lock_guard lock(pauseMu_);
    paused_ = paused;
  }
  pauseCv_.notify_all();
}

void Shell::uiLoop() {
  for (;;) {
    int which = base::Select({&notes_, &trayState_, &done_});
    {
      // Held here, after the wake-up and before taking the item, so that a
      // paused task never consumes anything.
      std::unique_lock lock(pauseMu_);
      pauseCv_.wait(lock, [&] { return !paused_ || done_.IsClosed(); });
    }
    // Checked after the pause and whatever woke the loop, so items still queued at shutdown are
    // left alone.
    if (done_.IsClosed()) return;
    if (which == 0) {
      if (auto n = notes_.TryPop()) DesktopNotify(*n);
    } else if (which == 1) {
      if (auto v = trayState_.TryTake()) UpdateTray(*v);
    }
  }
}

void Shell::DesktopNotify(const core::Notification& n) {
  judged_.fetch_add(1);
  core::Client* client = core_.load();
  if (!client || !IsDesktopCode(n.Code)) return;
  core::Settings s = client->GetSettings();
  if (!s.Notifications.Desktop) return;
  // A visible window without focus still gets the notification; only one that is both visible and
  // focused counts as in use.
  if (s.Notifications.DesktopOnlyIdle && window_ && visible_.load() && focused_.load()) return;
  std::string lang = NotifyLanguage(s.UI.Language, PageLanguage());
  auto [title, body] = DesktopText(lang, n);
  if (!notifier_) return;
  if (base::Error err = notifier_->Send("voxharbor-" + n.Code, title, HtmlEscape(body))) {
    log_.Debug("desktop notification failed", {{"err", err}});
  }
}

void Shell::UpdateTray(const TrayView& v) {
  trayUpdates_.fetch_add(1);
  // A view without self leaves the tray as it was, tooltip included.
  if (!tray_ || !v.hasSelf) return;
  if (v.muted != lastMute_ || v.deaf != lastDeaf_) {
    lastMute_ = v.muted;
    lastDeaf_ = v.deaf;
    // Deaf implies muted: muted false and deaf true set both checks.
    tray_->SetChecks(v.muted || v.deaf, v.deaf);
  }
  if (v.tooltip != lastTip_) {
    lastTip_ = v.tooltip;
    tray_->SetTooltip(v.tooltip);
  }
}

void Shell::ShowWindow() {
  PostToUI([self = shared_from_this()] {
    if (!self->window_) return;
    gtk_widget_set_visible(GTK_WIDGET(self->window_), TRUE);
    gtk_window_unminimize(self->window_);
    gtk_window_present(self->window_);
  });
}

bool Shell::TrayAvailable() { return trayCheck_ ? trayCheck_() : true; }

void Shell::HideWindow() {
  if (!window_) return;
  if (!TrayAvailable()) {
    RunOnUI([this] { gtk_window_minimize(window_); });
    return;
  }
  // Set before the main thread acts, so that the UI task takes the window as hidden at once.
  visible_.store(false);
  RunOnUI([this] { gtk_widget_set_visible(GTK_WIDGET(window_), FALSE); });
}

bool Shell::CloseToTray() {
  if (quitting_.load() || !window_) return false;
  core::Client* client = core_.load();
  if (client && !client->GetSettings().UI.MinimizeToTray) return false;
  if (!TrayAvailable()) return false;
  visible_.store(false);
  RunOnUI([this] { gtk_widget_set_visible(GTK_WIDGET(window_), FALSE); });
  return true;
}

void Shell::Quit() {
  // Set first, so that a close request from now on closes the window instead of hiding it.
  quitting_.store(true);
  RunOnUI([this] {
    if (GtkApplication* app = app_.load()) g_application_quit(G_APPLICATION(app));
  });
}

void Shell::Shutdown() {
  quitting_.store(true);
  std::call_once(stopOnce_, [this] { done_.Close(); });
  pauseCv_.notify_all();
  if (core::Client* client = core_.load()) client->Shutdown();
}

void Shell::SetUILanguage(std::string_view lang) {
  std::string v(base::TrimSpace(lang));
  if (!v.empty()) v = UILanguage(v);
  std::lock_guard lock(textMu_);
  uiLang_ = v;
}

std::string Shell::PageLanguage() const {
  std::lock_guard lock(textMu_);
  return uiLang_;
}

std::string Shell::SaveDirectory() const {
  std::string last;
  {
    std::lock_guard lock(textMu_);
    last = lastSaveDir_;
  }
  // The disk is asked on a copy, with textMu_ already released; a folder deleted since the last
  // save falls back to DownloadsDir.
  if (!last.empty() && IsDir(last)) return last;
  return DownloadsDir();
}

void Shell::RememberSaveDirectory(const std::string& savedPath) {
  std::lock_guard lock(textMu_);
  lastSaveDir_ = DirName(savedPath);
}

}  // namespace voxharbor::shell
