/*
 * Swaps configuration records behind one atomic pointer and frees a replaced record once both
 * reader counters allow it. There is no background cleanup: each publish sweeps the retired list,
 * and the destructor deletes what is left.
 */
#include "client/audio/config_cell.h"

#include <algorithm>

namespace voxharbor::audio {

static_assert(std::atomic<const Config*>::is_always_lock_free);

configCell::configCell(const std::atomic<std::uint64_t>& pullSeq,
                       const std::atomic<std::uint64_t>& frameSeq, Config initial)
    : pullSeq_(pullSeq), frameSeq_(frameSeq), cur_(new Config(std::move(initial))) {}

// REQUIRES: no reader or writer is still active, since neither the counters nor the lock are
// consulted here.
configCell::~configCell() {
  delete cur_.load();
  for (const retired& r : retired_) delete r.cfg;
}

Config configCell::copy() const {
  // Callers of copy are not counted as readers, so only this lock keeps publish from deleting the
  // record during the copy.
  std::lock_guard lock(mu_);
  return *cur_.load();
}

bool configCell::freeable(const retired& r) const {
  auto passed = [](std::uint64_t then, const std::atomic<std::uint64_t>& now) {
    // An even count means that reader was outside its section at the swap. An odd one must have
    // changed: retired at 3, the record stays while the counter reads 3 and may go at 4.
    return then % 2 == 0 || now.load(std::memory_order_seq_cst) != then;
  };
  return passed(r.pull, pullSeq_) && passed(r.frame, frameSeq_);
}

Config configCell::publish(Config next) {
  auto* fresh = new Config(std::move(next));
  std::lock_guard lock(mu_);
  const Config* old = cur_.exchange(fresh, std::memory_order_seq_cst);
  // Copied before the sweep below, which may delete old at once.
  Config prev = *old;
  // The counters are read after the exchange; read earlier, they could miss a reader that entered
  // in between and loaded the old pointer.
  retired_.push_back({old, pullSeq_.load(std::memory_order_seq_cst),
                      frameSeq_.load(std::memory_order_seq_cst)});
  std::erase_if(retired_, [&](const retired& r) {
    if (!freeable(r)) return false;
    delete r.cfg;
    return true;
  });
  return prev;
}

std::size_t configCell::retiredCount() const {
  std::lock_guard lock(mu_);
  return retired_.size();
}

}  // namespace voxharbor::audio
