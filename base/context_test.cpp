/*
 * Exercises how contexts end, by cancel, by deadline or through a parent, and which error they
 * then report. Deadlines are mostly driven by a FakeClock: Advance passes the time without real
 * waiting, and PendingTimers shows whether timers were released. The fake clock is declared before
 * the contexts that use it, because a context's destructor may still unschedule a timer on it.
 * Real threads and the system clock come in where waking and races are tested.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace voxharbor::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, ErrorTexts) {
  EXPECT_EQ(kErrCanceled.Message(), "context canceled");
  EXPECT_EQ(kErrDeadlineExceeded.Message(), "context deadline exceeded");
}

TEST(Context, BackgroundNeverEnds) {
  ContextPtr bg = Background();
  EXPECT_EQ(bg, Background());
  EXPECT_FALSE(bg->IsDone());
  EXPECT_FALSE(bg->Err());
  EXPECT_FALSE(bg->Deadline());
  EXPECT_FALSE(bg->Wait(0s));
}

// Each case builds a chain parent -> child on a fake clock, does one thing,
// and checks both contexts' errors.
TEST(Context, CancelVersusDeadline) {
  struct Case {
    std::string name;
    Duration parent_timeout;  // 0: parent has no deadline
    Duration child_timeout;   // 0: child has no deadline
    std::string action;       // "cancel-child", "cancel-parent", "advance", "cancel-then-advance"
    Duration advance;
    Error want_parent;
    Error want_child;
  };
  // In the row with 3 s and 10 s the child inherits the parent's 3 s deadline and arms no timer.
  // Advancing 3 s fires the parent's timer, and the child ends through its callback in the parent,
  // with the same error.
  const std::vector<Case> cases = {
      {"cancel child", 0s, 0s, "cancel-child", 0s, Error(), kErrCanceled},
      {"cancel parent ends child", 0s, 0s, "cancel-parent", 0s, kErrCanceled, kErrCanceled},
      {"child deadline", 0s, 5s, "advance", 5s, Error(), kErrDeadlineExceeded},
      {"before child deadline", 0s, 5s, "advance", 4999ms, Error(), Error()},
      {"parent deadline ends child", 3s, 10s, "advance", 3s, kErrDeadlineExceeded,
       kErrDeadlineExceeded},
      {"child deadline before parent's", 10s, 3s, "advance", 3s, Error(), kErrDeadlineExceeded},
      {"cancel sticks over deadline", 0s, 5s, "cancel-then-advance", 10s, Error(), kErrCanceled},
      {"cancel parent with deadlines", 10s, 5s, "cancel-parent", 0s, kErrCanceled, kErrCanceled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    // Zero must pick WithCancel: WithTimeout with 0 s would give a context that has already ended.
    CancelableContext parent = c.parent_timeout > 0s
                                   ? WithTimeout(Background(), c.parent_timeout, clock)
                                   : WithCancel(Background());
    CancelableContext child = c.child_timeout > 0s
                                  ? WithTimeout(parent.ctx, c.child_timeout, clock)
                                  : WithCancel(parent.ctx);
    if (c.action == "cancel-child") child.cancel();
    if (c.action == "cancel-parent") parent.cancel();
    if (c.action == "cancel-then-advance") child.cancel();
    // For cancel-then-advance, the 10 s step passes the 5 s deadline after the cancel, which shows
    // that the first reason stays.
    if (c.action == "advance" || c.action == "cancel-then-advance") clock.Advance(c.advance);
    EXPECT_EQ(parent.ctx->Err(), c.want_parent) << parent.ctx->Err().Message();
    EXPECT_EQ(child.ctx->Err(), c.want_child) << child.ctx->Err().Message();
    EXPECT_EQ(child.ctx->IsDone(), static_cast<bool>(c.want_child));
    EXPECT_EQ(parent.ctx->IsDone(), static_cast<bool>(c.want_parent));
  }
}

TEST(Context, DeadlineIsTheEarliestOfTheChain) {
  FakeClock clock;
  const MonoTime t0 = clock.Now();
  auto [a, cancel_a] = WithTimeout(Background(), 10s, clock);
  auto [b, cancel_b] = WithTimeout(a, 20s, clock);
  auto [c, cancel_c] = WithTimeout(b, 5s, clock);
  auto [d, cancel_d] = WithCancel(c);
  EXPECT_EQ(*a->Deadline(), t0 + 10s);
  // b asked for 20 s but is capped by a at 10 s; c's 5 s is earlier, and d takes it over
  // unchanged.
  EXPECT_EQ(*b->Deadline(), t0 + 10s);
  EXPECT_EQ(*c->Deadline(), t0 + 5s);
  EXPECT_EQ(*d->Deadline(), t0 + 5s);
  // The 20 s child needs no timer of its own: only a and c armed one.
  EXPECT_EQ(clock.PendingTimers(), 2u);
}

TEST(Context, DeadlineAlreadyPast) {
  FakeClock clock;
  auto [ctx, cancel] = WithDeadline(Background(), clock.Now() - 1s, clock);
  EXPECT_TRUE(ctx->IsDone());
  EXPECT_EQ(ctx->Err(), kErrDeadlineExceeded);
  // A negative timeout is turned into a deadline of now, and a deadline equal to now counts as
  // passed.
  auto [ctx2, cancel2] = WithTimeout(Background(), -5s, clock);
  EXPECT_EQ(ctx2->Err(), kErrDeadlineExceeded);
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(Context, ChildOfEndedParentEndsAtOnce) {
  auto [parent, cancel] = WithCancel(Background());
  cancel();
  auto [child, cancel_child] = WithCancel(parent);
  EXPECT_EQ(child->Err(), kErrCanceled);
  // The parent's error is taken over before the deadline is looked at, so no one-hour timer is
  // started on the system clock.
  auto [child2, cancel2] = WithTimeout(parent, 1h);
  EXPECT_EQ(child2->Err(), kErrCanceled);
}

TEST(Context, NullParentMeansBackground) {
  auto [ctx, cancel] = WithCancel(nullptr);
  EXPECT_FALSE(ctx->IsDone());
  cancel();
  cancel();  // again: nothing
  EXPECT_EQ(ctx->Err(), kErrCanceled);
}

TEST(Context, CancelReleasesTimer) {
  FakeClock clock;
  auto [ctx, cancel] = WithTimeout(Background(), 1h, clock);
  EXPECT_EQ(clock.PendingTimers(), 1u);
  cancel();
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(Context, DroppedChildIsReleased) {
  // A child that is dropped without cancel leaves nothing behind in its
  // parent or its clock.
  FakeClock clock;
  auto [parent, cancel] = WithCancel(Background());
  std::weak_ptr<Context> weak;
  {
    auto [child, cancel_child] = WithTimeout(parent, 1h, clock);
    weak = child;
    EXPECT_EQ(clock.PendingTimers(), 1u);
  }
  // Expiry shows that neither the parent's callback nor the clock's timer owns the child. Its
  // destructor took both out, so the timer count falls from 1 to 0.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(clock.PendingTimers(), 0u);
  cancel();  // no callback of the dead child runs
}

TEST(Context, WaitWokenFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Background());
  std::thread t([c = cancel] { c(); });
  // Either order works: if the thread cancels first, Wait finds the context ended and returns.
  ctx->Wait();
  t.join();
  EXPECT_EQ(ctx->Err(), kErrCanceled);
  EXPECT_TRUE(ctx->Wait(0s));
}

TEST(Context, SystemClockDeadlineFires) {
  auto [ctx, cancel] = WithTimeout(Background(), 1ms);
  // The 10 s is only an upper limit for a slow machine; the wait ends when the 1 ms timer fires.
  EXPECT_TRUE(ctx->Wait(10s));
  EXPECT_EQ(ctx->Err(), kErrDeadlineExceeded);
}

TEST(Context, OnDoneCallbacks) {
  auto [ctx, cancel] = WithCancel(Background());
  std::vector<std::string> ran;
  ctx->OnDone([&] {
    // The error is visible by the time callbacks run.
    ran.push_back("first:" + ctx->Err().Message());
  });
  auto id = ctx->OnDone([&] { ran.push_back("removed"); });
  EXPECT_TRUE(ctx->RemoveOnDone(id));
  cancel();
  cancel();
  // One entry only: the second callback was removed in time, and the second cancel does nothing.
  EXPECT_EQ(ran, (std::vector<std::string>{"first:context canceled"}));
  EXPECT_EQ(ctx->OnDone([&] { ran.push_back("late"); }), 0u);
  EXPECT_EQ(ran.back(), "late");
}

TEST(Context, ConcurrentCancelsAndDeadlineOneReason) {
  // Many threads cancel while the deadline fires; the error is set once and
  // every reader sees one of the two, never a change.
  for (int round = 0; round < 50; round++) {
    FakeClock clock;
    auto [ctx, cancel] = WithTimeout(Background(), 1s, clock);
    auto [child, cancel_child] = WithCancel(ctx);
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; i++) ts.emplace_back([c = cancel] { c(); });
    ts.emplace_back([&clock] { clock.Advance(1s); });
    // Waiting on the child covers the whole path, since here it can end only after ctx has, with
    // the error ctx got.
    child->Wait();
    for (auto& t : ts) t.join();
    Error err = ctx->Err();
    ASSERT_TRUE(err == kErrCanceled || err == kErrDeadlineExceeded);
    EXPECT_EQ(child->Err(), err);
    EXPECT_EQ(ctx->Err(), err);
  }
}

TEST(Context, DeepChainCancelsAll) {
  auto [root, cancel] = WithCancel(Background());
  std::vector<CancelableContext> chain;
  ContextPtr parent = root;
  for (int i = 0; i < 100; i++) {
    chain.push_back(WithCancel(parent));
    parent = chain.back().ctx;
  }
  cancel();
  // No wait is needed: cancel runs the callbacks on the calling thread, each level nested in the
  // one above, so all 100 children have ended when it returns.
  for (auto& c : chain) EXPECT_EQ(c.ctx->Err(), kErrCanceled);
}

}  // namespace
}  // namespace voxharbor::base
