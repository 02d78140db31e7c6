/*
 * Exercises the sample ring Floats, the element Queue and the two-value Stamp, first on one thread
 * with exact counts, then with threads running against each other. The single-thread tests pin
 * down the edges: full, empty, wrapped and undersized requests. In the stress tests the receiving
 * side can recompute what it should get, so a lost, repeated or mixed value shows without a copy
 * of the input. Observers and readers count faults in atomics, which the test thread checks after
 * the joins.
 */
#include "client/audio/internal/ring/ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace voxharbor::audio::ring {
namespace {

static_assert(alignof(Floats) == kCacheLine && sizeof(Floats) % kCacheLine == 0);
static_assert(alignof(Queue<int>) == kCacheLine && sizeof(Queue<int>) % kCacheLine == 0);
static_assert(sizeof(Floats) >= 3 * kCacheLine, "read-only fields, w and r on lines of their own");

std::vector<float> Seq(float from, std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<float>(i);
  return v;
}

TEST(RoundCapacity, PowersOfTwo) {
  struct Row { std::size_t in, want; };
  // A request for 0 still gives one slot, and a power of two stays as it is: 16 gives 16, while 17
  // gives 32.
  for (const Row& r : std::vector<Row>{{0, 1}, {1, 1}, {2, 2}, {3, 4}, {16, 16}, {17, 32},
                                       {16384, 16384}, {10000, 16384}}) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(RoundCapacity(r.in), r.want);
    EXPECT_EQ(Floats(r.in).Cap(), r.want);
    EXPECT_EQ(Queue<int>(r.in).Cap(), r.want);
  }
}

TEST(Floats, WriteWrapsAroundTheEnd) {
  Floats f(16);
  ASSERT_EQ(f.Write(Seq(0, 10)), 10u);
  std::vector<float> out(8);
  ASSERT_EQ(f.Read(out), 8u);
  EXPECT_EQ(out, Seq(0, 8));
  // 2 buffered, 14 free: six go into slots 10..15 and eight wrap to 0..7.
  EXPECT_EQ(f.Write(Seq(100, 20)), 14u);
  EXPECT_EQ(f.Len(), 16u);
  EXPECT_EQ(f.Written(), 24u);
  EXPECT_EQ(f.ReadPos(), 8u);
  EXPECT_EQ(f.Write(Seq(0, 1)), 0u) << "full";
  std::vector<float> all(32);
  ASSERT_EQ(f.Read(all), 16u);
  // 8 and 9 are left from the first write; only 100 to 113 of the 20 offered samples fitted behind
  // them.
  std::vector<float> want = {8, 9};
  for (float v : Seq(100, 14)) want.push_back(v);
  all.resize(16);
  EXPECT_EQ(all, want);
  EXPECT_EQ(f.ReadPos(), 24u);
}

TEST(Floats, ReadEmptyAndDiscard) {
  Floats f(16);
  std::vector<float> out(4);
  EXPECT_EQ(f.Read(out), 0u);
  EXPECT_EQ(f.ReadPos(), 0u);
  ASSERT_EQ(f.Write(Seq(0, 6)), 6u);
  struct Row { std::int64_t n; std::size_t want; std::uint64_t pos; };
  // The rows run in order on one ring of 6 samples: negative and zero take nothing, 2 moves the
  // position to 2, 10 is cut to the 4 left, and 1 finds the ring empty.
  for (const Row& r : std::vector<Row>{{-3, 0, 0}, {0, 0, 0}, {2, 2, 2}, {10, 4, 6}, {1, 0, 6}}) {
    SCOPED_TRACE(r.n);
    EXPECT_EQ(f.Discard(r.n), r.want);
    EXPECT_EQ(f.ReadPos(), r.pos);
  }
  EXPECT_EQ(f.Len(), 0u);
}

TEST(Floats, ShortDestinationReadsOnlyWhatFits) {
  Floats f(8);
  ASSERT_EQ(f.Write(Seq(1, 5)), 5u);
  std::vector<float> out(3);
  EXPECT_EQ(f.Read(out), 3u);
  EXPECT_EQ(out, Seq(1, 3));
  EXPECT_EQ(f.Len(), 2u);
  EXPECT_EQ(f.Read(std::span<float>()), 0u);
}

TEST(Queue, PushFullAndPopEmpty) {
  Queue<int> q(4);
  EXPECT_FALSE(q.Pop().has_value());
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(q.Push(i));
  EXPECT_FALSE(q.Push(5));
  EXPECT_EQ(q.Len(), 4u);
  for (int i = 1; i <= 4; ++i) {
    auto v = q.Pop();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, i);
  }
  EXPECT_FALSE(q.Pop().has_value());
  EXPECT_EQ(q.Len(), 0u);
}

TEST(Queue, FullPushLeavesValueAndQueueUntouched) {
  Queue<std::shared_ptr<int>> q(1);
  ASSERT_TRUE(q.Push(std::make_shared<int>(1)));
  auto second = std::make_shared<int>(2);
  // std::move is only a cast, so second keeps its pointer unless Push really takes it; capacity 1
  // makes this push hit a full queue.
  EXPECT_FALSE(q.Push(std::move(second)));
  ASSERT_NE(second, nullptr) << "a refused element is not moved from";
  auto got = q.Pop();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, 1);
}

TEST(Queue, PoppedSlotKeepsNoReference) {
  Queue<std::shared_ptr<int>> q(2);
  auto payload = std::make_shared<int>(7);
  ASSERT_TRUE(q.Push(payload));
  EXPECT_EQ(payload.use_count(), 2);
  auto got = q.Pop();
  ASSERT_TRUE(got.has_value());
  // If the slot still held a reference, the count would be 3 and the payload would outlive its
  // last real user.
  EXPECT_EQ(payload.use_count(), 2) << "the caller's copy and the popped one, none in the slot";
  got.reset();
  EXPECT_EQ(payload.use_count(), 1);
}

