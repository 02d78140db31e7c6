// The global allocation functions of this binary, counting what they hand
// out by the allocator's usable size (so a free subtracts exactly what its
// allocation added).
#include "tests/decode/heap_count.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace voxharbor::testing::heap {
namespace {

// Replaces the global new and delete with Take and Give, which keep a running byte count and its
// highest value in shared atomics, across threads. Reset makes the current count the baseline and
// restarts the peak from it, so Peak minus AtReset is the largest growth since then.
std::atomic<std::size_t> now{0}, peak{0}, atReset{0};

void* Take(std::size_t n, bool nothrow) {
  // malloc(0) may return null, which would look like a failed allocation, so an empty request asks
  // for one byte.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  const std::size_t held = now.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t seen = peak.load();
  // A failed exchange reloads seen, so the loop stops once another thread has stored a peak at
  // least as high.
  while (held > seen && !peak.compare_exchange_weak(seen, held)) {
  }
  return p;
}

void Give(void* p) {
  if (p == nullptr) return;
  // The size must be read before the block is freed.
  now.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

std::size_t Now() { return now.load(); }
std::size_t Peak() { return peak.load(); }
std::size_t AtReset() { return atReset.load(); }
void Reset() {
  atReset = now.load();
  peak = atReset.load();
}

}  // namespace voxharbor::testing::heap

using voxharbor::testing::heap::Give;
using voxharbor::testing::heap::Take;

void* operator new(std::size_t n) { return Take(n, false); }
void* operator new[](std::size_t n) { return Take(n, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Take(n, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Take(n, true); }
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, std::size_t) noexcept { Give(p); }
void operator delete[](void* p, std::size_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }
