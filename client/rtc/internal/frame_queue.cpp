// FrameQueue; see frame_queue.h.
#include "client/rtc/internal/frame_queue.h"

#include <chrono>

namespace voxharbor::rtc {

bool FrameQueue::Put(Frame f) {
  bool dropped = false;
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (frames_.size() >= capacity_) {
      frames_.pop_front();
      dropped = true;
    }
    frames_.push_back(std::move(f));
    // Read under the lock: when it is false, the loop checks frames_ again before it sleeps, so no
    // wake-up is lost.
    wake = waiting_;
  }
  if (wake) cv_.notify_one();
  return dropped;
}

FrameQueue::Next FrameQueue::Wait(base::MonoTime timer) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return Next{true, std::nullopt};
    if (!frames_.empty()) {
      Next n{false, std::move(frames_.front())};
      frames_.pop_front();
      return n;
    }
    // Reached only with an empty queue, so a passed timer never holds back a frame.
    if (timer != base::kNoDeadline && timer <= std::chrono::steady_clock::now()) return Next{};
    waiting_ = true;
    if (timer == base::kNoDeadline) {
      cv_.wait(lock);
    } else {
      cv_.wait_until(lock, timer);
    }
    // The reason for waking is not examined; the next round checks everything again, which also
    // covers spurious wake-ups.
    waiting_ = false;
  }
}

void FrameQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    frames_.clear();
  }
  cv_.notify_all();
}

}  // namespace voxharbor::rtc
