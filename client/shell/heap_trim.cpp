/*
 * Waits for a pause in a window's painting and then runs the trim function. Realizing the window
 * connects a handler to its frame clock, each painted frame notes its time, and a one-shot timer
 * compares that time with the quiet period. One QuietTrim holds this state for all the callbacks
 * and is freed with the unrealize connection.
 */
#include "client/shell/heap_trim.h"

#include <gtk/gtk.h>
#include <malloc.h>

namespace voxharbor::shell {

namespace {

struct QuietTrim {
  std::chrono::milliseconds quiet;
  std::function<void()> trim;
  gint64 lastPaint = 0;  // g_get_monotonic_time() of the latest frame
  guint timer = 0;

  void Arm(gint64 delayUs) {
    // The division drops part of a millisecond, so one is added to avoid firing early: 1500 us
    // gives 2 ms.
    timer = g_timeout_add(static_cast<guint>(delayUs / 1000 + 1), &QuietTrim::Fire, this);
  }

  // The timer is armed at the first frame after a trim and looks at the
  // latest frame when it fires, so frames cost no timer work of their own.
  static void OnPaint(GdkFrameClock*, gpointer data) {
    auto* self = static_cast<QuietTrim*>(data);
    self->lastPaint = g_get_monotonic_time();
    if (!self->timer) self->Arm(self->quiet.count() * 1000);
  }

  static gboolean Fire(gpointer data) {
    auto* self = static_cast<QuietTrim*>(data);
    // This source ends with the return below, so its id is cleared first; Arm may store a new one.
    self->timer = 0;
    // With 2000 ms of quiet and a last frame 500 ms ago, 1500 ms are left and the timer is armed
    // for just that.
    gint64 left = self->lastPaint + self->quiet.count() * 1000 - g_get_monotonic_time();
    if (left > 0) {
      self->Arm(left);
    } else {
      self->trim();
    }
    return G_SOURCE_REMOVE;
  }

  static void OnRealize(GtkWidget* win, gpointer data) {
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(win)) {
      g_signal_connect(clock, "after-paint", G_CALLBACK(&QuietTrim::OnPaint), data);
    }
  }

  static void OnUnrealize(GtkWidget* win, gpointer data) {
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(win)) {
      g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(&QuietTrim::OnPaint), data);
    }
  }

  static void Free(gpointer data, GClosure*) {
    auto* self = static_cast<QuietTrim*>(data);
    // A pending timer would otherwise fire on the deleted object.
    if (self->timer) g_source_remove(self->timer);
    delete self;
  }
};

}  // namespace

void TrimHeapWhenQuiet(GtkWindow* window, std::chrono::milliseconds quiet, std::function<void()> trim) {
  auto* t = new QuietTrim{quiet, trim ? std::move(trim) : [] { malloc_trim(0); }};
  g_signal_connect(window, "realize", G_CALLBACK(&QuietTrim::OnRealize), t);
  // Only this connection carries Free, so the object shared by both handlers is deleted once.
  g_signal_connect_data(window, "unrealize", G_CALLBACK(&QuietTrim::OnUnrealize), t, &QuietTrim::Free,
                        GConnectFlags(0));
  if (gtk_widget_get_realized(GTK_WIDGET(window))) QuietTrim::OnRealize(GTK_WIDGET(window), t);
}

}  // namespace voxharbor::shell
