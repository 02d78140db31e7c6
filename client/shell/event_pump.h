// EventPump: hands queued events to the page as
// window.voxharborEvent(name, jsonText), with the name and the text passed
// as arguments of the call (never pasted into script), at most 16 calls in
// flight. Send is safe from any thread and never waits.
//
//   EventPump pump(log);
//   pump.Attach(view);                      // main thread
//   pump.Send("state", R"({"rev":3})");     // any thread
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/log.h"
#include "client/shell/event_queue.h"

typedef struct _WebKitWebView WebKitWebView;

namespace voxharbor::shell {

class EventPump : public std::enable_shared_from_this<EventPump> {
 public:
  static constexpr int kMaxInFlight = 16;

  explicit EventPump(base::Logger log);
  // Attach sets the page the events go to (main thread).
  void Attach(WebKitWebView* view);
  // Send queues an event for the page.
  void Send(std::string name, std::string json);

  // InFlight: page calls not yet finished (main thread; for tests).
  int InFlight() const { return inFlight_; }
  const EventQueue& Queue() const { return queue_; }

 private:
  void schedule();
  void drain();          // main thread
  void warnDropped();

  base::Logger log_;
  EventQueue queue_;
  WebKitWebView* view_ = nullptr;  // main thread only
  int inFlight_ = 0;               // main thread only
  std::atomic<bool> scheduled_{false};
  std::mutex warnMu_;
  std::chrono::steady_clock::time_point lastWarn_{};
  uint64_t unreported_ = 0;
};

// kEventScript: the function body the page calls run. A page handler that
// returns a promise keeps its call in flight until the promise settles.
extern const char* const kEventScript;

}  // namespace voxharbor::shell
