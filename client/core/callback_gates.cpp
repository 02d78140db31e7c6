/*
 * Timer functions run while holding the timer gate shared, and shutting takes each gate
 * exclusively, so it waits for those still running.
 */
#include "client/core/callback_gates.h"

#include <mutex>
#include <shared_mutex>

namespace voxharbor::core {

base::Timer CallbackGates::AfterFunc(base::Duration d, std::function<void()> fn) const {
  // The function shares ownership of the gate, so a late firing can still check it after this
  // object is gone.
  return base::AfterFunc(clock_, d, [g = timers_, fn = std::move(fn)] {
    std::shared_lock lk(g->mu);
    if (g->alive) fn();
  });
}

void CallbackGates::Shut() {
  for (EventGate* g : {events_.get(), timers_.get()}) {
    std::unique_lock lk(g->mu);
    g->alive = false;
  }
}

}  // namespace voxharbor::core
