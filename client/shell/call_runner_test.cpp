/*
 * Checks CallRunner's limits with real threads. Calls are held at a shared gate, or waited for one
 * by one, so that the running count settles at a known value before it is tested; opening the gate
 * then lets the held calls finish.
 */
#include "client/shell/call_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>


namespace voxharbor::shell {
namespace {

using namespace std::chrono_literals;

// waitUntil polls cond for up to 10 s.
template <class F>
bool waitUntil(F cond) {
  // The condition is read once more after the loop, so one that comes true during the last sleep
  // still counts.
  auto end = std::chrono::steady_clock::now() + 10s;
  while (!cond() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  return cond();
}

TEST(CallRunner, AtMost64AtOnceAndEveryCallRuns) {
  CallRunner r;
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::atomic<int> now{0}, most{0}, done{0};
  for (int i = 0; i < 200; i++) {
    ASSERT_TRUE(r.Submit([&, gate] {
      int n = ++now;
      // Raises most to n unless another call has already stored a higher value; a failed exchange
      // reloads m, and the loop compares again.
      for (int m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
      }
      gate.wait();
      --now;
      ++done;
    }));
  }
  // With the gate shut no call can end, so 64 calls run and the other 136 wait, well under the
  // waiting limit.
  ASSERT_TRUE(waitUntil([&] { return r.Running() == CallRunner::kMaxRunning; }));
  open.set_value();
  ASSERT_TRUE(waitUntil([&] { return done.load() == 200; }));
  EXPECT_EQ(most.load(), CallRunner::kMaxRunning);
}

TEST(CallRunner, CallsInSuccessionReuseATask) {
  CallRunner r;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 20; i++) {
    std::promise<std::thread::id> ran;
    auto id = ran.get_future();
    ASSERT_TRUE(r.Submit([&] { ran.set_value(std::this_thread::get_id()); }));
    ASSERT_EQ(id.wait_for(10s), std::future_status::ready);
    threads.insert(id.get());
    // The task counts the call as done under the runner's lock.
    ASSERT_TRUE(waitUntil([&] { return r.Running() == 0; }));
  }
  // The task lowers the running count and marks itself idle under one hold of the lock, so once
  // Running() reads 0 the next Submit finds it idle and wakes it rather than starting another.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(CallRunner, CloseDropsWaitingCallsAndRefusesNewOnes) {
  CallRunner r;
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::atomic<int> ran{0};
  for (int i = 0; i < CallRunner::kMaxRunning + 10; i++) {
    ASSERT_TRUE(r.Submit([&, gate] {
      gate.wait();
      ++ran;
    }));
  }
  // All 64 must have been taken up before Close, which would otherwise drop some of them with the
  // 10 that wait.
  ASSERT_TRUE(waitUntil([&] { return r.Running() == CallRunner::kMaxRunning; }));
  r.Close();
  EXPECT_FALSE(r.Submit([] {}));
  open.set_value();
  ASSERT_TRUE(waitUntil([&] { return ran.load() == CallRunner::kMaxRunning && r.Running() == 0; }));
  // Gives a waiting call that was wrongly kept time to run and spoil the count.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ran.load(), CallRunner::kMaxRunning);
}

}  // namespace
}  // namespace voxharbor::shell
