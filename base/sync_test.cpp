/*
 * Exercises the waitable primitives and Select, one group of tests per type. Single-threaded tests
 * pin down return values and precedence: what is already ready or stored beats an ended context,
 * and a closed queue still drains. Threaded tests start a helper that closes, notifies, pushes or
 * cancels while the main thread waits; they fix no order between the two, so their expectations
 * must hold whether the event comes before or during the wait. Objects live on the test's stack
 * and are captured by reference, so helpers are joined before the scope ends.
 */
#include "base/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"

namespace voxharbor::base {
namespace {

using namespace std::chrono_literals;

// ---- Signal ----

TEST(Signal, ClosesOnce) {
  Signal s;
  EXPECT_FALSE(s.IsClosed());
  EXPECT_FALSE(s.WaitFor(0s));
  EXPECT_TRUE(s.Close());
  EXPECT_FALSE(s.Close());
  EXPECT_TRUE(s.IsClosed());
  EXPECT_TRUE(s.WaitFor(0s));
  s.Wait();  // returns at once
}

TEST(Signal, WakesEveryWaiterOnOtherThreads) {
  Signal s;
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; i++) {
    ts.emplace_back([&] {
      s.Wait();
      woke++;
    });
  }
  // Some threads may not have reached Wait yet. The count still comes to 4, because a closed
  // signal stays closed and a late Wait returns at once.
  s.Close();
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke, 4);
}

TEST(Signal, WaitWithContext) {
  Signal s;
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  // The signal is still open here, so the canceled context is the only thing that can end the
  // wait.
  EXPECT_TRUE(Is(s.Wait(ctx), kErrCanceled));
  s.Close();
  EXPECT_FALSE(s.Wait(ctx)) << "a closed signal wins over an ended context";
  EXPECT_FALSE(s.Wait(nullptr));
}

TEST(Signal, CallbacksRunOnceInOrderAfterClose) {
  Signal s;
  std::vector<int> ran;
  s.OnClose([&] { ran.push_back(1); });
  auto id2 = s.OnClose([&] { ran.push_back(2); });
  s.OnClose([&] {
    // Runs outside the signal's lock: the signal can be inspected.
    EXPECT_TRUE(s.IsClosed());
    ran.push_back(3);
  });
  // Removal succeeds only the first time; the second call finds no callback under that id.
  EXPECT_TRUE(s.RemoveOnClose(id2));
  EXPECT_FALSE(s.RemoveOnClose(id2));
  EXPECT_TRUE(ran.empty());
  s.Close();
  // The callbacks left run in the order they were registered, inside Close on this thread, so ran
  // can be read without a lock. With 2 removed, 1 and 3 remain.
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  s.Close();
  EXPECT_EQ(ran.size(), 2u);
  // Registered after the close: runs at once, id 0.
  EXPECT_EQ(s.OnClose([&] { ran.push_back(4); }), 0u);
  EXPECT_EQ(ran.back(), 4);
  EXPECT_FALSE(s.RemoveOnClose(0));
}

TEST(Signal, RemoveRacesCloseExactlyOnce) {
  // Either the removal succeeds and the callback never runs, or it fails
  // and the callback ran.
  for (int round = 0; round < 200; round++) {
    Signal s;
    std::atomic<int> ran{0};
    auto id = s.OnClose([&] { ran++; });
    std::thread closer([&] { s.Close(); });
    // Races the closer thread for the callback. Whichever gets it first decides the round, and
    // many rounds give both outcomes a chance.
    bool removed = s.RemoveOnClose(id);
    // The join must come before ran is read: a false result from RemoveOnClose can mean that the
    // callback is still running or about to run.
    closer.join();
    ASSERT_EQ(ran.load(), removed ? 0 : 1) << "round " << round;
  }
}

// ---- Kick ----

TEST(Kick, CoalescesNotifications) {
  Kick k;
  EXPECT_FALSE(k.Take());
  k.Notify();
  k.Notify();
  k.Notify();
  EXPECT_TRUE(k.Pending());
  // Three notifications filled one slot, so the first Take empties it and the next finds nothing.
  EXPECT_TRUE(k.Take());
  EXPECT_FALSE(k.Take());
  EXPECT_FALSE(k.WaitFor(0s));
}

