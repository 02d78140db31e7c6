// EventGate: held shared by every running callback of one kind (the
// handlers of server events and of the peers, the timer functions); the
// client's destructor takes it exclusively and shuts it, so no callback
// outlives the client.
//
//   vc.OnTrack = [this, gate](auto t) {
//     std::shared_lock g(gate->mu);
//     if (gate->alive) receiveTrack(std::move(t));
//   };
#pragma once

#include <shared_mutex>

namespace voxharbor::core {

struct EventGate {
  std::shared_mutex mu;
  bool alive = true;
};

}  // namespace voxharbor::core
