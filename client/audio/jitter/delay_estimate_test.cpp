// The delay estimate alone, fed with built arrival lists.
#include "client/audio/jitter/delay_estimate.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/audio/jitter/jitter_test_util.h"

namespace voxharbor::audio::jitter {
namespace {


// An arrival: sequence number, arrival in ms, flags; ts is seq × 960.
struct Arrival {
  std::uint16_t seq;
  double ms;
  std::uint8_t flags = 0;
};

TEST(DelayEstimate, MeasuresJitterOfInOrderArrivals) {
  struct Case {
    const char* name;
    bool playing;
    std::vector<Arrival> arrivals;
    double wantJit, wantHold;
  } cases[] = {
      {"regular", true, {{0, 0}, {1, 20}, {2, 40}}, 0, 0},
      // 100 ms late counts twice, capped at three frames (60 ms): 60 / 16.
      {"late, capped", true, {{0, 0}, {1, 120}}, 0.00375, 0.00375},
      {"5 ms late", true, {{0, 0}, {1, 25}}, 0.000625, 0.000625},
      {"early counts none", true, {{0, 0}, {1, 10}}, 0, 0},
      {"a talk start measures none", true, {{0, 0}, {1, 120, kPktTalkStart}, {2, 140}}, 0, 0},
      {"older packets measure none", true, {{0, 0}, {1, 20}, {0, 200}, {2, 40}}, 0, 0},
      {"end markers measure none", true, {{0, 0}, {1, 120, kPktTalkEnd | kPktEndMarker}}, 0, 0},
      {"nothing while waiting", false, {{0, 0}, {1, 120}}, 0, 0},
      // The smoothed jitter falls by 1/16, the held one by 1 % per frame.
      {"the hold decays slower", true, {{0, 0}, {1, 120}, {2, 140}}, 0.00375 * 15 / 16, 0.00375 * 0.99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DelayEstimate d;
    d.setFrame(960);
    for (const Arrival& a : c.arrivals) {
      d.observe(static_cast<std::int64_t>(a.ms * 1e6), static_cast<std::uint32_t>(a.seq) * 960, a.seq, a.flags,
                c.playing);
    }
    EXPECT_DOUBLE_EQ(d.jitter(), c.wantJit);
    EXPECT_DOUBLE_EQ(d.jitterHold(), c.wantHold);
  }
}

// The start-up target and the cushion of each mode.
TEST(DelayEstimate, TargetAndCushionPerMode) {
  struct Case {
    const char* mode;
    int frame;
    double jitHold;
    bool lossWithFEC;
    int wantTarget, wantCushion, wantPackets;
  } cases[] = {
      {"auto", 960, 0, false, 960, 0, 1},
      {"auto", 960, 0.01, false, 960 + 1440, 1440, 3},
      {"auto", 960, 0.0003, false, 960 + 43, 0, 2},  // under 1 ms counts as none
      {"auto", 960, 0, true, 960, 960, 1},           // one frame for FEC
      {"auto", 960, 1.0, false, 7200, 7200 - 960, 8},
      {"stable", 480, 0, false, 2880, 2400, 6},
      {"stable", 960, 1.0, false, 12000, 12000 - 960, 13},
      {"low", 960, 1.0, false, 2880, 1920, 3},
      {"low", 960, 0.01, true, 960 + 1200, 1200, 3},
      {"bogus", 960, 0.01, false, 960 + 1440, 1440, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.frame) + " " + std::to_string(c.jitHold));
    DelayEstimate d;
    d.setJitterHold(c.jitHold);
    callbackCtx p = ctxAt(0, c.mode);
    EXPECT_EQ(d.targetFor(p, c.frame), c.wantTarget);
    d.begin(p, c.frame);
    EXPECT_EQ(d.frame(), c.frame);
    EXPECT_EQ(d.target(), c.wantTarget);
    EXPECT_EQ(d.targetPackets(), c.wantPackets);
    EXPECT_EQ(d.cushion(p.row(), c.lossWithFEC), c.wantCushion);
    EXPECT_EQ(DelayEstimate::cushionOf(p.row(), c.frame, c.jitHold, c.lossWithFEC), c.wantCushion);
  }
}

// Margins: k packets ahead plus what is decoded; a late packet counts as
// minus one frame; the arrival margin adds the time the packet waited for
// the callback. The window opens 0.5 s after a reset.
TEST(DelayEstimate, MarginWindow) {
  struct Margin {
    std::int64_t clock;
    int k, held;
    double waitedMs;  // before the callback's wall time, at most 10 ms
  };
  struct Case {
    const char* name;
    std::vector<Margin> margins;
    std::int64_t at;
    int buckets;
    bool wantValid;
    std::int64_t wantM1, wantM2;
  } cases[] = {
      {"too soon", {{1000, 2, 0, 0}}, 23999, 8, false, 0, 0},
      {"ahead and decoded", {{1000, 2, 300, 0}}, 24000, 8, true, 2 * 960 + 300, 2 * 960 + 300},
      {"waited", {{1000, 2, 0, 5}}, 24000, 8, true, 1920, 1920 + 240},
      {"waited at most a callback", {{1000, 2, 0, 50}}, 24000, 8, true, 1920, 1920 + 480},
      {"late", {{1000, -3, 500, 0}, {2000, 2, 0, 0}}, 24000, 8, true, -960, -960},
      {"the smallest wins", {{1000, 3, 0, 0}, {2000, 1, 100, 0}, {3000, 4, 0, 0}}, 24000, 8, true, 1060, 1060},
      // 250 ms buckets: the newest two hold only what came after 12000.
      {"older buckets out of the window", {{1000, 0, 0, 0}, {13000, 2, 0, 0}, {25000, 3, 0, 0}}, 25000, 2, true,
       1920, 1920},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DelayEstimate d;
    d.setFrame(960);
    d.margins().reset(0);
    for (const Margin& m : c.margins) {
      callbackCtx p = ctxAt(m.clock);
      d.recordMargin(p, m.k, m.held, p.wall - static_cast<std::int64_t>(m.waitedMs * 1e6));
    }
    auto w = d.window(ctxAt(c.at), c.buckets);
    EXPECT_EQ(w.valid, c.wantValid);
    if (c.wantValid) {
      EXPECT_EQ(w.m1, c.wantM1);
      EXPECT_EQ(w.m2, c.wantM2);
    }
  }
}

// A drop or an insert shifts every recorded margin; the depth follows what
// is held over half a second and takes its first value once.
TEST(DelayEstimate, ShiftAndDepth) {
  DelayEstimate d;
  d.setFrame(960);
  d.margins().reset(0);
  callbackCtx p = ctxAt(1000);
  d.recordMargin(p, 2, 0, p.wall);
  d.margins().shift(-960);
  auto w = d.window(ctxAt(24000), 8);
  ASSERT_TRUE(w.valid);
  EXPECT_EQ(w.m1, 960);
  EXPECT_EQ(w.m2, 960);
  EXPECT_EQ(d.margins().since(), 0);

  d.seedDepth(1920);
  d.seedDepth(4800);
  EXPECT_DOUBLE_EQ(d.depth(), 1920);
  d.followDepth(4320, 480);  // 1/50 of the way
  EXPECT_DOUBLE_EQ(d.depth(), 1920 + 2400.0 / 50);
}

}  // namespace
}  // namespace voxharbor::audio::jitter