TEST(Kick, WaitTakesTheSlot) {
  Kick k;
  std::thread t([&] { k.Notify(); });
  EXPECT_FALSE(k.Wait(nullptr));
  t.join();
  // Wait consumed the kick itself, so no separate Take is needed after it.
  EXPECT_FALSE(k.Pending());
}

TEST(Kick, WaitEndsWithContext) {
  Kick k;
  auto [ctx, cancel] = WithCancel(Background());
  // The init-capture gives the thread its own copy of cancel, a structured binding, which lambdas
  // before C++20 cannot capture by its plain name.
  std::thread t([c = cancel] { c(); });
  EXPECT_TRUE(Is(k.Wait(ctx), kErrCanceled));
  t.join();
  k.Notify();
  EXPECT_FALSE(k.Wait(ctx)) << "a pending kick wins over an ended context";
}

// ---- BoundedQueue ----

TEST(BoundedQueue, TryPushReportsFullAndClosed) {
  // A row uses only the field for its own op: want_push is ignored for pops, want_pop for pushes,
  // and both for close.
  struct Step {
    std::string op;  // "push", "pop", "close"
    int value;
    PushResult want_push;
    std::optional<int> want_pop;
  };
  // With capacity 2, items 1 and 2 fill the queue and 3 is refused. Popping 1 makes room for 4,
  // leaving 2 and 4, so 5 is refused. Push 6 then meets a queue that is both full and closed, and
  // kClosed must win over kFull.
  const std::vector<Step> steps = {
      {"push", 1, PushResult::kOk, {}},
      {"push", 2, PushResult::kOk, {}},
      {"push", 3, PushResult::kFull, {}},
      {"pop", 0, {}, 1},
      {"push", 4, PushResult::kOk, {}},
      {"push", 5, PushResult::kFull, {}},
      {"close", 0, {}, {}},
      {"push", 6, PushResult::kClosed, {}},
      {"pop", 0, {}, 2},  // drains after close
      {"pop", 0, {}, 4},
      {"pop", 0, {}, std::nullopt},
  };
  BoundedQueue<int> q(2);
  EXPECT_EQ(q.Capacity(), 2u);
  for (size_t i = 0; i < steps.size(); i++) {
    SCOPED_TRACE("step " + std::to_string(i) + " " + steps[i].op);
    const Step& s = steps[i];
    if (s.op == "push") {
      EXPECT_EQ(q.TryPush(s.value), s.want_push);
    } else if (s.op == "pop") {
      EXPECT_EQ(q.TryPop(), s.want_pop);
    } else {
      q.Close();
    }
  }
  EXPECT_TRUE(q.IsClosed());
  // Both forms of Pop return at once on a closed, empty queue, even with no context to end the
  // wait.
  EXPECT_TRUE(Is(q.Pop(nullptr).error(), kErrQueueClosed));
  EXPECT_EQ(q.Pop(), std::nullopt);
}

TEST(BoundedQueue, ZeroCapacityMeansOne) {
  BoundedQueue<int> q(0);
  EXPECT_EQ(q.TryPush(1), PushResult::kOk);
  EXPECT_EQ(q.TryPush(2), PushResult::kFull);
}

TEST(BoundedQueue, MoveOnlyItems) {
  BoundedQueue<std::unique_ptr<int>> q(1);
  EXPECT_EQ(q.TryPush(std::make_unique<int>(7)), PushResult::kOk);
  auto r = q.Pop(Background());
  ASSERT_TRUE(r.ok());
  // The first star reaches the unique_ptr held by the result, the second the int it owns.
  EXPECT_EQ(**r, 7);
}

TEST(BoundedQueue, PopWaitsForPushFromAnotherThread) {
  BoundedQueue<std::string> q(4);
  std::thread t([&] { EXPECT_EQ(q.TryPush("hello"), PushResult::kOk); });
  auto r = q.Pop(Background());
  t.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "hello");
}

TEST(BoundedQueue, PopEndsOnCloseAndOnContext) {
  {
    BoundedQueue<int> q(1);
    std::thread t([&] { q.Close(); });
    EXPECT_TRUE(Is(q.Pop(Background()).error(), kErrQueueClosed));
    t.join();
  }
  {
    BoundedQueue<int> q(1);
    auto [ctx, cancel] = WithCancel(Background());
    std::thread t([c = cancel] { c(); });
    EXPECT_TRUE(Is(q.Pop(ctx).error(), kErrCanceled));
    t.join();
  }
  {
    // A fake clock's deadline ends the wait.
    FakeClock clock;
    BoundedQueue<int> q(1);
    auto [ctx, cancel] = WithTimeout(Background(), 5s, clock);
    std::thread t([&clock] {
      clock.BlockUntilTimers(1);
      // Advancing by the full 5s timeout reaches the context's deadline without that much real
      // time passing.
      clock.Advance(5s);
    });
    EXPECT_TRUE(Is(q.Pop(ctx).error(), kErrDeadlineExceeded));
    t.join();
  }
}

