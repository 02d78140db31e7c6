#include "client/audio/notifier.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "client/audio/rx_test_util.h"

namespace voxharbor::audio {
namespace {

using testing::Rx;
using testing::tonePackets;

// start pushes the first packets of a spurt and pulls until the speaker
// has started playing (its talking-on is queued).
void start(Rx& t, std::uint32_t id, std::uint16_t seq0 = 0) {
  const auto pkts = tonePackets(4);
  for (int i = 0; i < 4; ++i) t.push(id, static_cast<std::uint16_t>(seq0 + i), pkts[static_cast<std::size_t>(i)], i == 0);
  for (int i = 0; i < 3; ++i) t.pull();
}

TEST(Notifier, TalkingOnAndOffInOrder) {
  Rx t;
  start(t, 8);
  t.note.step();
  ASSERT_EQ(t.said.size(), 1u);
  EXPECT_EQ(t.said[0], (SpeakerState{8, true, false}));
  t.push(8, 4, {}, false, true);  // bare end marker
  for (int i = 0; i < 10; ++i) t.pull();
  t.note.step();
  ASSERT_EQ(t.said.size(), 2u);
  EXPECT_EQ(t.said[1], (SpeakerState{8, false, false}));
  EXPECT_EQ(t.note.talkingCount(), 0u);
}

TEST(Notifier, RemovedWhileTalkingGetsExactlyOneOff) {
  Rx t;
  start(t, 8);
  t.note.step();
  t.rx.removeSpeaker(8);
  t.note.step();
  t.note.step();
  ASSERT_EQ(t.said.size(), 2u);
  EXPECT_EQ(t.said[1], (SpeakerState{8, false, false}));
}

TEST(Notifier, TalkingOnOfAnAlreadyRemovedSpeakerIsNotReported) {
  Rx t;
  start(t, 8);        // the talking-on waits in the queue
  t.rx.resetSpeakers();
  t.note.step();
  EXPECT_TRUE(t.said.empty());
  EXPECT_EQ(t.note.talkingCount(), 0u);
  // A new speaker of the same id is a new instance.
  start(t, 8, 100);
  t.note.step();
  ASSERT_EQ(t.said.size(), 1u);
  EXPECT_TRUE(t.said[0].Talking);
}

TEST(Notifier, OffQueuedBeforeTheRemovalIsReportedOnce) {
  Rx t;
  start(t, 8);
  t.note.step();
  t.push(8, 4, {}, false, true);
  for (int i = 0; i < 10; ++i) t.pull();  // talking-off queued
  t.rx.removeSpeaker(8);                  // then removed
  t.note.step();
  ASSERT_EQ(t.said.size(), 2u);
  EXPECT_FALSE(t.said[1].Talking);
}

TEST(Notifier, RunEndsOnStop) {
  Rx t;
  std::promise<void> ended;
  std::thread th([&] {
    t.note.run();
    ended.set_value();
  });
  start(t, 8);
  t.talk.stop();
  if (ended.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    th.detach();
    FAIL() << "notifier did not stop";
  }
  th.join();
}

}  // namespace
}  // namespace voxharbor::audio
