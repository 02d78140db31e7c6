#include "client/shell/event_queue.h"

#include <gtest/gtest.h>

namespace voxharbor::shell {
namespace {

std::vector<std::string> drain(EventQueue& q) {
  std::vector<std::string> out;
  while (auto e = q.Pop()) out.push_back(e->name + "=" + e->json);
  return out;
}

TEST(EventQueue, CoalescesOnlyTheLastOfItsName) {
  EventQueue q;
  for (int i = 0; i < 50; ++i) q.Push("state", std::to_string(i));
  EXPECT_EQ(drain(q), std::vector<std::string>{"state=49"});

  q.Push("state", "1");
  q.Push("notify", "n");
  q.Push("state", "2");  // "notify" is last: no replacement, order kept
  q.Push("state", "3");
  q.Push("meter", "m1");
  q.Push("meter", "m2");
  q.Push("chat:message", "c1");
  q.Push("chat:message", "c2");  // never coalesced
  EXPECT_EQ(drain(q), (std::vector<std::string>{"state=1", "notify=n", "state=3", "meter=m2",
                                                "chat:message=c1", "chat:message=c2"}));
}

TEST(EventQueue, BoundsDropAndCount) {
  EventQueue q;
  for (size_t i = 0; i < EventQueue::kMaxEvents + 10; ++i) q.Push("chat:message", "x");
  EXPECT_EQ(q.Size(), EventQueue::kMaxEvents);
  EXPECT_EQ(q.TakeDropped(), 10u);
  EXPECT_EQ(q.TakeDropped(), 0u);
  drain(q);

  std::string big(4u << 20, 'a');  // 4 MiB "state"s fill the byte budget
  for (int i = 0; i < 9; ++i) q.Push("chat:updated", big);
  EXPECT_EQ(q.Size(), 8u);
  EXPECT_EQ(q.Bytes(), 32u << 20);
  EXPECT_EQ(q.TakeDropped(), 1u);
  EXPECT_EQ(q.Push("stats", "s"), EventQueue::Offer::kDropped);
}

}  // namespace
}  // namespace voxharbor::shell
