// FetchSlots: how many remote fetches may run at once. A caller takes a
// slot for the length of its fetch; when none is free it waits under its
// own context, so a request the web view gives up on stops waiting.
//
//   FetchSlots slots(8);
//   auto slot = slots.TryAcquire();
//   if (!slot) { auto got = slots.Acquire(ctx); if (!got.ok()) return got.error(); ... }
//
// Thread-safe; a Slot frees its place when it goes.
#pragma once

#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"

namespace voxharbor::core {

class FetchSlots {
 public:
  class Slot {
   public:
    Slot() = default;
    explicit Slot(FetchSlots* owner) : owner_(owner) {}
    Slot(Slot&& o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }
    Slot& operator=(Slot&& o) noexcept {
      if (this != &o) {
        Release();
        owner_ = o.owner_;
        o.owner_ = nullptr;
      }
      return *this;
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { Release(); }

   private:
    void Release();
    FetchSlots* owner_ = nullptr;
  };

  explicit FetchSlots(int n);

  // TryAcquire: a free slot, or none without waiting.
  std::optional<Slot> TryAcquire();
  // Acquire: a slot, waiting until one is free; the context's error when it
  // ends first.
  base::Result<Slot> Acquire(const base::ContextPtr& ctx);

 private:
  // One token per free slot.
  base::BoundedQueue<int> free_;
};

}  // namespace voxharbor::core
