/*
 * Keeps one token per free slot in a bounded queue, so taking a slot pops a token and releasing it
 * pushes one back.
 */
#include "client/core/files/fetch_slots.h"

namespace voxharbor::core {

// A count below 1 becomes 1, since without tokens Acquire could only wait.
FetchSlots::FetchSlots(int n) : free_(static_cast<size_t>(n < 1 ? 1 : n)) {
  for (size_t i = 0; i < free_.Capacity(); ++i) (void)free_.TryPush(0);
}

void FetchSlots::Slot::Release() {
  if (owner_) (void)owner_->free_.TryPush(0);
  // Makes a second release do nothing.
  owner_ = nullptr;
}

std::optional<FetchSlots::Slot> FetchSlots::TryAcquire() {
  if (!free_.TryPop()) return std::nullopt;
  return Slot(this);
}

base::Result<FetchSlots::Slot> FetchSlots::Acquire(const base::ContextPtr& ctx) {
  base::Result<int> token = free_.Pop(ctx);
  if (!token.ok()) return token.error();
  return Slot(this);
}

}  // namespace voxharbor::core
