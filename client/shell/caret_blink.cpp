/*
 * Turns GTK's cursor blinking off after a spell without input and back on at the next input. Key,
 * button, touch and activation signals lead to Input, which notes the time and makes sure one
 * timer is pending; the timer leads to Expire, which either arms it again for the remaining time
 * or stops the blinking. The desktop's own choice is kept apart from our temporary override, so
 * that it can be restored. Everything runs on the main loop without locks.
 */
#include "client/shell/caret_blink.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <climits>

namespace voxharbor::shell {

namespace {

gboolean onEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS:
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
      static_cast<CaretBlinkTimeout*>(data)->Input();
      break;
    default:
      break;
  }
  return FALSE;  // the view still gets every event
}

}  // namespace

CaretBlinkTimeout* CaretBlinkTimeout::Attach(GtkWindow* window) {
  auto* c = new CaretBlinkTimeout(gtk_settings_get_default());
  gboolean blink = TRUE;
  g_object_get(c->settings_, "gtk-cursor-blink", &blink, nullptr);
  c->desktopBlinks_ = blink;
  // A change by the desktop while we hold blinking off becomes the value we
  // give back.
  c->notifyId_ = g_signal_connect(c->settings_, "notify::gtk-cursor-blink",
                                  G_CALLBACK(+[](GObject* s, GParamSpec*, gpointer data) {
                                    auto* self = static_cast<CaretBlinkTimeout*>(data);
                                    // Setting the property emits this signal at once; without the
                                    // check our own FALSE would be stored as the desktop's choice.
                                    if (self->writing_) return;
                                    gboolean on = TRUE;
                                    g_object_get(s, "gtk-cursor-blink", &on, nullptr);
                                    self->desktopBlinks_ = on;
                                    // Cleared before Input, which would otherwise write the
                                    // setting again right after the desktop changed it.
                                    self->stopped_ = false;
                                    self->Input();
                                  }),
                                  c);
  GtkEventController* legacy = gtk_event_controller_legacy_new();
  // In the capture phase the window sees events before its child widgets, so none of them can
  // consume an event first.
  gtk_event_controller_set_propagation_phase(legacy, GTK_PHASE_CAPTURE);
  g_signal_connect(legacy, "event", G_CALLBACK(onEvent), c);
  gtk_widget_add_controller(GTK_WIDGET(window), legacy);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer data) {
                     if (gtk_window_is_active(GTK_WINDOW(w))) static_cast<CaretBlinkTimeout*>(data)->Input();
                   }),
                   c);
  // The object owns itself: it is deleted when the window is disposed of, so callers must not keep
  // the returned pointer longer than that.
  g_object_weak_ref(G_OBJECT(window), +[](gpointer data, GObject*) { delete static_cast<CaretBlinkTimeout*>(data); },
                    c);
  c->Input();
  return c;
}

CaretBlinkTimeout::~CaretBlinkTimeout() {
  // The timer holds a bare pointer to this object and must go first. The signal is disconnected
  // before blinking is restored, so the handler does not run during destruction.
  if (timer_) g_source_remove(timer_);
  g_signal_handler_disconnect(settings_, notifyId_);
  if (stopped_) SetBlink(true);
}

std::chrono::milliseconds CaretBlinkTimeout::Timeout() const {
  int seconds = 10;
  g_object_get(settings_, "gtk-cursor-blink-timeout", &seconds, nullptr);
  return std::chrono::seconds(seconds);
}

bool CaretBlinkTimeout::Blinking() const { return desktopBlinks_ && !stopped_; }

void CaretBlinkTimeout::Input() {
  lastInput_ = g_get_monotonic_time();
  if (stopped_) SetBlink(true);
  if (!timer_) Arm();
}

// The timer runs from the first input after blinking started and looks at
// the latest input when it fires, so typing costs no timer work.
void CaretBlinkTimeout::Arm() {
  if (!desktopBlinks_) return;
  auto timeout = Timeout();
  // The upper bound, 2147483 seconds, keeps the timeout in milliseconds within an int.
  if (timeout.count() <= 0 || timeout >= std::chrono::seconds(INT_MAX / 1000)) return;  // never stops
  // With a 10 s timeout and the latest input 4 s after the timer began, the timer fires at 10 s,
  // finds 6 s passed and is set for 4001 ms. The added millisecond makes up for the division
  // rounding down.
  gint64 left = lastInput_ + std::chrono::duration_cast<std::chrono::microseconds>(timeout).count() -
                g_get_monotonic_time();
  timer_ = g_timeout_add(static_cast<guint>(std::max<gint64>(left, 0) / 1000 + 1),
                         +[](gpointer data) -> gboolean {
                           auto* self = static_cast<CaretBlinkTimeout*>(data);
                           // Cleared first, because Expire may arm a new timer and store its id
                           // here, and the destructor must not remove a source that has ended.
                           self->timer_ = 0;
                           self->Expire();
                           return G_SOURCE_REMOVE;
                         },
                         this);
}

void CaretBlinkTimeout::Expire() {
  auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(Timeout()).count();
  if (g_get_monotonic_time() - lastInput_ < timeout) {
    Arm();
    return;
  }
  // No timer is pending from here on; the next Input restores blinking and arms one.
  SetBlink(false);
}

void CaretBlinkTimeout::SetBlink(bool on) {
  stopped_ = !on;
  writing_ = true;
  // Restoring writes the desktop's value rather than TRUE, so a desktop that does not blink stays
  // that way.
  g_object_set(settings_, "gtk-cursor-blink", on ? desktopBlinks_ : FALSE, nullptr);
  writing_ = false;
}

}  // namespace voxharbor::shell
