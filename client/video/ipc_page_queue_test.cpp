/*
 * Checks the queue's admission rules and its byte accounting through the public methods alone. The
 * first test runs a table of message sequences on a small queue, compares the result of every
 * Enqueue and then drains the queue to compare what is left and in which order. The second follows
 * the byte total through holding, forgetting, taking and closing.
 */
#include "client/video/ipc_page_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxharbor::video {
namespace {

// M: a message of share id, kind 'k' (keyframe), 'd' (delta) or 'c'
// (control), of n bytes.
OutMsg M(uint32_t id, char kind, size_t n = 10) {
  // The payload is n copies of the kind letter, which lets Contents read the kind back from the
  // first byte; n must therefore be at least 1 for messages that end up there.
  return {.id = id,
          .frame = kind != 'c',
          .key = kind == 'k',
          .data = std::make_shared<const std::vector<uint8_t>>(n, static_cast<uint8_t>(kind))};
}

// Contents: the queue as "7k 7d 8c ...", taken out.
std::string Contents(PageQueue& q) {
  // Draining is part of the check: the caller expects the byte total to be 0 afterwards.
  std::string out;
  while (auto m = q.Take()) {
    if (!out.empty()) out += " ";
    out += std::to_string(m->id) + static_cast<char>(m->data->front());
  }
  return out;
}

TEST(PageQueue, RulesPerShare) {
  struct Step {
    OutMsg msg;
    Enqueued want;
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> holdForKey;  // before the steps
    std::vector<Step> steps;
    std::string left;  // the queue afterwards
  } cases[] = {
      {"in order", {}, {{M(7, 'k'), Enqueued::kQueued}, {M(7, 'd'), Enqueued::kQueued}}, "7k 7d"},
      {"keyframe supersedes the share's older frames only",
       {},
       {{M(7, 'd'), Enqueued::kQueued},
        {M(8, 'd'), Enqueued::kQueued},
        {M(7, 'c'), Enqueued::kQueued},
        {M(7, 'k'), Enqueued::kQueued}},
       "8d 7c 7k"},
      {"waiting for a key: deltas dropped, the key queued",
       {7},
       {{M(7, 'd'), Enqueued::kDropped},
        {M(8, 'd'), Enqueued::kQueued},
        {M(7, 'k'), Enqueued::kQueued},
        {M(7, 'd'), Enqueued::kQueued}},
       "8d 7k 7d"},
      {"overflow at 4 messages drops the share's frames and waits for a key",
       {},
       {{M(7, 'd'), Enqueued::kQueued},
        {M(8, 'd'), Enqueued::kQueued},
        {M(7, 'd'), Enqueued::kQueued},
        {M(7, 'c'), Enqueued::kQueued},
        {M(7, 'd'), Enqueued::kOverflow},
        {M(7, 'd'), Enqueued::kDropped},
        {M(8, 'd'), Enqueued::kQueued},
        {M(7, 'k'), Enqueued::kQueued}},
       "8d 7c 8d 7k"},
      {"a key overflowing too",
       {},
       {{M(8, 'd'), Enqueued::kQueued},
        {M(8, 'd'), Enqueued::kQueued},
        {M(8, 'd'), Enqueued::kQueued},
        {M(8, 'c'), Enqueued::kQueued},
        {M(7, 'k'), Enqueued::kOverflow},
        {M(7, 'd'), Enqueued::kDropped}},
       "8d 8d 8d 8c"},
      {"bytes: 100 fit, one more does not",
       {},
       {{M(7, 'd', 60), Enqueued::kQueued},
        {M(8, 'd', 40), Enqueued::kQueued},
        {M(8, 'd', 1), Enqueued::kOverflow},
        {M(7, 'd', 1), Enqueued::kQueued}},
       "7d 7d"},
      {"control messages up to twice the frame limit",
       {},
       {{M(7, 'c'), Enqueued::kQueued},
        {M(7, 'c'), Enqueued::kQueued},
        {M(7, 'c'), Enqueued::kQueued},
        {M(7, 'c'), Enqueued::kQueued},
        {M(7, 'c'), Enqueued::kQueued},
        {M(7, 'c'), Enqueued::kQueued},
        {M(7, 'c'), Enqueued::kQueued},
        {M(7, 'c'), Enqueued::kQueued},
        {M(7, 'c'), Enqueued::kDropped}},
       "7c 7c 7c 7c 7c 7c 7c 7c"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Four messages and 100 bytes. With the default 10 bytes a message the count is what limits;
    // only the bytes case reaches the other limit: 60 + 40 fit, 1 more overflows and drops share
    // 8's 40, and share 7's next byte fits beside the remaining 60.
    PageQueue q(4, 100);
    for (uint32_t id : c.holdForKey) q.HoldForKey(id);
    int i = 0;
    for (auto& s : c.steps) {
      EXPECT_EQ(q.Enqueue(s.msg), s.want) << "step " << i++;
    }
    EXPECT_EQ(Contents(q), c.left);
    EXPECT_EQ(q.Bytes(), 0);
  }
}

TEST(PageQueue, BytesFollowTheQueue) {
  PageQueue q(64, 1000);
  ASSERT_EQ(q.Enqueue(M(7, 'd', 100)), Enqueued::kQueued);
  ASSERT_EQ(q.Enqueue(M(8, 'd', 50)), Enqueued::kQueued);
  ASSERT_EQ(q.Enqueue(M(7, 'c', 5)), Enqueued::kQueued);
  // 100 + 50 + 5: control messages count towards the bytes as well.
  EXPECT_EQ(q.Bytes(), 155);
  q.HoldForKey(7);  // drops 7's frame, keeps its control message
  // 155 less the 100 of share 7's frame; the 50 of share 8 and the 5 of the control message stay.
  EXPECT_EQ(q.Bytes(), 55);
  EXPECT_EQ(q.Size(), 2u);
  EXPECT_TRUE(q.WaitsForKey(7));
  q.Forget(7);
  EXPECT_FALSE(q.WaitsForKey(7));
  // A delta is accepted again because Forget also cleared the wait; after HoldForKey alone it
  // would be dropped.
  EXPECT_EQ(q.Enqueue(M(7, 'd', 1)), Enqueued::kQueued);
  ASSERT_TRUE(q.Take());
  // Take removed the oldest message, share 8's 50 bytes, which leaves 5 + 1.
  EXPECT_EQ(q.Bytes(), 6);
  q.Close();
  EXPECT_EQ(q.Bytes(), 0);
  EXPECT_FALSE(q.Take());
  // After Close even a keyframe and a control message are refused.
  EXPECT_EQ(q.Enqueue(M(7, 'k')), Enqueued::kDropped);
  EXPECT_EQ(q.Enqueue(M(7, 'c')), Enqueued::kDropped);
}

}  // namespace
}  // namespace voxharbor::video
