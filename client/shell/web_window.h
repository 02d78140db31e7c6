// WebWindow: the main window with the locked-down web view that shows the
// page at voxharbor://app/.
//
//   WebWindowOptions o;  o.startHidden = false;  o.lightTheme = false;
//   auto* w = WebWindow::Create(app, o, log);   // main thread
//   w->view();                                  // the WebKitWebView
//
// Lock-down: navigation only inside voxharbor://app/ (reloads and
// "?mock" included; a file dropped on the window would open file://), new
// windows refused and "create" answered with none, downloads cancelled,
// the context menu cut to editing items, permission requests denied. A
// crashed web process is logged and the page reloaded.
//
// Idle costs: carets stop blinking after the desktop's timeout
// (caret_blink.h) and the heap freed by a burst of frames goes back to the
// system once the window stops painting (heap_trim.h).
#pragma once

#include <functional>
#include <string>

#include "base/log.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace voxharbor::shell {

struct WebWindowOptions {
  bool startHidden = false;
  bool lightTheme = false;  // the setting "theme" is exactly "light"
  std::string startURL = "voxharbor://app/";
  // Runs once on the main thread after the window's first painted frame
  // (never while it stays hidden): work the user does not see yet waits
  // for it, so that the window comes up first.
  std::function<void()> onFirstFrame;
};

// AllowedNavigation: whether the page may go to uri.
bool AllowedNavigation(const std::string& uri);

class WebWindow {
 public:
  // Create makes the window and the view and starts loading the page.
  // beforeLoad runs on the new view before the page starts loading (the
  // bridge registers its message handler there).
  static WebWindow* Create(GtkApplication* app, const WebWindowOptions& opts, base::Logger log,
                           const std::function<void(WebKitWebView*)>& beforeLoad = {});

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // What the window's first painted frame does (internal): the "first
  // frame" debug record on log, then then.
  struct FirstFrame {
    const base::Logger* log = nullptr;
    std::function<void()> then;
  };

 private:
  WebWindow() = default;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  base::Logger log_;
  FirstFrame firstFrame_;
};

// LockDownView connects the navigation, window, download, menu, permission
// and crash handlers to a view (used by Create, and by tests that build
// their own view).
void LockDownView(WebKitWebView* view, const base::Logger* log);

}  // namespace voxharbor::shell
