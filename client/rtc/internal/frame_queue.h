// FrameQueue: the voice peer's outgoing frames on their way to its send
// loop, the newest kept when full, with the loop's wait for a frame, its
// marker timer or the end.
//
//   FrameQueue q(50);
//   if (q.Put(std::move(frame))) dropped++;       // any thread; never waits
//   for (;;) {                                    // the send loop
//     FrameQueue::Next n = q.Wait(timer);
//     if (n.closed) return;
//     if (n.frame) write(*n.frame); else timerFired();
//   }
//
// A put costs one lock and, only when the loop is asleep, one wake-up
// given after the lock is released.
//
// Threads: every method may be called from any thread; Wait by one loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "base/sync.h"
#include "client/rtc/voice_peer.h"

namespace voxharbor::rtc {

class FrameQueue {
 public:
  explicit FrameQueue(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // Put: queues f, first taking out the oldest frame when full; true when
  // a frame was dropped that way. Nothing is queued once closed.
  bool Put(Frame f);

  // Next: what ended a wait: closed (which wins), else a frame, else the
  // timer (neither set).
  struct Next {
    bool closed = false;
    std::optional<Frame> frame{};
  };
  // Wait: blocks until closed, a frame is queued or the timer (a steady
  // time; base::kNoDeadline = none) has passed.
  Next Wait(base::MonoTime timer);

  void Close();

 private:
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Frame> frames_;  // under mu_
  bool waiting_ = false;      // the loop is asleep; under mu_
  bool closed_ = false;       // under mu_
};

}  // namespace voxharbor::rtc
