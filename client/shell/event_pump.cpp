/*
 * Moves events from a queue that any thread may fill into page calls made on the main thread. Send
 * queues an event and posts a drain; drain starts calls until the queue is empty or the limit is
 * reached, and each finished call drains again, so a full set of calls resumes without a new Send.
 * Events sent before Attach wait in the queue. The pump must be owned by a shared_ptr, because
 * posted drains and running calls hold references to it.
 */
#include "client/shell/event_pump.h"

#include <webkit/webkit.h>

#include "client/shell/ui_thread.h"

namespace voxharbor::shell {

const char* const kEventScript =
    "if (typeof window.voxharborEvent === 'function') return window.voxharborEvent(name, data);";

namespace {
constexpr auto kWarnEvery = std::chrono::seconds(1);
}  // namespace

EventPump::EventPump(base::Logger log) : log_(std::move(log)) {}

void EventPump::Attach(WebKitWebView* view) {
  view_ = view;
  drain();
}

void EventPump::Send(std::string name, std::string json) {
  if (queue_.Push(std::move(name), std::move(json)) == EventQueue::Offer::kResync) {
    warnDropped();
  }
  schedule();
}

void EventPump::warnDropped() {
  std::lock_guard lock(warnMu_);
  unreported_ += queue_.TakeDropped();
  auto now = std::chrono::steady_clock::now();
  // Within a second of the last warning the count only grows in unreported_; the next drop after
  // that second reports the whole sum.
  if (now - lastWarn_ < kWarnEvery) return;
  lastWarn_ = now;
  log_.Warn("page event queue full: the page reads the state and chats anew",
            {{"dropped", unreported_}});
  unreported_ = 0;
}

void EventPump::schedule() {
  if (scheduled_.exchange(true)) return;
  PostToUI([self = shared_from_this()] {
    // Cleared before the drain, so that a Send during it posts another one; cleared afterwards,
    // that event could stay in the queue with nothing to fetch it.
    self->scheduled_.store(false);
    self->drain();
  });
}

void EventPump::drain() {
  if (!view_) return;
  while (inFlight_ < kMaxInFlight) {
    std::optional<PageEvent> e = queue_.Pop();
    if (!e) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "name", g_variant_new_string(e->name.c_str()));
    g_variant_dict_insert_value(&dict, "data", g_variant_new_take_string(
                                                   g_strndup(e->json.data(), e->json.size())));
    ++inFlight_;
    // This heap copy keeps the pump alive until the call finishes; the callback takes it over and
    // frees it after its own drain.
    auto* self = new std::shared_ptr<EventPump>(shared_from_this());
    webkit_web_view_call_async_javascript_function(
        view_, kEventScript, -1, g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<EventPump>> holder(
              static_cast<std::shared_ptr<EventPump>*>(data));
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(src), res, &err);
          if (v) g_object_unref(v);
          if (err) g_error_free(err);  // a page that is not loaded yet, or reloading
          EventPump& pump = **holder;
          --pump.inFlight_;
          pump.drain();
        },
        self);
  }
}

}  // namespace voxharbor::shell
