#include "client/core/event_sender.h"

#include <exception>

#include "client/core/config/records_json.h"

namespace voxharbor::core {

namespace {
// guardedEmit hands one event to the emitter; what the emitter throws is
// logged and goes no further.
template <class F>
void guardedEmit(const base::Logger& log, const std::string& event, F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    log.Error("emit failed", {{"event", event}, {"err", std::string(e.what())}});
  } catch (...) {
    log.Error("emit failed", {{"event", event}});
  }
}
}  // namespace

void EventSender::Emit(const std::string& event, const base::json::Json& payload) const {
  if (Closed()) return;
  guardedEmit(log_, event, [&] { emitter_->Emit(event, payload); });
}

void EventSender::EmitText(const std::string& event, const std::string& json) const {
  if (Closed()) return;
  guardedEmit(log_, event, [&] { emitter_->EmitJSON(event, json); });
}

void EventSender::Notify(const Notification& n) const { EmitValue("notify", n); }

}  // namespace voxharbor::core
