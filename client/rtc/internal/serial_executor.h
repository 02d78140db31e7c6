// SerialExecutor: the one thread of a connection that runs its callbacks,
// its timer and its teardown, one function at a time, in the order posted.
//
//   auto ex = SerialExecutor::Start(10ms, [weak] { if (auto pc = weak.lock()) pc->Tick(); });
//   if (!ex.ok()) return ex.error();
//   (*ex)->Post([weak] { if (auto pc = weak.lock()) pc->Notify(); });
//   ...
//   (*ex)->Stop();  // never waits: queued functions still run, then the thread ends
//
// The thread keeps the executor's state alive until it ends, so the
// executor (and the object owning it) may be destroyed from inside one of
// its own functions. Functions that touch their owner hold it weakly.
// An exception escaping a function is caught, counted and logged once.
//
// Threads: every method may be called from any thread, also from inside a
// posted function.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"

namespace voxharbor::rtc {

class SerialExecutor {
 public:
  // Start: an executor with its thread running. `tick`, when given, runs
  // every `period` (measured from the previous tick's due time, no
  // catching up after a stall) until Stop. Fails when the system refuses
  // a thread.
  static base::Result<std::unique_ptr<SerialExecutor>> Start(std::chrono::milliseconds period = {},
                                                             std::function<void()> tick = {});
  // The destructor stops the executor (without waiting).
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Post: queues fn; false (fn dropped) once stopped.
  bool Post(std::function<void()> fn);
  // Stop: no new functions and no more ticks; what is queued still runs,
  // then the thread ends. Idempotent, never waits.
  void Stop();
  // StopAndWait: Stop, then waits until the thread has run what was queued
  // and ended; from the executor's own thread it is Stop.
  void StopAndWait();
  // OnThread: whether the caller runs on this executor's thread.
  bool OnThread() const;
  // Faults: exceptions caught from posted functions and ticks.
  uint64_t Faults() const;

  // Running: executor threads of the process that have not ended yet
  // (tests wait for it to drop before checking for leaks).
  static int Running();

  struct State;

 private:
  explicit SerialExecutor(std::shared_ptr<State> st) : st_(std::move(st)) {}
  std::shared_ptr<State> st_;
};

}  // namespace voxharbor::rtc
