// Shell: the desktop side of the client. It is the core's Emitter (every
// event goes to the page; "state" also feeds the tray and "notify" the
// desktop notifications), owns the main window's showing and hiding, the
// tray and the notifications, and stops the core when the application
// quits.
//
//   auto shell = Shell::New(log);          // starts the shell's UI task
//   shell->SetPump(pump); shell->SetApp(app);   // start-up, in this order
//   shell->SetCore(client); shell->SetWindow(window);
//   core->Emit(...) -> shell->EmitJSON("state", snapshotText);
//
// The UI task makes no GTK calls: it sends notifications over D-Bus and
// updates the tray's exported state; the window's visibility and focus are
// mirrored in atomics by the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/json.h"
#include "base/log.h"
#include "base/sync.h"
#include "base/task_group.h"
#include "client/core/client.h"
#include "client/core/notification.h"
#include "client/shell/tray_view.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace voxharbor::shell {

class EventPump;
class Notifier;
class Tray;

class Shell final : public core::Emitter, public std::enable_shared_from_this<Shell> {
 public:
  static constexpr size_t kNoteQueue = 16;

  // New makes the shell and starts its UI task.
  static std::shared_ptr<Shell> New(base::Logger log);
  ~Shell() override;

  // ---- set by start-up, before the application runs ----
  void SetPump(std::shared_ptr<EventPump> pump) { pump_ = std::move(pump); }
  void SetApp(GtkApplication* app) { app_.store(app); }
  void SetCore(core::Client* client) { core_.store(client); }
  void SetWindow(GtkWindow* window);  // main thread
  void SetNotifier(std::shared_ptr<Notifier> n) { notifier_ = std::move(n); }
  void SetTray(std::shared_ptr<Tray> t);
  // SetTrayCheck replaces the tray host probe (tests); none means present.
  void SetTrayCheck(std::function<bool()> check) { trayCheck_ = std::move(check); }

  // Emit, EmitJSON: the core's Emitter; never wait. The page gets the
  // text as it is; a tree is written out first.
  void Emit(const std::string& event, const base::json::Json& payload) override;
  void EmitJSON(const std::string& event, const std::string& json) override;

  // ---- window ----
  // ShowWindow shows, un-minimises and focuses the main window (any thread).
  void ShowWindow();
  // HideWindow hides it (minimises when no tray host); waits on the main
  // thread's work.
  void HideWindow();
  // CloseToTray: the main window's close hook; true when the close is
  // cancelled and the window hidden instead.
  bool CloseToTray();
  bool WindowVisible() const { return visible_.load(); }
  bool WindowFocused() const { return focused_.load(); }
  GtkWindow* Window() const { return window_; }

  // TrayAvailable: the tray host probe, or true without one.
  bool TrayAvailable();

  // ---- quitting ----
  // Quit sets quitting and asks the application to quit (main thread; the
  // caller waits).
  void Quit();
  // Shutdown: the application's shutdown hook: sets quitting, ends the UI
  // task once, then shuts the core down.
  void Shutdown();
  bool Quitting() const { return quitting_.load(); }

  // ---- languages and saving ----
  void SetUILanguage(std::string_view lang);
  std::string PageLanguage() const;
  std::string SaveDirectory() const;
  void RememberSaveDirectory(const std::string& savedPath);

  core::Client* Core() const { return core_.load(); }
  const base::Logger& Log() const { return log_; }

  // DesktopNotify judges one notice for the desktop (UI task; public for
  // tests).
  void DesktopNotify(const core::Notification& n);
  // UpdateTray shows a snapshot's view in the tray (UI task).
  void UpdateTray(const TrayView& v);

  // Counters for tests: notices judged and tray updates made.
  uint64_t NoticesJudged() const { return judged_.load(); }
  uint64_t TrayUpdates() const { return trayUpdates_.load(); }
  // Pause holds the UI task before its next item while true (tests).
  void PauseUITask(bool paused);

 private:
  explicit Shell(base::Logger log);
  void uiLoop();

  base::Logger log_;
  std::shared_ptr<EventPump> pump_;
  std::atomic<GtkApplication*> app_{nullptr};
  std::atomic<core::Client*> core_{nullptr};
  GtkWindow* window_ = nullptr;
  std::shared_ptr<Notifier> notifier_;
  std::shared_ptr<Tray> tray_;
  std::function<bool()> trayCheck_;

  std::atomic<bool> quitting_{false};
  std::atomic<bool> visible_{false};
  std::atomic<bool> focused_{false};
  mutable std::mutex textMu_;  // uiLang_ and lastSaveDir_
  std::string uiLang_;
  std::string lastSaveDir_;

  base::SlotQueue<TrayView> trayState_;
  base::BoundedQueue<core::Notification> notes_{kNoteQueue};
  base::Signal done_;
  std::once_flag stopOnce_;
  base::TaskGroup tasks_;

  // UI task only.
  bool lastMute_ = false, lastDeaf_ = false;
  std::string lastTip_ = "voxharbor";

  std::atomic<uint64_t> judged_{0}, trayUpdates_{0};
  std::mutex pauseMu_;
  std::condition_variable pauseCv_;
  bool paused_ = false;
};

}  // namespace voxharbor::shell
