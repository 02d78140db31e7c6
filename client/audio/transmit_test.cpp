/*
 * Feeds tones and silence through the capture harness and checks the resulting packets, loopback
 * packets, self-talking reports and encoder settings. Tests change a control or the configuration
 * between calls and then feed more frames, because the transmitter acts on changes when a frame
 * arrives. Fixed scenarios pin exact packet counts and flags; the last test applies random changes
 * and checks only that starts and ends still alternate.
 */
#include "client/audio/transmit.h"

#include <gtest/gtest.h>

#include <random>

#include "client/audio/frame_harness_test_util.h"

namespace voxharbor::audio {
namespace {

using testing::Harness;
using testing::plain;

// The part of a packet that spurt tests compare; payload bytes are left out, so expectations don't
// depend on what Opus produces.
struct pk {
  int samples;
  bool start, end;
  friend bool operator==(const pk&, const pk&) = default;
};
// Lets a failed comparison print readable packets, such as {960 start}.
std::ostream& operator<<(std::ostream& o, const pk& p) {
  return o << "{" << p.samples << (p.start ? " start" : "") << (p.end ? " end" : "") << "}";
}
std::vector<pk> shape(const std::vector<Frame>& fs) {
  std::vector<pk> out;
  for (const Frame& f : fs) out.push_back({f.Samples, f.TalkStart, f.TalkEnd});
  return out;
}

// Each spurt has one frame more than was open, the faded last one. At 20 ms, two open frames fill
// a packet of 960 and the last goes alone as 480; three open frames plus the last make two full
// packets.
TEST(Transmit, SpurtShapes) {
  struct row {
    const char* name;
    int frameMs;
    int openFrames;
    std::vector<pk> want;
  } rows[] = {
      {"20 ms, open two frames", 20, 2, {{960, true, false}, {480, false, true}}},
      {"10 ms, open one frame", 10, 1, {{480, true, false}, {480, false, true}}},
      {"20 ms, open three frames", 20, 3, {{960, true, false}, {960, false, true}}},
      {"20 ms, open one frame", 20, 1, {{960, true, true}}},
  };
  for (const row& r : rows) {
    Config c = plain(kTransmitPTT);
    c.FrameMs = r.frameMs;
    c.PTTRelease = std::chrono::nanoseconds(0);
    Harness h(c);
    h.silence(2);
    h.sh.ctl.ptt.store(true);
    h.tone(0.1f, r.openFrames);
    h.sh.ctl.ptt.store(false);
    h.tone(0.1f, 3);
    EXPECT_EQ(shape(h.frames), r.want) << r.name;
  }
}

TEST(Transmit, PreRollFrameLeadsTheSpurt) {
  Harness h(plain(kTransmitVAD));
  h.silence(3);
  h.tone(0.3f, 2);
  ASSERT_GE(h.frames.size(), 2u);
  EXPECT_TRUE(h.frames[0].TalkStart);
  EXPECT_FALSE(h.frames[1].TalkStart);
  // The first packet is the silent frame before the gate opened.
  EXPECT_EQ(h.sh.toNs(h.frames[1].Captured) - h.sh.toNs(h.frames[0].Captured), 10'000'000);
  // Three silent frames occupy 0 to 30 ms, so the first tone frame is captured at 30 ms and the
  // pre-roll frame keeps its own time, 20 ms.
  EXPECT_EQ(h.sh.toNs(h.frames[1].Captured), 30'000'000);  // the 4th callback's frame
}

TEST(Transmit, WhisperStartsANewSpurt) {
  Config c = plain(kTransmitContinuous);
  Harness h(c);
  h.tone(0.1f, 3);
  h.sh.ctl.whisperList.store(4);
  h.sh.ctl.whisper.store(true);
  h.tone(0.1f, 2);
  // Five frames give six packets: three plain ones, the fourth frame twice, as plain end and
  // whisper start, and the fifth.
  ASSERT_EQ(h.frames.size(), 6u);
  EXPECT_TRUE(h.frames[3].TalkEnd);
  EXPECT_FALSE(h.frames[3].Whisper);
  EXPECT_TRUE(h.frames[4].TalkStart);
  EXPECT_TRUE(h.frames[4].Whisper);
  EXPECT_EQ(h.frames[4].WhisperList, 4);
  EXPECT_EQ(h.frames[3].Captured, h.frames[4].Captured);  // the same frame
  EXPECT_EQ(h.self.back(), std::make_pair(true, true));
}

TEST(Transmit, LoopbackGoesToSpeakerZero) {
  Harness h(plain(kTransmitContinuous));
  h.sh.ctl.loopback.store(true);
  h.sh.ctl.mute.store(true);  // loopback ignores mute
  h.tone(0.1f, 4);
  EXPECT_TRUE(h.frames.empty());
  EXPECT_TRUE(h.self.empty());  // never reported as transmitting
  EXPECT_TRUE(h.meters.back().Transmitting);
  ASSERT_EQ(h.loops.size(), 4u);
  for (std::size_t i = 0; i < h.loops.size(); ++i) {
    EXPECT_EQ(h.loops[i].Speaker, 0u);
    EXPECT_EQ(h.loops[i].Seq, i);
    EXPECT_EQ(h.loops[i].Timestamp, 480 * i);
    EXPECT_EQ(h.loops[i].TalkStart, i == 0);
  }
  // With mute still set the gate closes, and the closing frame follows the route its spurt started
  // with, so the end arrives in loops.
  h.sh.ctl.loopback.store(false);
  h.tone(0.1f, 1);
  EXPECT_TRUE(h.loops.back().TalkEnd);  // leaving loopback ends its spurt
  EXPECT_TRUE(h.frames.empty());        // and mute keeps the rest from going out
}

TEST(Transmit, MuteEndsTheSpurtOnTheNextFrame) {
  for (auto mute : {&Controls::mute, &Controls::deaf}) {
    Harness h(plain(kTransmitContinuous));
    h.tone(0.1f, 3);
    (h.sh.ctl.*mute).store(true);
    h.tone(0.1f, 3);
    // Three open frames and one faded last frame; the other two muted frames add nothing.
    ASSERT_EQ(h.frames.size(), 4u);
    EXPECT_TRUE(h.frames[3].TalkEnd);
    EXPECT_EQ(h.self.back(), std::make_pair(false, false));
    EXPECT_EQ(h.sh.st.encBitrate.load(), 0);
  }
  Harness h(plain(kTransmitContinuous));
  h.tone(0.1f, 3);
  h.sh.ctl.allowed.store(false);
  h.tone(0.1f, 1);
  EXPECT_TRUE(h.frames.back().TalkEnd);
}

TEST(Transmit, EncoderFollowsLossBitrateAndMusic) {
  Config c = plain(kTransmitContinuous);
  Harness h(c);
  h.tone(0.1f);
  EXPECT_EQ(h.cap.tx().encLoss(), 10);
  EXPECT_EQ(h.cap.tx().encBitrate(), 48000);
  // Both changes are made before a single call, which shows that one pass picks them up together.
  h.sh.ctl.lossPerc.store(20);
  c.Bitrate = 24000;
  h.setConfig(c);
  h.tone(0.1f);
  EXPECT_EQ(h.cap.tx().encLoss(), 20);
  EXPECT_EQ(h.cap.tx().encBitrate(), 24000);
  c.Music = true;
  h.setConfig(c);
  h.tone(0.1f);
  EXPECT_TRUE(h.cap.tx().encMusic());
  EXPECT_EQ(h.cap.tx().encLoss(), 20);  // set again on the new encoder
  EXPECT_GT(h.sh.st.encBitrate.load(), 0);
}

TEST(Transmit, AdaptiveComplexity) {
  Harness h(plain(kTransmitContinuous));
  double cost = 0.5;  // share of real time
  // The hook returns seconds for a 10 ms packet, so 0.5 becomes 5 ms. It captures cost by
  // reference, and later assignments take effect at once.
  h.cap.tx().costHook = [&](double) { return cost * 0.01; };
  int frames = 0;
  while (h.cap.tx().complexity() == 10 && frames < 500) h.tone(0.1f), ++frames;
  EXPECT_EQ(h.cap.tx().complexity(), 5);
  // The average after k packets is 0.5 * (1 - 0.95^k): about 0.185 after nine and 0.2006 after
  // ten.
  EXPECT_EQ(frames, 10);  // the smoothed cost passes 0.2 after ten packets
  cost = 0.1;             // cheaper, but not below 4 %
  // Long enough for the average to settle near 0.1, between both thresholds, where the complexity
  // must stay put.
  h.tone(0.1f, 200);
  EXPECT_EQ(h.cap.tx().complexity(), 5);
  cost = 0.01;
  frames = 0;
  while (h.cap.tx().complexity() == 5 && frames < 500) h.tone(0.1f), ++frames;
  EXPECT_EQ(h.cap.tx().complexity(), 10);
  // Falling from 0.1 towards 0.01, the average passes 0.04 after about 22 packets, so the bound
  // leaves ample room.
  EXPECT_LT(frames, 100);
}

// Whatever changes in the middle of spurts (route, frame size, music,
// gate), the packets alternate strictly: one start, then one end.
TEST(Transmit, OneEndPerSpurtUnderChanges) {
  // The fixed seed makes every run repeat the same sequence of changes.
  std::mt19937 rng(7);
  Config c = plain(kTransmitPTT);
  c.PTTRelease = std::chrono::nanoseconds(0);
  Harness h(c);
  for (int i = 0; i < 600; ++i) {
    switch (rng() % 8) {
      case 0: c.FrameMs = c.FrameMs == 10 ? 20 : 10; h.setConfig(c); break;
      case 1: c.Music = !c.Music; h.setConfig(c); break;
      case 2: h.sh.ctl.whisper.store(!h.sh.ctl.whisper.load()); break;
      case 3: h.sh.ctl.whisperList.store(rng() % 8); break;
      case 4: h.sh.ctl.ptt.store(!h.sh.ctl.ptt.load()); break;
      case 5: h.sh.ctl.loopback.store(!h.sh.ctl.loopback.load()); break;
      // The second draw makes forced ends rarer, leaving spurts time to meet the other changes.
      case 6: if (rng() % 4 == 0) h.cap.endNow(); break;
      default: break;
    }
    h.tone(0.1f);
  }
  // Ends a spurt that may still be running, as the final checks expect open to be back at 0.
  h.cap.endNow();
  // Frames and loopback packets form separate streams of spurts.
  int open = 0, spurts = 0;
  for (const Frame& f : h.frames) {
    // Start is checked before end because a single packet may carry both flags.
    if (f.TalkStart) {
      EXPECT_EQ(open, 0);
      open = 1;
      ++spurts;
    } else {
      EXPECT_EQ(open, 1);
    }
    if (f.TalkEnd) open = 0;
  }
  EXPECT_EQ(open, 0);
  // Guards against a run that passes because hardly any spurts took place.
  EXPECT_GT(spurts, 20);
  open = 0;
  for (const Packet& p : h.loops) {
    // exchange marks the spurt open and returns the earlier value, which must be 0 at a start.
    if (p.TalkStart) EXPECT_EQ(std::exchange(open, 1), 0);
    else EXPECT_EQ(open, 1);
    if (p.TalkEnd) open = 0;
  }
  EXPECT_EQ(open, 0);
}

}  // namespace
}  // namespace voxharbor::audio