TEST(BoundedQueue, QueuedItemWinsOverEndedContext) {
  BoundedQueue<int> q(2);
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  ASSERT_EQ(q.TryPush(1), PushResult::kOk);
  auto r = q.Pop(ctx);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 1);
  // The same ended context now decides the result, since the queue is empty and still open.
  EXPECT_TRUE(Is(q.Pop(ctx).error(), kErrCanceled));
}

TEST(BoundedQueue, PushWaitsForRoom) {
  BoundedQueue<int> q(1);
  ASSERT_EQ(q.TryPush(1), PushResult::kOk);
  // The pop must yield 1: Push cannot add 2 until 1 has left the only place.
  std::thread t([&] { EXPECT_EQ(q.TryPop(), std::optional<int>(1)); });
  // Blocks until the other thread made room (or returns at once when it
  // already had).
  EXPECT_FALSE(q.Push(2, Background()));
  t.join();
  EXPECT_EQ(q.TryPop(), std::optional<int>(2));
}

TEST(BoundedQueue, PushEndsOnCloseAndOnContext) {
  BoundedQueue<int> q(1);
  ASSERT_EQ(q.TryPush(1), PushResult::kOk);
  auto [ctx, cancel] = WithCancel(Background());
  std::thread t1([c = cancel] { c(); });
  // Item 1 is never popped in this test, so the queue stays full and a Push can end only with an
  // error.
  EXPECT_TRUE(Is(q.Push(2, ctx), kErrCanceled));
  t1.join();
  std::thread t2([&] { q.Close(); });
  EXPECT_TRUE(Is(q.Push(3, Background()), kErrQueueClosed));
  t2.join();
}

TEST(BoundedQueue, ProducersConsumersAndCloseRace) {
  // Every item that TryPush accepted is popped exactly once, even with
  // Close racing the producers.
  constexpr int kProducers = 4, kConsumers = 3, kPerProducer = 2000;
  BoundedQueue<int> q(16);
  std::atomic<int> accepted{0};
  std::mutex mu;
  std::multiset<int> popped;
  std::vector<std::thread> ts;
  // Each producer appends only to its own vector, so no lock is needed; the vectors are read after
  // the joins.
  std::vector<std::vector<int>> accepted_by(kProducers);
  for (int p = 0; p < kProducers; p++) {
    ts.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; i++) {
        // Gives each item a distinct value, for example 3 * 2000 + 5 = 6005, so a lost or doubled
        // item shows up in the final comparison.
        int v = p * kPerProducer + i;
        for (;;) {
          PushResult r = q.TryPush(v);
          if (r == PushResult::kOk) {
            accepted_by[p].push_back(v);
            accepted++;
            break;
          }
          if (r == PushResult::kClosed) return;
          // Full: let the consumers catch up and offer the same item
          // again, so that the 500 accepted items the closing waits for
          // always come, however slowly the consumers run.
          std::this_thread::yield();
        }
      }
    });
  }
  for (int c = 0; c < kConsumers; c++) {
    ts.emplace_back([&] {
      // Pop returns nullopt only once the queue is closed and empty, so consumers take what is
      // left after Close before they exit.
      while (auto v = q.Pop()) {
        std::lock_guard lk(mu);
        popped.insert(*v);
      }
    });
  }
  // Close once some items went through.
  while (accepted.load() < 500) std::this_thread::yield();
  q.Close();
  for (auto& t : ts) t.join();
  std::multiset<int> want;
  for (auto& v : accepted_by) want.insert(v.begin(), v.end());
  EXPECT_EQ(popped, want);
}

// ---- SlotQueue ----

