// PageQueue: the messages waiting to be written to one page, with the
// rules that keep it bounded and make every share restart at a keyframe.
//
//   PageQueue q(64, 32 << 20);
//   if (q.Enqueue({.id = 7, .frame = true, .key = false, .data = msg}) ==
//       Enqueued::kOverflow) askForKeyframe(7);
//   while (auto m = q.Take()) write(*m->data);
//
// A frame is queued only while fewer than `limit` messages wait and the
// bytes stay within `byteLimit`; otherwise the share's queued frames are
// dropped, the share waits for a keyframe and Enqueue reports the overflow. A keyframe supersedes the share's older queued frames. Control
// messages (configuration, end) are refused only at twice `limit`. So the
// messages of one share reach the page in order, and after any loss the
// next frame of that share is a keyframe.
//
// Thread: all methods are thread-safe (one mutex); Enqueue never blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>

#include "client/video/ipc_wire.h"

namespace voxharbor::video {

// OutMsg: one queued message.
struct OutMsg {
  uint32_t id = 0;
  bool frame = false;  // a frame message, else a control message
  bool key = false;
  Bytes data;
};

// Enqueued: what became of a message.
enum class Enqueued {
  kQueued,    // appended: wake the writer
  kDropped,   // not wanted (closed, waiting for a keyframe, control limit)
  kOverflow,  // a frame refused for lack of room: a keyframe is needed
};

class PageQueue {
 public:
  PageQueue(size_t limit, int64_t byteLimit) : limit_(limit), byteLimit_(byteLimit) {}

  // Enqueue: queues m by the rules above. A closed queue takes nothing.
  Enqueued Enqueue(OutMsg m);
  // Take: the oldest message, none when empty or closed.
  std::optional<OutMsg> Take();
  // HoldForKey: drops the share's queued frames and makes it wait for a
  // keyframe (a new subscription, a page's keyframe request).
  void HoldForKey(uint32_t id);
  // Forget: drops the share's queued frames and its keyframe wait (the
  // page no longer wants the share).
  void Forget(uint32_t id);
  // Close: drops everything; nothing more is queued.
  void Close();

  size_t Size() const;
  int64_t Bytes() const;
  bool WaitsForKey(uint32_t id) const;

 private:
  void dropFramesLocked(uint32_t id);

  const size_t limit_;
  const int64_t byteLimit_;
  mutable std::mutex mu_;
  std::deque<OutMsg> q_;
  int64_t bytes_ = 0;
  std::set<uint32_t> needKey_;
  bool closed_ = false;
};

}  // namespace voxharbor::video
