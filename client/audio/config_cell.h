// The engine's current configuration: an immutable record behind one
// atomic pointer, so that the device callbacks and the capture worker read
// it without a lock, and a replaced record is freed only once no reader can
// still hold it.
//
//   configCell cfg(pullSeq, frameSeq, DefaultConfig());
//   // playback pull (pullSeq odd while it runs) or capture frame (frameSeq odd):
//   const Config& c = cfg.current();
//   // any other task:
//   Config copy = cfg.copy();
//   Config old = cfg.publish(next);
//
// Readers of current() run inside a counted section: the player raises
// pullSeq by one when a pull starts and again when it ends, the capture
// worker frameSeq around each frame, so a counter is odd exactly while its
// reader may hold a record. A record replaced while a counter was even is
// unreachable for that reader; one replaced while it was odd is safe once
// the counter has moved on. All counter and pointer accesses are
// sequentially consistent: a reader raises its counter and then loads the
// pointer, a writer stores the pointer and then loads the counter, so at
// least one of them sees the other.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "client/audio/config.h"

namespace voxharbor::audio {

class configCell {
 public:
  configCell(const std::atomic<std::uint64_t>& pullSeq, const std::atomic<std::uint64_t>& frameSeq,
             Config initial);
  ~configCell();
  configCell(const configCell&) = delete;
  configCell& operator=(const configCell&) = delete;

  // current: the published record. REQUIRES: the caller is inside its
  // counted section (a pull or a capture frame) and keeps the reference
  // only for that section.
  const Config& current() const { return *cur_.load(std::memory_order_seq_cst); }

  // copy: a copy of the published record, for any task.
  Config copy() const;

  // publish replaces the record and returns a copy of the previous one.
  // Records retired earlier that no reader can hold any more are freed.
  Config publish(Config next);

  // retiredCount: records waiting to be freed (for tests).
  std::size_t retiredCount() const;

 private:
  struct retired {
    const Config* cfg;
    std::uint64_t pull, frame;  // the counters just after it was replaced
  };
  bool freeable(const retired& r) const;

  const std::atomic<std::uint64_t>& pullSeq_;
  const std::atomic<std::uint64_t>& frameSeq_;
  std::atomic<const Config*> cur_;
  mutable std::mutex mu_;  // guards retired_ and serialises publish and copy
  std::vector<retired> retired_;
};

}  // namespace voxharbor::audio
