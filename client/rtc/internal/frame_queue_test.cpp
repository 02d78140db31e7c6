/*
 * Tests the queue first on one thread, where the order of close, frame and timer can be checked
 * exactly, then with a second thread asleep in Wait. The sleeping cases limit both the wait itself
 * and the wait for its future by kWait.
 */
#include "client/rtc/internal/frame_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "client/rtc/loopback_test_support.h"

namespace voxharbor::rtc {
namespace {

using namespace std::chrono_literals;
using testing_support::kWait;

// The number is the whole payload, so a test can tell which frame came out.
Frame Numbered(uint8_t n) {
  Frame f;
  f.Payload = {n};
  f.Samples = 960;
  return f;
}

TEST(FrameQueue, FullQueueKeepsTheNewestAndCloseWins) {
  FrameQueue q(2);
  EXPECT_FALSE(q.Put(Numbered(1)));
  EXPECT_FALSE(q.Put(Numbered(2)));
  EXPECT_TRUE(q.Put(Numbered(3)));  // 1 made room
  const auto now = std::chrono::steady_clock::now();
  for (uint8_t want : {2, 3}) {
    FrameQueue::Next n = q.Wait(now);  // a queued frame comes before a passed timer
    ASSERT_TRUE(n.frame);
    EXPECT_EQ(n.frame->Payload[0], want);
  }
  // The same passed time that gave way to two frames now ends the wait, as the queue is empty.
  FrameQueue::Next timer = q.Wait(now);
  EXPECT_FALSE(timer.closed);
  EXPECT_FALSE(timer.frame);

  EXPECT_FALSE(q.Put(Numbered(4)));
  q.Close();
  EXPECT_TRUE(q.Wait(base::kNoDeadline).closed);  // the queued frame is not sent
  EXPECT_FALSE(q.Put(Numbered(5)));
  EXPECT_TRUE(q.Wait(now).closed);
}

TEST(FrameQueue, SleepingLoopWokenByFrameTimerAndClose) {
  FrameQueue q(4);
  // Each wait has a timer, so a missed wake-up fails instead of hanging.
  auto loop = std::async(std::launch::async, [&] { return q.Wait(std::chrono::steady_clock::now() + kWait); });
  // Gives the other thread time to fall asleep. If it is late, it finds the frame already queued
  // and the test still passes.
  std::this_thread::sleep_for(5ms);
  q.Put(Numbered(9));
  ASSERT_EQ(loop.wait_for(kWait), std::future_status::ready);
  FrameQueue::Next woke = loop.get();
  ASSERT_TRUE(woke.frame);
  EXPECT_EQ(woke.frame->Payload[0], 9);

  const auto start = std::chrono::steady_clock::now();
  FrameQueue::Next n = q.Wait(start + 20ms);
  EXPECT_FALSE(n.frame);
  EXPECT_FALSE(n.closed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  auto closing = std::async(std::launch::async, [&] { return q.Wait(std::chrono::steady_clock::now() + kWait); });
  std::this_thread::sleep_for(5ms);
  q.Close();
  ASSERT_EQ(closing.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(closing.get().closed);
}

}  // namespace
}  // namespace voxharbor::rtc