TEST(SlotQueue, NewestWins) {
  SlotQueue<std::string> s;
  EXPECT_EQ(s.TryTake(), std::nullopt);
  EXPECT_TRUE(s.Put("a"));
  EXPECT_TRUE(s.Put("b"));
  EXPECT_EQ(s.TryTake(), std::optional<std::string>("b"));
  EXPECT_EQ(s.TryTake(), std::nullopt);
  EXPECT_TRUE(s.Put("c"));
  s.Close();
  EXPECT_FALSE(s.Put("d"));
  EXPECT_TRUE(s.IsClosed());
  auto r = s.Take(nullptr);  // the held value is still delivered
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "c");
  EXPECT_TRUE(Is(s.Take(nullptr).error(), kErrQueueClosed));
}

TEST(SlotQueue, TakeWaitsAndEndsWithContext) {
  SlotQueue<int> s;
  std::thread t([&] { s.Put(5); });
  auto r = s.Take(Background());
  t.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 5);
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  // The 5 was already taken, so the slot is empty and the canceled context ends the wait.
  EXPECT_TRUE(Is(s.Take(ctx).error(), kErrCanceled));
}

// ---- Select ----

TEST(Select, ReportsLowestReadyIndex) {
  Signal sig;
  Kick kick;
  BoundedQueue<int> q(1);
  SlotQueue<int> slot;
  struct Case {
    std::string name;
    std::function<void()> prepare;
    int want;
  };
  // The cases build on each other and nothing is reset. Each step makes a source with a lower
  // index ready while the earlier ones stay ready, so the expected index falls from 3 to 0.
  const std::vector<Case> cases = {
      {"nothing ready", [] {}, -1},
      {"slot", [&] { slot.Put(1); }, 3},
      {"queue beats slot", [&] { (void)q.TryPush(1); }, 2},
      {"kick beats queue", [&] { kick.Notify(); }, 1},
      {"signal beats all", [&] { sig.Close(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    // A deadline already past: Select looks once and returns.
    EXPECT_EQ(Select({&sig, &kick, &q, &slot}, std::chrono::steady_clock::now()), c.want);
    EXPECT_EQ(SelectFor({&sig, &kick, &q, &slot}, 0s), c.want);
  }
  // The null entry keeps its place in the numbering, so the closed signal is reported as 1.
  EXPECT_EQ(Select({nullptr, &sig}), 1) << "null entries are never ready";
  EXPECT_TRUE(kick.Pending()) << "Select only looks; it takes nothing";
}

TEST(Select, ClosedQueueIsReady) {
  BoundedQueue<int> q(1);
  q.Close();
  // The queue holds nothing, yet closing makes it ready, so a selecting consumer learns that it
  // has ended.
  EXPECT_EQ(SelectFor({&q}, 0s), 0);
}

TEST(Select, WokenFromAnotherThread) {
  Kick a, b;
  std::thread t([&] { b.Notify(); });
  EXPECT_EQ(Select({&a, &b}), 1);
  t.join();
}

TEST(Select, ContextDoneAsSource) {
  Kick k;
  FakeClock clock;
  auto [ctx, cancel] = WithTimeout(Background(), 1s, clock);
  std::thread t([&clock] {
    clock.BlockUntilTimers(1);
    clock.Advance(1s);
  });
  EXPECT_EQ(Select({&k, &ctx->Done()}), 1);
  t.join();
  EXPECT_TRUE(Is(ctx->Err(), kErrDeadlineExceeded));
}

TEST(Select, SameSourceTwice) {
  Kick k;
  std::thread t([&] { k.Notify(); });
  // One Notify makes both entries ready, and the lower index is the answer.
  EXPECT_EQ(Select({&k, &k}), 0);
  t.join();
}

// ReadyFromSecondLook: a source that becomes ready right after its first
// check, as a kick notified by another thread between Select's checks of
// two places.
class ReadyFromSecondLook final : public Waitable {
 protected:
  // Answers false to the first call and true to later ones. The counter is mutable because this
  // method is const.
  bool ReadyLocked() const override { return looks_++ > 0; }

 private:
  mutable int looks_ = 0;
};

TEST(Select, SameSourceReadyBetweenItsPlacesAnswersWithTheFirst) {
  ReadyFromSecondLook s;
  Kick other;
  // In a plain left-to-right pass, s is not ready at index 1 but ready at index 2. By then index 1
  // is ready too, so the lowest ready index is 1, not 2.
  EXPECT_EQ(Select({&other, &s, &s}), 1);
}

}  // namespace
}  // namespace voxharbor::base
