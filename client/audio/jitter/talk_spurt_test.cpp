// The talk spurt alone: built sequences of playout steps and the talking
// events they give.
#include "client/audio/jitter/talk_spurt.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/audio/jitter/in_packet.h"
#include "client/audio/jitter/jitter_test_util.h"

namespace voxharbor::audio::jitter {
namespace {


enum class Op { kStored, kBegin, kPacket, kReachEnd, kFinish, kStop, kCut, kIdle };

// One step at a clock; arg is the whisper flag of kBegin, the flags of
// kPacket, and whether audio plays for kCut and kIdle.
struct SpurtStep {
  Op op;
  // The defaults make a bare {Op::kBegin} an unwhispered start at clock 0.
  std::int64_t clock = 0;
  int arg = 0;
};

// Each case replays its steps on a new spurt and compares the posted events, in order, with want,
// then the final flags. The idle cases sit on the 600 ms boundary: with a packet stored at 100,
// clock 28899 is 28799 frames later and posts nothing, while 28900 is exactly 28800 later and ends
// the talking unless audio plays.
TEST(TalkSpurt, EventsOfASpurt) {
  // The 5 must match the id given to the spurt below, since every posted state carries it.
  const SpeakerState on{5, true, false}, whisper{5, true, true}, off{5, false, false};
  struct Case {
    const char* name;
    std::vector<SpurtStep> steps;
    std::vector<SpeakerState> want;
    bool wantTalking, wantEnding;
  } cases[] = {
      {"a spurt to its end",
       {{Op::kBegin}, {Op::kPacket, 0, 0}, {Op::kPacket, 0, kPktTalkEnd}, {Op::kFinish}}, {on, off}, false, false},
      {"the end reached, not yet played", {{Op::kBegin}, {Op::kPacket, 0, kPktTalkEnd}}, {on}, true, true},
      {"a whisper change mid spurt",
       {{Op::kBegin}, {Op::kPacket, 0, kPktWhisper}, {Op::kPacket, 0, kPktWhisper}, {Op::kPacket, 0, 0}},
       {on, whisper, on}, true, false},
      {"a new start in the same mode is no event", {{Op::kBegin}, {Op::kBegin}}, {on}, true, false},
      {"a new start whispered", {{Op::kBegin}, {Op::kBegin, 0, 1}}, {on, whisper}, true, false},
      {"an end marker reached", {{Op::kBegin}, {Op::kReachEnd}, {Op::kFinish}}, {on, off}, false, false},
      {"an end marker reached, not yet played", {{Op::kBegin}, {Op::kReachEnd}}, {on}, true, true},
      {"a stop when silent is no event", {{Op::kStop}}, {}, false, false},
      {"a cut while audio plays out ends after it", {{Op::kBegin}, {Op::kCut, 0, 1}}, {on}, true, true},
      {"a cut while stalled ends at once", {{Op::kBegin}, {Op::kCut, 0, 0}}, {on, off}, false, false},
      {"silent 600 ms after the last packet",
       {{Op::kStored, 100}, {Op::kBegin, 100}, {Op::kIdle, 28899, 0}, {Op::kIdle, 28900, 1}},
       {on}, true, false},
      {"silent 600 ms, not playing",
       {{Op::kStored, 100}, {Op::kBegin, 100}, {Op::kIdle, 28899, 0}, {Op::kIdle, 28900, 0}},
       {on, off}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineStats st;
    eventQueue q;
    TalkSpurt spurt(nullptr, 5, st);
    for (const SpurtStep& s : c.steps) {
      callbackCtx p = ctxAt(s.clock, "auto", &q);
      switch (s.op) {
        case Op::kStored: spurt.stored(s.clock); break;
        case Op::kBegin: spurt.begin(p, s.arg != 0); break;
        case Op::kPacket: spurt.packet(p, static_cast<std::uint8_t>(s.arg)); break;
        case Op::kReachEnd: spurt.reachEnd(); break;
        case Op::kFinish: spurt.finish(p); break;
        case Op::kStop: spurt.stop(p); break;
        case Op::kCut: spurt.cut(p, s.arg != 0); break;
        case Op::kIdle: spurt.idle(p, s.arg != 0); break;
      }
    }
    std::vector<SpeakerState> got;
    for (int i = 0; i < q.n; ++i) got.push_back(q.items[static_cast<std::size_t>(i)].state);
    EXPECT_EQ(got, c.want);
    // pending is set only when an event enters the queue, so a case that wants no events must
    // leave it unset.
    EXPECT_EQ(q.pending, !c.want.empty());
    EXPECT_EQ(spurt.talking(), c.wantTalking);
    EXPECT_EQ(spurt.ending(), c.wantEnding);
    spurt.resume();
    EXPECT_FALSE(spurt.ending());
  }
}

// For 200 ms after a cut only talk starts (and whispers) come through.
TEST(TalkSpurt, IgnoresTheRestAfterACut) {
  // The cut at 1000 holds packets back while the clock is below 1000 + 9600 = 10600, so 10599 is
  // still ignored and 10600 is not. Clock 999 is ignored too, because only the upper bound is
  // compared.
  struct Case {
    std::int64_t at;
    std::uint8_t flags;
    bool want;
  } cases[] = {
      {1000, 0, true},          {1000 + 9599, kPktTalkEnd, true}, {1000, kPktTalkStart, false},
      {1000, kPktWhisper, false}, {1000 + 9600, 0, false},        {999, 0, true},
  };
  EngineStats st;
  TalkSpurt spurt(nullptr, 5, st);
  // The bound starts at 0 and the comparison is strict, so even clock 0 passes.
  EXPECT_FALSE(spurt.ignores(0, 0)) << "before any cut";
  spurt.cut(ctxAt(1000), true);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.at) + " " + std::to_string(c.flags));
    EXPECT_EQ(spurt.ignores(c.at, c.flags), c.want);
  }
}

// A full queue loses the event, never the state; the events name their owner.
TEST(TalkSpurt, FullQueueAndOwner) {
  EngineStats st;
  eventQueue q;
  // Setting the count alone makes the queue full, as event() checks it before touching the items.
  q.n = eventQueue::kCap;
  // The spurt only stores the owner pointer and passes it on, so the address of an int is enough
  // here.
  int owner = 0;
  TalkSpurt spurt(reinterpret_cast<Speaker*>(&owner), 5, st);
  spurt.begin(ctxAt(0, "auto", &q), false);
  EXPECT_TRUE(spurt.talking());
  EXPECT_EQ(st.eventsDropped.load(), 1u);
  // Emptying the queue makes room for the off event. stop() posts it only because begin() had set
  // talking even though its own event was lost.
  q.n = 0;
  spurt.stop(ctxAt(0, "auto", &q));
  ASSERT_EQ(q.n, 1);
  EXPECT_EQ(q.items[0].spk, reinterpret_cast<Speaker*>(&owner));
  EXPECT_EQ(q.items[0].state, (SpeakerState{5, false, false}));
  // Without a queue nothing is posted and nothing counted.
  spurt.begin(ctxAt(0), true);
  // The whisper flag changes even with no queue, and the drop count stays at the 1 from the full
  // queue.
  EXPECT_TRUE(spurt.whisper());
  EXPECT_EQ(st.eventsDropped.load(), 1u);
}

}  // namespace
}  // namespace voxharbor::audio::jitter
