// The playout decision alone, against a delay estimate with built margins.
#include "client/audio/jitter/playout_decision.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/audio/jitter/jitter_test_util.h"

namespace voxharbor::audio::jitter {
namespace {


constexpr std::int64_t kDecideAt = 24000;  // 0.5 s after the history's reset

// delayWithMargin: 20 ms frames and one margin of k packets plus held
// frames, recorded just before kDecideAt (in the newest two 250 ms
// buckets, the window of a fast trim) of a history reset at 0.
DelayEstimate delayWithMargin(int k, int held) {
  DelayEstimate d;
  d.setFrame(960);
  d.margins().reset(0);
  callbackCtx p = ctxAt(kDecideAt - 1000);
  d.recordMargin(p, k, held, p.wall);
  return d;
}

TEST(PlayoutDecision, StartsAtTheTarget) {
  struct Case {
    const char* name;
    std::int64_t have;      // frames stored
    int ends;
    std::int64_t waited;    // output frames since the first packet
    double arrivedMs;       // first packet's arrival before the callback
    bool want;
  } cases[] = {
      {"short", 960, 0, 0, 0, false},
      {"enough", 2880, 0, 0, 0, true},
      {"short, but an end is stored", 960, 1, 0, 0, true},
      {"short, waited the target", 960, 0, 2880, 0, true},
      {"short, the packet waited for the callback", 2400, 0, 0, 10, true},
      {"the wait counts one callback at most", 1920, 0, 0, 50, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayoutDecision d;
    callbackCtx first = ctxAt(1000);
    d.waitFrom(first.clock, first.wall);
    EXPECT_EQ(d.waitingSince(), 1000);
    callbackCtx now = ctxAt(1000 + c.waited);
    now.wall = first.wall + static_cast<std::int64_t>(c.arrivedMs * 1e6);
    now.prevWall = now.wall - 10'000'000;
    EXPECT_EQ(d.mayStart(now, c.have, 2880, c.ends), c.want);
  }
}

// Drops: one step is one decoded 20 ms frame offered for dropping.
TEST(PlayoutDecision, DropsStandingSurplus) {
  struct Step {
    int buffered;
    int times;  // the same offer repeated
    bool want;  // the answer of the last one (the others: false)
  };
  struct Case {
    const char* name;
    int k, held;  // the margin recorded
    float db;
    int owed;
    int adjustedDir;  // an adjustment just before, 0 none
    bool ending;
    int queued;
    std::vector<Step> steps;
    bool wantFastTrim;
  } cases[] = {
      {"fast trim, quiet: at once", 3, 0, -100, 0, 0, false, 3, {{4 * 960, 1, true}}, true},
      {"fast trim, loud: every second frame", 3, 0, -10, 0, 0, false, 3, {{4 * 960, 2, true}}, true},
      {"fast trim ends below the cushion", 3, 0, -100, 0, 0, false, 3, {{4 * 960, 1, true}, {0, 1, false}}, false},
      {"near the cushion, loud: after 1 s", 2, 0, -10, 0, 0, false, 2, {{2 * 960, 50, true}}, false},
      {"owed, loud: after 100 ms", 2, 0, -10, 2880, 0, false, 2, {{2 * 960, 5, true}}, false},
      {"far above the cushion, loud: after 100 ms", 6, 0, -10, 0, 0, false, 2, {{2 * 960, 5, true}}, false},
      {"quiet: at once", 2, 0, -100, 0, 0, false, 2, {{2 * 960, 1, true}}, false},
      {"an insert just before holds drops", 2, 0, -100, 0, +1, false, 2, {{2 * 960, 1, false}}, false},
      {"the spurt's end", 3, 0, -100, 0, 0, true, 3, {{4 * 960, 1, false}}, true},
      {"nothing stored", 2, 0, -100, 0, 0, false, 0, {{2 * 960, 1, false}}, false},
      {"margin under a frame", 0, 500, -100, 0, 0, false, 2, {{2 * 960, 1, false}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DelayEstimate delay = delayWithMargin(c.k, c.held);
    PlayoutDecision d;
    d.noteLevel(c.db);
    d.owe(c.owed);
    callbackCtx p = ctxAt(kDecideAt);
    if (c.adjustedDir != 0) d.adjusted(p, c.adjustedDir);
    int i = 0;
    for (const Step& s : c.steps) {
      for (int t = 0; t < s.times; ++t) {
        SCOPED_TRACE(i++);
        bufferLevel b{.cushion = 0, .buffered = s.buffered, .queued = c.queued, .ending = c.ending};
        EXPECT_EQ(d.shouldDrop(p, 960, delay, b), t + 1 == s.times && s.want);
      }
    }
    EXPECT_EQ(d.fastTrim(), c.wantFastTrim);
  }
}

// Inserts: one step is one packet due while the audio arrives too close.
TEST(PlayoutDecision, GrowsWhenShort) {
  struct Case {
    const char* name;
    int k;
    int cushion, buffered;
    float db;
    int adjustedDir;
    int times;
    bool want;
  } cases[] = {
      {"quiet: at once", 0, 960, 960, -100, 0, 1, true},
      {"loud: after 1 s", 0, 960, 960, -10, 0, 50, true},
      {"a drop just before holds inserts", 0, 960, 960, -100, -1, 1, false},
      {"enough buffered", 0, 960, 1920, -100, 0, 1, false},
      {"margins above the cushion", 1, 960, 960, -100, 0, 1, false},
      {"no cushion", 0, 0, 0, -100, 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DelayEstimate delay = delayWithMargin(c.k, 0);
    PlayoutDecision d;
    d.noteLevel(c.db);
    callbackCtx p = ctxAt(kDecideAt);
    if (c.adjustedDir != 0) d.adjusted(p, c.adjustedDir);
    bufferLevel b{.cushion = c.cushion, .buffered = c.buffered, .queued = 1, .ending = false};
    for (int t = 0; t < c.times; ++t) {
      SCOPED_TRACE(t);
      EXPECT_EQ(d.shouldGrow(p, delay, b), t + 1 == c.times && c.want);
    }
  }
}

// Concealment owed adds up to one stalled run at most and is paid back by
// drops; a restart or a shortage forgives it.
TEST(PlayoutDecision, OwedConcealment) {
  PlayoutDecision d;
  d.owe(960);
  d.owe(960);
  EXPECT_EQ(d.owed(), 1920);
  d.owe(1920);
  EXPECT_EQ(d.owed(), PlayoutDecision::kMaxOwed);
  d.dropped(960);
  EXPECT_EQ(d.owed(), PlayoutDecision::kMaxOwed - 960);
  d.dropped(5000);
  EXPECT_EQ(d.owed(), 0);
  d.owe(480);
  d.forgive();
  EXPECT_EQ(d.owed(), 0);
  d.owe(480);
  d.restart();
  EXPECT_EQ(d.owed(), 0);
  EXPECT_FALSE(d.fastTrim());
}

// The held jitter the drift control reckons with after playout ran dry:
// the value at that moment until the held jitter decays back to it; a
// second run dry while capped keeps the lower value.
TEST(PlayoutDecision, RunDryCapsTheHeldJitter) {
  PlayoutDecision d;
  EXPECT_EQ(d.keptHold(0.004), 0.004) << "uncapped";
  d.ranDry(0.001);
  EXPECT_EQ(d.keptHold(0.004), 0.001) << "the spike raised it";
  d.ranDry(0.003);
  EXPECT_EQ(d.keptHold(0.004), 0.001) << "a second run dry keeps the lower cap";
  EXPECT_EQ(d.keptHold(0.0008), 0.0008) << "decayed below the cap: the cap ends";
  EXPECT_EQ(d.keptHold(0.004), 0.004);
  d.ranDry(0.002);
  EXPECT_EQ(d.keptHold(0.004), 0.002) << "a later spike starts from the value then";
  d.restart();
  EXPECT_EQ(d.keptHold(0.004), 0.004) << "a restart ends the cap";
}

}  // namespace
}  // namespace voxharbor::audio::jitter
