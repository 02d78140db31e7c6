// The global allocation functions, all of their forms, so that every new of
// the program pairs with the delete below (the sanitizers' own would not).
// Bytes are counted by the allocator's usable size, so a free subtracts
// exactly what its allocation added.
#include "tests/support/heap_count.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace voxharbor::testing::heap {
namespace {

// Shared by all threads, in usable bytes. The constant initial values mean that allocations made
// by static constructors before main already find them ready.
std::atomic<std::size_t> now{0}, peak{0}, atReset{0};
thread_local bool counting = false;
thread_local Counts counts;

// An align of 0 stands for the default alignment and leads to malloc. The attempt is counted
// before the allocation, so a failed one counts too.
void* Take(std::size_t n, std::size_t align, bool nothrow) {
  if (counting) ++counts.allocs;
  // new must give a non-null pointer even for 0 bytes, while malloc(0) may return null, which
  // would look like a failure below.
  if (n == 0) n = 1;
  // aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: 100 bytes
  // at alignment 64 become 163 / 64 * 64 = 128.
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                              : std::malloc(n);
  if (p == nullptr) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  const std::size_t size = malloc_usable_size(p);
  // fetch_add returns the value before the addition, so size is added again to get the total.
  const std::size_t held = now.fetch_add(size) + size;
  std::size_t seen = peak.load();
  // A failed exchange reloads seen. With held 500 and seen 400, if another thread stores 600
  // first, seen becomes 600 and the loop ends without lowering the peak.
  while (held > seen && !peak.compare_exchange_weak(seen, held)) {
  }
  return p;
}

void Give(void* p) {
  if (p == nullptr) return;
  if (counting) ++counts.frees;
  // The size must be read before the free, while the block is still valid.
  now.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

std::size_t Now() { return now.load(); }
std::size_t Peak() { return peak.load(); }
std::size_t AtReset() { return atReset.load(); }
void Reset() {
  atReset = now.load();
  // The peak restarts from the saved value, not from zero, because memory held across the reset
  // still counts. Peak() - AtReset() thus starts at 0.
  peak = atReset.load();
}

void StartCounting() {
  // Sections do not nest: an inner start wipes what the outer one has counted.
  counts = {};
  counting = true;
}

Counts StopCounting() {
  counting = false;
  return counts;
}

bool Counting() { return counting; }

}  // namespace voxharbor::testing::heap

using voxharbor::testing::heap::Give;
using voxharbor::testing::heap::Take;

void* operator new(std::size_t n) { return Take(n, 0, false); }
void* operator new[](std::size_t n) { return Take(n, 0, false); }
void* operator new(std::size_t n, std::align_val_t a) { return Take(n, static_cast<std::size_t>(a), false); }
void* operator new[](std::size_t n, std::align_val_t a) { return Take(n, static_cast<std::size_t>(a), false); }
// The nothrow forms must return null on failure, as an exception leaving a noexcept function would
// end the program.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Take(n, 0, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Take(n, 0, true); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Take(n, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Take(n, static_cast<std::size_t>(a), true);
}
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
// The size passed in is not needed, since Give asks the allocator.
void operator delete(void* p, std::size_t) noexcept { Give(p); }
void operator delete[](void* p, std::size_t) noexcept { Give(p); }
// free also takes blocks from aligned_alloc, so Give needs no alignment.
void operator delete(void* p, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Give(p); }
