// The start-up benchmarks' comparison program: nothing but a GTK 4 window
// with a WebKitGTK 6 web view showing a trivial page. It links only GTK
// and WebKit, so its start is what any program of this kind pays.
// On standard error: "first frame" at the window's first painted frame,
// "page booted" when the page's script has run and the page has drawn a
// frame after it. Ends on SIGTERM.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit/webkit.h>

#include <cstdio>

namespace {

void say(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void afterPaint(GdkFrameClock*, gpointer) {
  static bool once = false;
  if (once) return;
  once = true;
  say("first frame");
}

void realized(GtkWidget* w, gpointer) {
  g_signal_connect(gtk_widget_get_frame_clock(w), "after-paint", G_CALLBACK(afterPaint), nullptr);
}

void booted(WebKitUserContentManager*, JSCValue*, gpointer) {
  static bool once = false;
  if (once) return;
  once = true;
  say("page booted");
}

// The page reports once its script ran and the next frame was drawn.
constexpr const char* kPage =
    "<!doctype html><meta charset=utf-8><title>bare</title><p>bare</p>"
    "<script>requestAnimationFrame(() => requestAnimationFrame(() => "
    "window.webkit.messageHandlers.bare.postMessage('booted')));</script>";

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  gtk_init();
  GtkWidget* win = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(win), "bare");
  gtk_window_set_default_size(GTK_WINDOW(win), 1200, 760);
  GtkWidget* view = webkit_web_view_new();
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  webkit_user_content_manager_register_script_message_handler(manager, "bare", nullptr);
  g_signal_connect(manager, "script-message-received::bare", G_CALLBACK(booted), nullptr);
  gtk_window_set_child(GTK_WINDOW(win), view);
  g_signal_connect(win, "realize", G_CALLBACK(realized), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_window_present(GTK_WINDOW(win));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_main_loop_run(loop);
  return 0;
}
