// EventSender: the path of the core's events to the shell. It owns the
// emitter of the options and the closed flag: once Close has run (the
// first step of Shutdown) every event is dropped, and what the emitter
// throws is logged and goes no further. No lock of its own; called from
// many tasks, never under the client lock.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "client/core/emitter.h"
#include "client/core/notification.h"

namespace voxharbor::core {

class EventSender {
 public:
  EventSender(std::shared_ptr<core::Emitter> emitter, base::Logger log)
      : emitter_(std::move(emitter)), log_(std::move(log)) {}

  void Emit(const std::string& event, const base::json::Json& payload) const;
  // EmitText: the payload as compact JSON text (the "state" snapshot and
  // the high-rate voice events, which skip the tree).
  void EmitText(const std::string& event, const std::string& json) const;
  // EmitValue: a record with a JSON encoding (the caller includes its
  // ToJSON); a value that fails to encode is logged and not sent.
  template <class T>
  void EmitValue(const std::string& event, const T& value) const;
  // Notify: a "notify" event.
  void Notify(const Notification& n) const;

  // Close drops every later event; Closed tells whether it has run.
  void Close() { closed_.store(true, std::memory_order_release); }
  bool Closed() const { return closed_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<core::Emitter> emitter_;
  base::Logger log_;
  std::atomic<bool> closed_{false};
};

template <class T>
void EventSender::EmitValue(const std::string& event, const T& value) const {
  if (Closed()) return;
  base::Result<std::string> text = base::json::Marshal(value);
  if (!text.ok()) {
    log_.Error("encode event", {{"event", event}, {"err", text.error()}});
    return;
  }
  EmitText(event, *text);
}

}  // namespace voxharbor::core
