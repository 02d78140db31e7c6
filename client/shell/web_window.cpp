/*
 * Builds the main GTK window around a WebKit view and restricts what that view may do. Create
 * makes both widgets, connects the handlers, gives the caller a turn with the view and only then
 * loads the page, so the policies are in place before the first navigation. The first-frame notice
 * travels along a chain: realize gives access to the frame clock, whose after-paint signal writes
 * the log record and runs the hook. The handlers keep raw pointers into the WebWindow, so it has
 * to outlive the view.
 */
#include "client/shell/web_window.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "client/shell/asset_server.h"
#include "client/shell/caret_blink.h"
#include "client/shell/heap_trim.h"
#include "client/shell/instance.h"

namespace voxharbor::shell {

namespace {

constexpr int kWidth = 1200, kHeight = 760;
constexpr int kMinWidth = 720, kMinHeight = 480;

// Returning TRUE tells WebKit that the decision has been made here; FALSE leaves it to WebKit's
// default handling. A branch that returns TRUE must therefore have called use or ignore on the
// decision first.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A request without a URI is refused like a foreign one.
      if (uri && AllowedNavigation(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Anything the view cannot show would become a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(rd)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

// Returning no widget makes WebKit drop the request for a new view, which backs up the refusal of
// new-window actions above.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// An allow list: a stock action that is not named here, including one added by a newer WebKit, is
// removed from the menu.
bool editingAction(WebKitContextMenuAction a) {
  switch (a) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return true;
    default:
      return false;
  }
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
  // The loop walks a copy because removing an item changes the menu's own list. The copy is
  // shallow, so freeing it later releases the list nodes and not the items.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    // Separators stay for now; which of them are superfluous is known only after the other items
    // have been filtered.
    if (webkit_context_menu_item_is_separator(item)) continue;
    if (!editingAction(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  // Drop separators left at the ends or doubled.
  bool lastSep = true;
  // Copied afresh, since the first pass may have shortened the menu.
  items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    bool sep = webkit_context_menu_item_is_separator(item);
    if (sep && (lastSep || !l->next)) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    lastSep = sep;
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: show nothing
}

gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void onTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  const auto* log = static_cast<const base::Logger*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED           ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                          : "terminated";
  // The logger is optional, but the reload below happens with or without it.
  if (log) log->Warn("web process ended, reloading the page", {{"reason", why}});
  webkit_web_view_reload(view);
}

void onDownload(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// The first frame the window paints is logged once at debug level: the
// start-up time as the user sees it (the benchmarks wait for it). Then the
// window's first-frame hook runs.
void onFirstPaint(GdkFrameClock* clock, gpointer data) {
  // Disconnecting first makes this a one-time handler; otherwise the hook would run after each
  // painted frame. The match needs the same function and data pointer that were used to connect.
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(onFirstPaint), data);
  auto* ff = static_cast<WebWindow::FirstFrame*>(data);
  ff->log->Debug("first frame");
  if (ff->then) ff->then();
}

void onRealize(GtkWidget* win, gpointer data) {
  g_signal_handlers_disconnect_by_func(win, reinterpret_cast<gpointer>(onRealize), data);
  // A widget has a frame clock only once it is realized, which is why the paint handler is
  // connected here and not in Create.
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(win)) {
    g_signal_connect(clock, "after-paint", G_CALLBACK(onFirstPaint), data);
  }
}

}  // namespace

bool AllowedNavigation(const std::string& uri) {
  // The slash is part of the comparison, so a longer host name that merely begins with the same
  // letters as the origin does not match.
  std::string prefix = std::string(kOrigin) + "/";
  return uri.compare(0, prefix.size(), prefix) == 0;
}

// The log pointer is stored as signal data and used whenever the web process ends, so a non-null
// logger must live as long as the view.
void LockDownView(WebKitWebView* view, const base::Logger* log) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(onCreate), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermission), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onTerminated),
                   const_cast<base::Logger*>(log));
  // Downloads are announced by the default network session, not by a view. The flag keeps a second
  // call from connecting the same handler to that session again.
  static bool downloadsHooked = false;
  if (!downloadsHooked) {
    downloadsHooked = true;
    g_signal_connect(webkit_network_session_get_default(), "download-started",
                     G_CALLBACK(onDownload), nullptr);
  }
  WebKitSettings* s = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}

WebWindow* WebWindow::Create(GtkApplication* app, const WebWindowOptions& opts, base::Logger log,
                             const std::function<void(WebKitWebView*)>& beforeLoad) {
  auto* w = new WebWindow();  // lives as long as the process
  w->log_ = std::move(log);
  // Points at the member and not at the parameter, which is gone when Create returns. The object
  // is never moved, so the address stays valid.
  w->firstFrame_ = {&w->log_, opts.onFirstFrame};
  GtkWidget* win = gtk_application_window_new(app);
  w->window_ = GTK_WINDOW(win);
  gtk_window_set_title(w->window_, "voxharbor");
  gtk_window_set_icon_name(w->window_, std::string(kAppID).c_str());
  gtk_window_set_default_size(w->window_, kWidth, kHeight);
  gtk_widget_set_size_request(win, kMinWidth, kMinHeight);

  GtkWidget* view = webkit_web_view_new();
  w->view_ = WEBKIT_WEB_VIEW(view);
  // GdkRGBA takes fractions from 0 to 1, hence the division of 8-bit values by 255. This colour
  // shows until the page paints its own background.
  GdkRGBA bg = opts.lightTheme ? GdkRGBA{246 / 255.0f, 247 / 255.0f, 249 / 255.0f, 1}
                               : GdkRGBA{17 / 255.0f, 19 / 255.0f, 24 / 255.0f, 1};
  webkit_web_view_set_background_color(w->view_, &bg);
  LockDownView(w->view_, &w->log_);
  gtk_window_set_child(w->window_, view);
  // Connected before the window is presented, because presenting realizes it and the signal would
  // be missed afterwards.
  g_signal_connect(win, "realize", G_CALLBACK(onRealize), &w->firstFrame_);
  TrimHeapWhenQuiet(w->window_);
  CaretBlinkTimeout::Attach(w->window_);
  // Must stay ahead of the load, so that whatever the caller registers on the view exists when the
  // page's scripts start.
  if (beforeLoad) beforeLoad(w->view_);
  webkit_web_view_load_uri(w->view_, opts.startURL.c_str());
  if (!opts.startHidden) gtk_window_present(w->window_);
  return w;
}

}  // namespace voxharbor::shell
