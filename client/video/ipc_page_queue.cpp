/*
 * Keeps the waiting messages of many shares in one deque, with a running byte total and a set of
 * shares held back until a keyframe. Enqueue decides what enters and Take hands out the oldest.
 * The total changes under the same lock as the deque, so the two agree, and dropFramesLocked
 * relies on its caller holding that lock.
 */
#include "client/video/ipc_page_queue.h"

#include <algorithm>

namespace voxharbor::video {

namespace {
int64_t SizeOf(const OutMsg& m) { return m.data ? static_cast<int64_t>(m.data->size()) : 0; }
}  // namespace

void PageQueue::dropFramesLocked(uint32_t id) {
  auto gone = std::remove_if(q_.begin(), q_.end(), [&](const OutMsg& m) {
    if (!m.frame || m.id != id) return false;
    // remove_if tests each element once, so a dropped message is subtracted exactly once, while
    // its data is still in place.
    bytes_ -= SizeOf(m);
    return true;
  });
  q_.erase(gone, q_.end());
}

Enqueued PageQueue::Enqueue(OutMsg m) {
  std::lock_guard lk(mu_);
  if (closed_) return Enqueued::kDropped;
  const int64_t size = SizeOf(m);
  if (m.frame) {
    if (needKey_.contains(m.id)) {
      if (!m.key) return Enqueued::kDropped;
      dropFramesLocked(m.id);
      needKey_.erase(m.id);
    } else if (m.key) {
      dropFramesLocked(m.id);  // the keyframe supersedes them
    }
    // Checked after a keyframe has dropped its share's older frames, so the room they held already
    // counts as free.
    if (q_.size() >= limit_ || bytes_ + size > byteLimit_) {
      dropFramesLocked(m.id);
      needKey_.insert(m.id);
      return Enqueued::kOverflow;
    }
  } else if (q_.size() >= 2 * limit_) {
    return Enqueued::kDropped;
  }
  bytes_ += size;
  q_.push_back(std::move(m));
  return Enqueued::kQueued;
}

std::optional<OutMsg> PageQueue::Take() {
  std::lock_guard lk(mu_);
  if (closed_ || q_.empty()) return std::nullopt;
  OutMsg m = std::move(q_.front());
  q_.pop_front();
  // Measured on m, because the element it was moved from is gone.
  bytes_ -= SizeOf(m);
  return m;
}

void PageQueue::HoldForKey(uint32_t id) {
  std::lock_guard lk(mu_);
  dropFramesLocked(id);
  needKey_.insert(id);
}

void PageQueue::Forget(uint32_t id) {
  std::lock_guard lk(mu_);
  dropFramesLocked(id);
  needKey_.erase(id);
}

void PageQueue::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  q_.clear();
  bytes_ = 0;
  needKey_.clear();
}

size_t PageQueue::Size() const {
  std::lock_guard lk(mu_);
  return q_.size();
}

int64_t PageQueue::Bytes() const {
  std::lock_guard lk(mu_);
  return bytes_;
}

bool PageQueue::WaitsForKey(uint32_t id) const {
  std::lock_guard lk(mu_);
  return needKey_.contains(id);
}

}  // namespace voxharbor::video
