#include "client/audio/internal/ring/ring.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <thread>

namespace voxharbor::audio::ring {

std::size_t RoundCapacity(std::size_t requested) {
  return std::bit_ceil(std::max<std::size_t>(requested, 1));
}

Floats::Floats(std::size_t capacity)
    : buf_(std::make_unique<float[]>(RoundCapacity(capacity))),
      mask_(RoundCapacity(capacity) - 1) {}

std::size_t Floats::Write(std::span<const float> samples) {
  const std::uint64_t w = w_.load(std::memory_order_relaxed);
  const std::uint64_t r = r_.load(std::memory_order_acquire);
  const std::size_t room = Cap() - static_cast<std::size_t>(w - r);
  const std::size_t n = std::min(room, samples.size());
  if (n == 0) return 0;
  const std::size_t at = static_cast<std::size_t>(w & mask_);
  const std::size_t first = std::min(n, Cap() - at);
  std::memcpy(buf_.get() + at, samples.data(), first * sizeof(float));
  if (n > first) std::memcpy(buf_.get(), samples.data() + first, (n - first) * sizeof(float));
  w_.store(w + n, std::memory_order_release);
  return n;
}

std::size_t Floats::Read(std::span<float> dst) {
  const std::uint64_t r = r_.load(std::memory_order_relaxed);
  const std::uint64_t w = w_.load(std::memory_order_acquire);
  const std::size_t n = std::min(static_cast<std::size_t>(w - r), dst.size());
  if (n == 0) return 0;
  const std::size_t at = static_cast<std::size_t>(r & mask_);
  const std::size_t first = std::min(n, Cap() - at);
  std::memcpy(dst.data(), buf_.get() + at, first * sizeof(float));
  if (n > first) std::memcpy(dst.data() + first, buf_.get(), (n - first) * sizeof(float));
  // Publish only after the copy: the producer may overwrite the slots now.
  r_.store(r + n, std::memory_order_release);
  return n;
}

std::size_t Floats::Discard(std::int64_t n) {
  if (n <= 0) return 0;
  const std::uint64_t r = r_.load(std::memory_order_relaxed);
  const std::uint64_t w = w_.load(std::memory_order_acquire);
  const std::size_t k = static_cast<std::size_t>(
      std::min<std::uint64_t>(w - r, static_cast<std::uint64_t>(n)));
  if (k > 0) r_.store(r + k, std::memory_order_release);
  return k;
}

// The seqlock's ordering: the writer makes seq odd, then a release fence
// orders that before the data stores, so a reader that sees any new data
// also sees the odd (or a later) seq on its second read; the final release
// store of the even seq publishes the data. The reader's acquire fence
// orders its data loads before its second seq load. The data are atomics
// themselves, so a reader racing a writer reads torn pairs (which it then
// throws away) without a data race.
//
// GCC warns that ThreadSanitizer does not model stand-alone fences; it still
// sees no race here because every shared field is an atomic.
#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wtsan"
#endif

void Stamp::Store(std::int64_t t, std::uint64_t pos) {
  const std::uint64_t s = seq_.load(std::memory_order_relaxed);
  seq_.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  t_.store(t, std::memory_order_relaxed);
  pos_.store(pos, std::memory_order_relaxed);
  seq_.store(s + 2, std::memory_order_release);
}

Stamp::Value Stamp::Load() const {
  for (unsigned attempt = 1;; ++attempt) {
    const std::uint64_t s1 = seq_.load(std::memory_order_acquire);
    if ((s1 & 1) == 0) {
      Value v{t_.load(std::memory_order_relaxed), pos_.load(std::memory_order_relaxed)};
      std::atomic_thread_fence(std::memory_order_acquire);
      if (seq_.load(std::memory_order_relaxed) == s1) return v;
    }
    if (attempt % 64 == 0) std::this_thread::yield();
  }
}

#pragma GCC diagnostic pop

}  // namespace voxharbor::audio::ring
