#include "client/rtc/internal/packet_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "client/rtc/loopback_test_support.h"

#include "client/rtc/peer_connection.h"

namespace voxharbor::rtc {
namespace {

using namespace std::chrono_literals;
using testing_support::kWait;

TEST(PacketQueue, DeadlinesAndLimits) {
  PacketQueue q(2);
  std::vector<uint8_t> buf(4);
  EXPECT_TRUE(q.Push({1, 2}));
  EXPECT_TRUE(q.Push({1, 2, 3, 4, 5}));
  EXPECT_FALSE(q.Push({9}));  // full: dropped and counted
  EXPECT_EQ(q.Dropped(), 1u);
  EXPECT_EQ(*q.Read(buf), 2u);
  EXPECT_EQ(q.Read(buf).error(), kErrBufferTooSmall);  // that packet is gone
  q.SetDeadline(std::chrono::steady_clock::now());
  EXPECT_EQ(q.Read(buf).error(), kErrReadTimeout);
  // A packet that is there is read even past the deadline.
  EXPECT_TRUE(q.Push({7}));
  EXPECT_EQ(*q.Read(buf), 1u);
  EXPECT_EQ(buf[0], 7);
  // A deadline moved while a read waits ends that read.
  q.SetDeadline(base::kNoDeadline);
  auto reader = std::async(std::launch::async, [&] { return q.Read(buf).error(); });
  std::this_thread::sleep_for(5ms);  // most likely asleep by now; either way it ends
  q.SetDeadline(std::chrono::steady_clock::now());
  ASSERT_EQ(reader.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(reader.get(), kErrReadTimeout);
}

TEST(PacketQueue, WaitingReaderWokenByPushAndClose) {
  PacketQueue q(4);
  std::vector<uint8_t> buf(16);
  q.SetDeadline(std::chrono::steady_clock::now() + kWait);  // never hangs the test
  auto reader = std::async(std::launch::async, [&] { return q.Read(buf); });
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(q.Push({1, 2, 3}));
  ASSERT_EQ(reader.wait_for(kWait), std::future_status::ready);
  auto n = reader.get();
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 3u);

  // Close: what is queued is still read, then every read ends.
  EXPECT_TRUE(q.Push({4}));
  q.Close();
  EXPECT_FALSE(q.Push({5}));
  EXPECT_EQ(*q.Read(buf), 1u);
  EXPECT_EQ(q.Read(buf).error(), kErrTrackClosed);
  PacketQueue open(4);
  open.SetDeadline(std::chrono::steady_clock::now() + kWait);
  auto waiting = std::async(std::launch::async, [&] { return open.Read(buf).error(); });
  std::this_thread::sleep_for(5ms);
  open.Close();
  ASSERT_EQ(waiting.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(waiting.get(), kErrTrackClosed);
}

}  // namespace
}  // namespace voxharbor::rtc
