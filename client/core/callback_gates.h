// CallbackGates: the two gates that keep the core's callbacks from
// outliving the client. The event gate is held shared by every running
// handler of server events and of the peers (the session and screen
// components take it); the timer gate by every running timer function
// that AfterFunc made. Shut, in the client's destructor, waits for the
// running ones, event handlers first, and makes the later ones do nothing.
// The gates are their own locks; they come before every other lock.
#pragma once

#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/timer.h"
#include "client/core/event_gate.h"

namespace voxharbor::core {

class CallbackGates {
 public:
  explicit CallbackGates(base::Clock& clock) : clock_(clock) {}

  // Events: the gate of the event handlers, for the components that
  // install them.
  const std::shared_ptr<EventGate>& Events() const { return events_; }

  // AfterFunc: a timer of the core's clock whose function runs only while
  // the timer gate is open.
  base::Timer AfterFunc(base::Duration d, std::function<void()> fn) const;

  // Shut closes the event gate, then the timer gate, each once the
  // callbacks running under it have returned.
  void Shut();

 private:
  base::Clock& clock_;
  std::shared_ptr<EventGate> events_ = std::make_shared<EventGate>();
  std::shared_ptr<EventGate> timers_ = std::make_shared<EventGate>();
};

}  // namespace voxharbor::core
