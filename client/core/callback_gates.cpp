#include "client/core/callback_gates.h"

#include <mutex>
#include <shared_mutex>

namespace voxharbor::core {

base::Timer CallbackGates::AfterFunc(base::Duration d, std::function<void()> fn) const {
  return base::AfterFunc(clock_, d, [g = timers_, fn = std::move(fn)] {
    std::shared_lock lk(g->mu);
    if (g->alive) fn();
  });
}

void CallbackGates::Shut() {
  for (const std::shared_ptr<EventGate>& g : {events_, timers_}) {
    std::unique_lock lk(g->mu);
    g->alive = false;
  }
}

}  // namespace voxharbor::core
