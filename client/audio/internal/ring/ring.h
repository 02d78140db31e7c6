// Lock-free hand-over between the audio device callbacks and the engine's
// worker tasks.
//
//   Floats: a ring of float samples, one producer and one consumer.
//   Queue<T>: a bounded queue of any element type, one producer and one
//             consumer (several producers serialise with a lock of their own).
//   Stamp: a seqlock-protected pair {time, sample position}, one writer and
//          any number of readers.
//
// Neither side of Floats or Queue ever blocks, spins or allocates, so both
// may run inside a device callback:
//
//   ring::Floats mic(16384);                 // capture callback -> worker
//   mic.Write(callbackSamples);              // in the capture callback
//   float frame[480];
//   if (mic.Len() >= 480) mic.Read(frame);   // in the capture worker
//
// Memory ordering: a producer writes the data first and then publishes its
// position with a release store; a consumer loads the other side's position
// with acquire before touching the data and publishes its own position only
// after it has copied the data out. Each side reads its own position with a
// relaxed load (only it ever writes it).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace voxharbor::audio::ring {

// kCacheLine: the producer position, the consumer position and the
// read-only fields each sit on a 64-byte line of their own, so the two
// sides never write the same cache line.
inline constexpr std::size_t kCacheLine = 64;

// The positions are plain atomic words, so neither side can end up inside
// a lock of the atomics library.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// RoundCapacity returns the power of two used for a requested capacity:
// the capacity itself when it is one, else the next larger power of two;
// 0 and 1 give 1.
std::size_t RoundCapacity(std::size_t requested);

// Floats: single-producer single-consumer ring of float samples. The
// positions count every sample since the ring was made (64 bits do not wrap
// in practice), so the consumer can use ReadPos as a sample clock.
// Invariant: 0 <= Written() - ReadPos() <= Cap().
class alignas(kCacheLine) Floats {
 public:
  // A ring of `capacity` samples, rounded up to a power of two.
  explicit Floats(std::size_t capacity);
  Floats(const Floats&) = delete;
  Floats& operator=(const Floats&) = delete;

  // Write (producer): copies as many samples as fit, wrapping at the end of
  // the storage, then publishes them; returns the count (0 when full).
  // Samples that do not fit are not written.
  std::size_t Write(std::span<const float> samples);

  // Read (consumer): copies min(dst.size(), Len()) samples into dst, then
  // frees their slots; returns the count.
  std::size_t Read(std::span<float> dst);

  // Discard (consumer): drops min(max(n, 0), Len()) samples without copying;
  // returns that count.
  std::size_t Discard(std::int64_t n);

  // Len: samples buffered. Exact on either side for its own view; another
  // task gets a value between 0 and Cap(). The two positions are read one
  // after the other, so for that task both may move in between: the
  // consumer's is read first (read second, it could have passed the
  // producer's value and the difference would wrap), and the result is
  // capped at Cap() (the producer may have refilled the slots meanwhile).
  std::size_t Len() const {
    const std::uint64_t r = r_.load(std::memory_order_acquire);
    const std::uint64_t w = w_.load(std::memory_order_acquire);
    return static_cast<std::size_t>(std::min<std::uint64_t>(w - r, Cap()));
  }
  std::size_t Cap() const { return mask_ + 1; }
  // Written: samples ever written.
  std::uint64_t Written() const { return w_.load(std::memory_order_acquire); }
  // ReadPos: samples ever read or discarded.
  std::uint64_t ReadPos() const { return r_.load(std::memory_order_acquire); }

 private:
  // Read-only after construction.
  std::unique_ptr<float[]> buf_;
  std::size_t mask_;
  alignas(kCacheLine) std::atomic<std::uint64_t> w_{0};  // producer's line
  alignas(kCacheLine) std::atomic<std::uint64_t> r_{0};  // consumer's line
  // alignas on the class pads the end to a full line.
};

// Queue: single-producer single-consumer bounded queue. T must be default
// constructible and movable; a popped slot is reset to T{} so the queue
// keeps no reference to payloads it has handed out.
// Invariant: 0 <= tail - head <= Cap().
template <class T>
class alignas(kCacheLine) Queue {
 public:
  // A queue of `capacity` elements, rounded up to a power of two.
  explicit Queue(std::size_t capacity)
      : buf_(std::make_unique<T[]>(RoundCapacity(capacity))),
        mask_(RoundCapacity(capacity) - 1) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Push (producer): stores v and returns true when there is room; when the
  // queue is full returns false and stores nothing (v is left untouched).
  bool Push(T&& v) { return Put(std::move(v)); }
  bool Push(const T& v) { return Put(v); }

  // Pop (consumer): the oldest element, or nullopt when empty.
  std::optional<T> Pop() {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    T& slot = buf_[head & mask_];
    std::optional<T> out(std::move(slot));
    slot = T{};
    head_.store(head + 1, std::memory_order_release);
    return out;
  }

  // Len: elements queued; between 0 and Cap() for any task, for the reason
  // given at Floats::Len.
  std::size_t Len() const {
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    return static_cast<std::size_t>(std::min<std::uint64_t>(tail - head, Cap()));
  }
  std::size_t Cap() const { return mask_ + 1; }

 private:
  // Put checks for room before touching v, so a full queue neither moves
  // nor copies it.
  template <class U>
  bool Put(U&& v) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) > mask_) return false;
    buf_[tail & mask_] = std::forward<U>(v);
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  std::unique_ptr<T[]> buf_;
  std::size_t mask_;
  alignas(kCacheLine) std::atomic<std::uint64_t> tail_{0};  // producer's line
  alignas(kCacheLine) std::atomic<std::uint64_t> head_{0};  // consumer's line
};

// Stamp: a {time, position} pair written by one task and read by any
// number of tasks as a consistent pair (a seqlock). The writer never waits;
// a reader retries while a write is in progress. No padding: it is written
// once per capture callback, next to the ring's producer side.
class Stamp {
 public:
  struct Value {
    std::int64_t t = 0;
    std::uint64_t pos = 0;
    friend bool operator==(const Value&, const Value&) = default;
  };

  // Store (writer only).
  void Store(std::int64_t t, std::uint64_t pos);
  // Load (any reader): a pair that one Store wrote. After every 64 failed
  // attempts the reader yields the processor.
  Value Load() const;

 private:
  std::atomic<std::uint64_t> seq_{0};  // odd while a write is in progress
  std::atomic<std::int64_t> t_{0};
  std::atomic<std::uint64_t> pos_{0};
};

}  // namespace voxharbor::audio::ring
