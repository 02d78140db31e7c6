// The hotkey manager: turns the held state of keys and mouse buttons into
// action events, and records new key combinations ("capture").
//
// One task polls the key source every 5 ms while anything is bound (every
// 10 ms while capturing, not at all otherwise), decides for each action
// whether one of its combinations is fully held, and sends an Event on
// every change:
//
//   auto m = newManager(std::move(src));
//   m->SetBindings({{"ptt", {{{0xE0, 0x04}}}}});
//   while (auto ev = m->Events().Pop(ctx); ev.ok()) handle(ev->Action, ev->Down);
//   ...
//   auto [cctx, cancel] = base::WithTimeout(ctx, 15s);
//   base::Result<Binding> b = m->Capture(cctx);   // the next combination pressed
//   cancel();
//   m->Close();
//
// All methods are thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "base/timer.h"
#include "client/hotkey/binding.h"
#include "client/hotkey/source.h"

namespace voxharbor::hotkey {

// ManagerAPI: the manager as its users see it.
class ManagerAPI {
 public:
  virtual ~ManagerAPI() = default;

  // Capture records the next key combination: the keys held together at the
  // largest moment, reported once all of them are released. Keys already
  // held when the capture begins count only after their release. It has no
  // time limit of its own; ctx bounds it. Errors: ctx's error when it ends
  // first; kErrHotkeysUnsupported; kErrManagerClosed; kErrCaptureCanceled
  // (a newer capture replaced this one, or Escape alone was pressed);
  // kErrLeftClickAlone.
  virtual base::Result<Binding> Capture(const base::ContextPtr& ctx) = 0;
  // Close stops the manager; effective once, every call returns the first
  // call's result. Held actions get one try each at their release event.
  virtual base::Error Close() = 0;
  // Events: the action events, capacity 64. The manager never blocks on it
  // and never closes it; while it is full, changes wait and only the state
  // current when there is room again is sent.
  virtual base::BoundedQueue<Event>& Events() = 0;
  // RequestPermission asks for the right to read input devices.
  virtual void RequestPermission() = 0;
  // SetBindings replaces the bindings with a cleaned copy of m (see
  // normalizeBindings). An action that stays bound keeps its held state; an
  // action removed while held gets one release event. Ignored after Close.
  virtual void SetBindings(const Bindings& m) = 0;
  // Status: the key source's status.
  virtual hotkey::Status Status() = 0;
};

class poller;
struct captureReq;

// Manager: the one implementation of ManagerAPI, over a key source.
class Manager final : public ManagerAPI {
 public:
  // Closes the manager when it is still open.
  ~Manager() override;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  base::Result<Binding> Capture(const base::ContextPtr& ctx) override;
  base::Error Close() override;
  base::BoundedQueue<Event>& Events() override { return events_; }
  void RequestPermission() override;
  void SetBindings(const Bindings& m) override;
  hotkey::Status Status() override;

  // WaitIdle waits (in real time, at most `timeout`) until the polling task
  // waits for its timer or a wake-up with none pending; reports whether it
  // got there. With a FakeClock this is the point where every step that can
  // run without the clock moving has run. For tests.
  bool WaitIdle(base::Duration timeout = std::chrono::seconds(10));

 private:
  friend class poller;
  struct TimerState;

  Manager(std::unique_ptr<source> src, base::Clock& clock);

  void start();
  void run();
  void signal() { wake_.Notify(); }
  void armTimer(base::Duration d);
  void setParked(bool parked);

  const std::unique_ptr<source> src_;
  base::Clock& clock_;
  base::BoundedQueue<Event> events_;
  base::Kick wake_;
  base::Signal quit_;
  std::thread task_;

  std::once_flag close_once_;
  base::Error close_err_;

  // Touched only by the polling task.
  std::shared_ptr<TimerState> timer_state_;
  std::optional<base::Clock::TimerId> timer_id_;

  std::mutex mu_;  // guards the four below
  Bindings bindings_;
  uint64_t gen_ = 0;
  std::shared_ptr<captureReq> capture_;
  bool closed_ = false;

  std::mutex idle_mu_;
  std::condition_variable idle_cv_;
  bool parked_ = false;

  friend std::unique_ptr<Manager> newManager(std::unique_ptr<source>, base::Clock&);
};

// newManager makes a manager over src and starts its polling task; it
// returns at once. The clock times the polls (a FakeClock in tests) and
// must outlive the manager.
std::unique_ptr<Manager> newManager(std::unique_ptr<source> src,
                                    base::Clock& clock = base::SystemClock());

// New builds the manager over the Linux key source (input devices and the
// X server); it never fails on Linux.
base::Result<std::unique_ptr<Manager>> New();

// Polling intervals.
inline constexpr base::Duration kPollInterval = std::chrono::milliseconds(5);
inline constexpr base::Duration kCapturePollInterval = std::chrono::milliseconds(10);
// kSendRetryInterval: the longest wait before a failed event send is tried
// again, also while nothing else would wake the task.
inline constexpr base::Duration kSendRetryInterval = std::chrono::milliseconds(50);
// kEventCapacity: room of the event queue.
inline constexpr size_t kEventCapacity = 64;

}  // namespace voxharbor::hotkey
