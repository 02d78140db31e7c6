// The packet ring alone, fed with built packet lists.
#include "client/audio/jitter/packet_ring.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/audio/jitter/jitter_test_util.h"

namespace voxharbor::audio::jitter {
namespace {

using Admit = PacketRing::Admit;

// One step of a ring case: a packet admitted (and stored unless refused),
// or the packet due taken for playout.
struct RingStep {
  // Also fixes the timestamp, as packetAt derives it from the sequence number.
  std::uint16_t seq = 0;
  std::uint8_t flags = 0;
  // The verdict expected from admit; kLate and kIgnore also mean that put is not called.
  Admit want = Admit::kStore;
  bool stored = true;     // put succeeds (false: a duplicate)
  // When set, the other fields are not looked at.
  bool take = false;      // instead: take the packet due and move on
};

RingStep take() { return RingStep{.take = true}; }

// Each case replays its steps on a new ring and then compares the final position and counts. 400
// after next 1001 is 601 behind, past the 511 of the late window, so it restarts the stream; 11
// after next 12 is one behind and merely late.
TEST(PacketRing, AdmitsReordersAndFollowsJumps) {
  constexpr std::uint8_t kStart = kPktTalkStart;
  // Carries both end flags, yet put counts such a packet once in ends.
  constexpr std::uint8_t kMarker = kPktTalkEnd | kPktEndMarker;
  struct Case {
    const char* name;
    // Fixed for the whole case, so they also apply to the steps before the first take.
    bool playing, played;
    std::vector<RingStep> steps;
    std::uint16_t wantNext, wantHigh;
    int wantCount, wantEnds;
  } cases[] = {
      {"in order", false, false, {{10, kStart}, {11}, {12, kPktTalkEnd}}, 10, 12, 3, 1},
      {"overtaken before playout", false, false, {{2}, {1, kStart}, {3}}, 1, 3, 3, 0},
      {"wrap", false, false, {{65534}, {65535}, {0}, {1}}, 65534, 1, 4, 0},
      {"duplicate", false, false, {{10}, {10, 0, Admit::kStore, false}}, 10, 10, 1, 0},
      {"late while playing", true, true, {{10}, {11}, take(), take(), {11, 0, Admit::kLate}, {12}}, 12, 12, 1, 0},
      {"far behind restarts", true, true, {{1000}, take(), {400, 0, Admit::kRestart}}, 400, 400, 1, 0},
      {"jump while playing restarts", true, true, {{10}, {11}, {210, 0, Admit::kRestart}}, 210, 210, 1, 0},
      {"jump while waiting keeps what reaches", false, false,
       {{10}, {11}, {100}, {210}}, 210 - PacketRing::kAhead, 210, 2, 0},
      {"talk start behind after playout", false, true,
       {{10}, take(), {5, kStart, Admit::kRestart}}, 5, 5, 1, 0},
      {"talk start behind starts nothing while playing", true, true,
       {{10}, take(), {5, kStart, Admit::kLate}}, 11, 10, 0, 0},
      {"marker out of reach", false, false, {{10}, {5, kMarker, Admit::kIgnore}, {300, kMarker, Admit::kIgnore}}, 10, 10, 1, 0},
      {"marker in reach", false, false, {{10}, {11, kMarker}}, 10, 11, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketRing ring;
    int i = 0;
    for (const RingStep& s : c.steps) {
      // Adds the step's index to a failure message, next to the case name.
      SCOPED_TRACE(i++);
      if (s.take) {
        // Fatal on purpose of order: removing and advancing make sense only when the packet due is
        // really there.
        ASSERT_TRUE(ring.holds(ring.next()));
        ring.remove(ring.next());
        ring.advance();
        continue;
      }
      EXPECT_EQ(ring.admit(s.seq, s.flags, c.playing, c.played), s.want);
      if (s.want == Admit::kStore || s.want == Admit::kRestart) {
        // A duplicate passes admit with kStore, and it is put that refuses it because the slot is
        // taken.
        EXPECT_EQ(ring.put(packetAt(s.seq, s.flags)), s.stored);
      }
    }
    EXPECT_TRUE(ring.started());
    EXPECT_EQ(ring.next(), c.wantNext);
    // Taking a packet leaves high alone, so a drained ring can end with next 11 and high 10.
    EXPECT_EQ(ring.high(), c.wantHigh);
    EXPECT_EQ(ring.count(), c.wantCount);
    EXPECT_EQ(ring.ends(), c.wantEnds);
  }
}

// After a stall only the newest packets that cover the target stay; a talk
// start among the older ones keeps everything from it on.
TEST(PacketRing, SkipsStalePackets) {
  // The stale part ends at the newest number minus keep. With 9 the newest and keep 2 that is 7,
  // so 3 to 7 go; a talk start at 7 saves that packet and only four go.
  struct Case {
    const char* name;
    std::vector<std::uint16_t> seqs;
    // An int, so that -1 can equal no 16-bit sequence number.
    int startAt;  // seq with a talk start, -1 none
    int keep;
    int wantRemoved;
    std::uint16_t wantNext;
  } cases[] = {
      {"keep two", {3, 4, 5, 6, 7, 8, 9}, -1, 2, 5, 8},
      {"talk start in the burst", {3, 4, 5, 6, 7, 8, 9}, 7, 2, 4, 7},
      {"talk start at the front", {3, 4, 5, 6, 7, 8, 9}, 3, 2, 0, 3},
      {"nothing stale", {3, 4}, -1, 2, 0, 3},
      {"gaps count as packets", {3, 5, 9}, -1, 2, 2, 8},
      {"across the wrap", {65533, 65534, 65535, 0, 1}, -1, 1, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketRing ring;
    for (std::uint16_t s : c.seqs) {
      const std::uint8_t f = s == c.startAt ? kPktTalkStart : 0;
      // Admitted as waiting and never played, so the ring only fills and next stays at the first
      // packet.
      ASSERT_NE(ring.admit(s, f, false, false), Admit::kIgnore);
      ASSERT_TRUE(ring.put(packetAt(s, f)));
    }
    const int before = ring.count();
    // Across the wrap, newest 1 with keep 1 makes 0 the last stale number, so 65533 to 0 go, four
    // packets.
    EXPECT_EQ(ring.skipStale(ring.lowest(), c.keep), c.wantRemoved);
    EXPECT_EQ(ring.count(), before - c.wantRemoved);
    // next may name a packet that never came: with 3, 5 and 9 stored and keep 2 it moves to 8.
    EXPECT_EQ(ring.next(), c.wantNext);
  }
}

// Bare end markers at the front go before playout starts; the oldest
// packet is found across gaps.
TEST(PacketRing, DropsLeadingMarkers) {
  constexpr std::uint8_t kMarker = kPktTalkEnd | kPktEndMarker;
  // In the middle case 4 and 6 are removed although 5 is missing between them, and the walk stops
  // at 8, which has audio.
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> pkts;
    bool wantAudio;
    std::uint16_t wantLowest;
    int wantCount, wantEnds;
  } cases[] = {
      {"audio first", {{4, 0}, {5, kMarker}}, true, 4, 2, 1},
      {"markers then audio", {{4, kMarker}, {6, kMarker}, {8, 0}}, true, 8, 1, 0},
      {"only markers", {{4, kMarker}, {5, kMarker}}, false, 6, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketRing ring;
    for (auto [s, f] : c.pkts) {
      ASSERT_EQ(ring.admit(s, f, false, false), Admit::kStore);
      // Markers are built with 0 samples, which also makes their timestamp 0.
      ASSERT_TRUE(ring.put(packetAt(s, f, f ? 0 : 960)));
    }
    EXPECT_EQ(ring.dropMarkers(), c.wantAudio);
    // With markers alone the ring ends up empty and lowest falls back to next, which is 6 after
    // marker 5.
    EXPECT_EQ(ring.lowest(), c.wantLowest);
    EXPECT_EQ(ring.count(), c.wantCount);
    EXPECT_EQ(ring.ends(), c.wantEnds);
  }
}

// Removing and clearing keep the counts; holds tells a slot's own packet.
TEST(PacketRing, RemoveAndClear) {
  PacketRing ring;
  // 22 is left out so that the checks below have a gap to look at.
  for (std::uint16_t s : {20, 21, 23}) {
    ASSERT_EQ(ring.admit(s, s == 23 ? kPktTalkEnd : 0, false, false), Admit::kStore);
    ASSERT_TRUE(ring.put(packetAt(s, s == 23 ? kPktTalkEnd : 0)));
  }
  EXPECT_TRUE(ring.holds(21));
  EXPECT_FALSE(ring.holds(22));
  // 149 and 21 share the low seven bits, so the stored sequence number has to tell them apart.
  EXPECT_FALSE(ring.holds(static_cast<std::uint16_t>(21 + PacketRing::kSlots))) << "same slot, other packet";
  // Counts 20 to 23 with the missing 22 included, whereas count would say 3.
  EXPECT_EQ(ring.spanFrom(20), 4);
  EXPECT_EQ(ring.offset(23), 3);
  ring.remove(22);  // empty: nothing changes
  EXPECT_EQ(ring.count(), 3);
  ring.remove(23);
  EXPECT_EQ(ring.count(), 2);
  // 23 was the one packet with a talk end, so its removal brings ends back to 0.
  EXPECT_EQ(ring.ends(), 0);
  ring.clear();
  EXPECT_EQ(ring.count(), 0);
  // Nothing was taken or advanced here, so next is still the first packet admitted.
  EXPECT_EQ(ring.lowest(), 20) << "next stays";
  EXPECT_TRUE(ring.started());
}

}  // namespace
}  // namespace voxharbor::audio::jitter