TEST(Stamp, LoadReturnsWhatWasStored) {
  Stamp s;
  EXPECT_EQ(s.Load(), (Stamp::Value{0, 0}));
  s.Store(5, 480);
  EXPECT_EQ(s.Load(), (Stamp::Value{5, 480}));
  // A negative time and a position above 32 bits show that neither half is narrowed or loses its
  // sign.
  s.Store(-7, 1ull << 40);
  EXPECT_EQ(s.Load(), (Stamp::Value{-7, 1ull << 40}));
}

// Stress tests: one producer and one consumer hammer the structure with
// chunk sizes that keep changing, and the consumer checks that every value
// arrives once and in order. Bounded in count, so they end by themselves;
// under ThreadSanitizer they also prove the hand-over race free.

TEST(FloatsStress, EverySampleArrivesOnceInOrder) {
  constexpr std::uint64_t kTotal = 300000;
  Floats f(64);
  // A third task (statistics) reads Len while both sides run: it must
  // always see a count that fits the ring.
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> wild{0};
  std::thread observer([&] {
    while (!done.load(std::memory_order_acquire)) {
      if (f.Len() > f.Cap()) wild.fetch_add(1);
      std::this_thread::yield();
    }
  });
  std::thread producer([&] {
    std::vector<float> chunk(37);
    std::uint64_t next = 0, round = 0;
    while (next < kTotal) {
      // Sizes run 1, 8, 15, 22, 29, 36, 6 and so on, up to 37, the length of chunk; the last is
      // cut so that exactly kTotal samples are sent.
      const std::size_t n = std::min<std::uint64_t>(1 + (round++ * 7) % 37, kTotal - next);
      for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<float>((next + i) % 65536);
      const std::size_t put = f.Write(std::span<const float>(chunk.data(), n));
      // Only the accepted part counts, so a refused tail is generated again with the same values
      // next round.
      next += put;
      if (put == 0) std::this_thread::yield();
    }
  });
  std::vector<float> chunk(29);
  std::uint64_t got = 0, round = 0, bad = 0;
  while (got < kTotal) {
    std::size_t n;
    // Every fifth round skips 1 to 3 samples instead; got still grows by the count, so the next
    // read is compared at the right position.
    if (round % 5 == 4) {
      n = f.Discard(static_cast<std::int64_t>(1 + round % 3));
    } else {
      n = f.Read(std::span<float>(chunk.data(), 1 + (round * 5) % 29));
      for (std::size_t i = 0; i < n; ++i)
        if (chunk[i] != static_cast<float>((got + i) % 65536)) ++bad;
    }
    ++round;
    got += n;
    if (n == 0) std::this_thread::yield();
    ASSERT_EQ(f.ReadPos(), got);
  }
  producer.join();
  // The observer loops until it sees this flag, so setting it must come before the join or the
  // test would hang.
  done.store(true, std::memory_order_release);
  observer.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(wild.load(), 0u);
  EXPECT_EQ(f.Written(), kTotal);
  EXPECT_EQ(f.Len(), 0u);
}

TEST(QueueStress, EveryElementArrivesOnceInOrder) {
  constexpr std::uint64_t kTotal = 200000;
  Queue<std::unique_ptr<std::uint64_t>> q(16);
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> wild{0};
  std::thread observer([&] {
    while (!done.load(std::memory_order_acquire)) {
      if (q.Len() > q.Cap()) wild.fetch_add(1);
      std::this_thread::yield();
    }
  });
  std::thread producer([&] {
    for (std::uint64_t i = 0; i < kTotal;) {
      // A refused element is freed at the end of the pass and built again with the same i, which
      // moves on only after a successful push.
      auto v = std::make_unique<std::uint64_t>(i);
      if (q.Push(std::move(v))) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::uint64_t want = 0, bad = 0;
  while (want < kTotal) {
    auto v = q.Pop();
    if (!v) {
      std::this_thread::yield();
      continue;
    }
    if (!*v || **v != want) ++bad;
    ++want;
  }
  producer.join();
  done.store(true, std::memory_order_release);
  observer.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(wild.load(), 0u);
  EXPECT_EQ(q.Len(), 0u);
}

TEST(StampStress, ReadersNeverSeeATornPair) {
  constexpr std::int64_t kStores = 200000;
  Stamp s;
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> torn{0}, backwards{0};
  std::vector<std::thread> readers;
  for (int k = 0; k < 2; ++k) {
    readers.emplace_back([&] {
      std::int64_t last = 0;
      while (!done.load(std::memory_order_acquire)) {
        const Stamp::Value v = s.Load();
        // The writer stores pos as 480 times t, and the initial 0, 0 fits too, so a mix of two
        // stores breaks the relation.
        if (v.pos != static_cast<std::uint64_t>(v.t) * 480) torn.fetch_add(1);
        // One thread stores rising times, so a falling t means an older pair was returned after a
        // newer one.
        if (v.t < last) backwards.fetch_add(1);
        last = v.t;
      }
    });
  }
  for (std::int64_t i = 1; i <= kStores; ++i) s.Store(i, static_cast<std::uint64_t>(i) * 480);
  done.store(true, std::memory_order_release);
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_EQ(backwards.load(), 0u);
  EXPECT_EQ(s.Load(), (Stamp::Value{kStores, kStores * 480}));
}

}  // namespace
}  // namespace voxharbor::audio::ring
