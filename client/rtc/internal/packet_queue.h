// PacketQueue: the bounded hand-over of received packets from the
// transport's thread to the one reading a track (or RTCP), with a read
// deadline that may change while a read waits.
//
//   PacketQueue q(kTrackQueue);
//   q.Push(std::move(bytes));             // transport thread; never waits
//   auto n = q.Read(buf);                 // reader; waits for a packet
//   q.SetDeadline(now + 1s);              // any thread; wakes a waiting read
//   q.Close();                            // reads drain, then kErrTrackClosed
//
// The hand-over is on the voice path of every packet, so a push costs one
// lock and, only when a reader is asleep, one wake-up given after the lock
// is released (the woken reader never finds it still held).
//
// Threads: every method may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/sync.h"

namespace voxharbor::rtc {

class PacketQueue {
 public:
  explicit PacketQueue(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // Push: false when full (the packet is dropped and counted) or closed.
  bool Push(std::vector<uint8_t> pkt);
  // Read: one packet into buf; kErrReadTimeout at the deadline,
  // kErrTrackClosed once closed and empty, kErrBufferTooSmall when buf is
  // smaller than the packet (the packet is dropped).
  base::Result<size_t> Read(std::span<uint8_t> buf);
  // SetDeadline: reads waiting past it fail with kErrReadTimeout, also one
  // waiting now; base::kNoDeadline removes it.
  void SetDeadline(base::MonoTime t);
  void Close();
  uint64_t Dropped() const { return dropped_.load(); }

 private:
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> items_;  // under mu_
  base::MonoTime deadline_ = base::kNoDeadline;  // under mu_
  int waiting_ = 0;                              // readers asleep, under mu_
  bool closed_ = false;                          // under mu_
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace voxharbor::rtc
