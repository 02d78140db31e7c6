// PacketQueue; see packet_queue.h.
#include "client/rtc/internal/packet_queue.h"

#include <algorithm>
#include <chrono>

#include "client/rtc/peer_connection.h"

namespace voxharbor::rtc {

bool PacketQueue::Push(std::vector<uint8_t> pkt) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) {
      dropped_.fetch_add(1);
      return false;
    }
    items_.push_back(std::move(pkt));
    // A reader that is not counted here checks items_ again under the lock before sleeping, so it
    // needs no wake-up.
    wake = waiting_ > 0;
  }
  if (wake) cv_.notify_one();
  return true;
}

base::Result<size_t> PacketQueue::Read(std::span<uint8_t> buf) {
  std::vector<uint8_t> pkt;
  {
    std::unique_lock lock(mu_);
    for (;;) {
      // Packets are looked for before closed_ and the deadline, which lets a closed queue drain.
      if (!items_.empty()) break;
      if (closed_) return kErrTrackClosed;
      // Copied because the wait releases mu_, and SetDeadline may then change deadline_.
      const base::MonoTime until = deadline_;
      if (until != base::kNoDeadline && until <= std::chrono::steady_clock::now()) {
        return kErrReadTimeout;
      }
      ++waiting_;
      if (until == base::kNoDeadline) {
        cv_.wait(lock);
      } else {
        cv_.wait_until(lock, until);
      }
      --waiting_;
    }
    pkt = std::move(items_.front());
    items_.pop_front();
  }
  // The packet has already left the queue, so the size check and the copy need no lock.
  if (pkt.size() > buf.size()) return kErrBufferTooSmall;
  std::copy(pkt.begin(), pkt.end(), buf.begin());
  return pkt.size();
}

void PacketQueue::SetDeadline(base::MonoTime t) {
  {
    std::lock_guard lock(mu_);
    deadline_ = t;
  }
  // All sleeping readers must wake, since each waits on its own copy of the old deadline.
  cv_.notify_all();
}

void PacketQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace voxharbor::rtc
