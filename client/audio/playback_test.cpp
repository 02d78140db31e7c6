#include "client/audio/playback.h"

#include <gtest/gtest.h>

#include "client/audio/rx_test_util.h"

namespace voxharbor::audio {
namespace {

using namespace std::chrono_literals;
using testing::Rx;
using testing::tonePackets;

TEST(RegistryPush, Validation) {
  const auto good = tonePackets(1)[0];
  struct row {
    const char* name;
    std::vector<std::uint8_t> payload;
    bool talkEnd;
    std::uint64_t invalid;
    std::size_t speakers;
  } rows[] = {
      {"valid", good, false, 0, 1},
      {"4001 bytes", std::vector<std::uint8_t>(4001, 0x08), false, 1, 0},
      {"empty without end", {}, false, 1, 0},
      {"bare end marker of an unknown id", {}, true, 0, 0},
      // Code 3, 49 frames of 60 ms: 2940 ms is longer than a packet may be.
      {"too long", {0xf8 | 3, 49}, false, 1, 0},
      {"corrupt frame count", {0x03}, false, 1, 0},
      {"2.5 ms frame", {0x80}, false, 0, 1},  // CELT 2.5 ms: 120 frames
  };
  for (const row& r : rows) {
    Rx t;
    t.push(9, 1, r.payload, false, r.talkEnd);
    EXPECT_EQ(t.sh.st.invalid.load(), r.invalid) << r.name;
    EXPECT_EQ(t.rx.liveCount(), r.speakers) << r.name;
    EXPECT_EQ(t.sh.st.rxDropped.load(), 0u) << r.name;
  }
}

TEST(RegistryPush, SpeakerLimitEvictsOnlyTheSilent) {
  Rx t;
  const auto pkt = tonePackets(1)[0];
  for (std::uint32_t id = 1; id <= 64; ++id) {
    t.push(id, 1, pkt);
    t.clock.Advance(1ms);  // speaker 1 is the longest silent
  }
  t.clock.Advance(2000ms - 64ms);  // speaker 1 silent for exactly 2 s
  t.push(65, 1, pkt);
  EXPECT_EQ(t.sh.st.rxDropped.load(), 1u);
  EXPECT_EQ(t.rx.liveCount(), 64u);
  t.clock.Advance(1ns);  // now strictly more
  t.push(65, 2, pkt);
  EXPECT_EQ(t.sh.st.rxDropped.load(), 1u);
  EXPECT_EQ(t.rx.liveCount(), 64u);
  // Speaker 1 was evicted: a packet of it needs the next silent slot.
  t.clock.Advance(1ms);
  t.push(1, 3, pkt);
  EXPECT_EQ(t.sh.st.rxDropped.load(), 1u);  // speaker 2 is silent long enough now
  t.push(66, 1, pkt);
  EXPECT_EQ(t.sh.st.rxDropped.load(), 2u);  // speaker 3 is not (2 s exactly)
  std::vector<removedSpeaker> removed;
  t.rx.takeRemoved(removed);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].id, 1u);
  EXPECT_EQ(removed[1].id, 2u);
}

TEST(RegistryPush, InboundQueueHolds64) {
  Rx t;
  const auto pkts = tonePackets(65);
  for (int i = 0; i < 65; ++i) t.push(3, static_cast<std::uint16_t>(i), pkts[static_cast<std::size_t>(i)]);
  EXPECT_EQ(t.sh.st.rxDropped.load(), 1u);
  t.pull();
  t.push(3, 65, pkts[0]);
  EXPECT_EQ(t.sh.st.rxDropped.load(), 1u);
}

// talk plays a spurt of n 20 ms packets from id, pulling 10 ms after each
// push of two, and returns the output RMS of the last pull.
double talk(Rx& t, std::uint32_t id, int n, std::uint16_t seq0 = 0) {
  const auto pkts = tonePackets(n);
  double last = 0;
  for (int i = 0; i < n; ++i) {
    t.push(id, static_cast<std::uint16_t>(seq0 + i), pkts[static_cast<std::size_t>(i)], i == 0, i == n - 1);
    t.pull();
    t.pull();
    last = t.outRms();
  }
  return last;
}

TEST(Player, DeafKeepsTheLoopbackAudible) {
  for (std::uint32_t id : {7u, 0u}) {
    Rx t;
    t.sh.ctl.deaf.store(true);
    const double deaf = talk(t, id, 20);
    t.sh.ctl.deaf.store(false);
    const double after = talk(t, id, 20, 20);
    if (id == 0) {
      EXPECT_GT(deaf, 0.03) << "loopback";
    } else {
      EXPECT_EQ(deaf, 0.0) << "remote";
    }
    EXPECT_GT(after, 0.03) << id;
  }
}

TEST(Player, RememberedVolumeAndMute) {
  Rx t;
  t.rx.setGain(5, 0.0f);
  EXPECT_EQ(talk(t, 5, 10), 0.0);
  t.rx.setGain(5, 1.0f);
  t.rx.setMuted(5, true);
  EXPECT_EQ(talk(t, 5, 10, 10), 0.0);
  t.rx.removeSpeaker(5);  // forgets the settings
  EXPECT_EQ(t.rx.settingsCount(), 0u);
  EXPECT_GT(talk(t, 5, 10, 40), 0.03);
  // At most 4096 remembered ids.
  for (std::uint32_t id = 100; id < 100 + 5000; ++id) t.rx.setGain(id, 0.5f);
  EXPECT_EQ(t.rx.settingsCount(), 4096u);
}

TEST(Player, RemovedDuringAPullIsFreedAfterIt) {
  Rx t;
  talk(t, 4, 3);
  t.sh.pullSeq.fetch_add(1);  // a pull is running
  t.rx.removeSpeaker(4);
  EXPECT_EQ(t.rx.liveCount(), 0u);
  EXPECT_EQ(t.rx.retiredCount(), 1u);
  t.rx.reapSpeakers();
  EXPECT_EQ(t.rx.retiredCount(), 1u);
  t.sh.pullSeq.fetch_add(1);  // it ended
  t.note.step();              // the notifier has seen the speaker's events
  t.rx.reapSpeakers();
  EXPECT_EQ(t.rx.retiredCount(), 0u);
}

TEST(Player, RetiredSpeakerWaitsForTheNotifier) {
  Rx t;
  talk(t, 4, 3);  // its talking events wait in the queue
  t.rx.removeSpeaker(4);
  EXPECT_EQ(t.rx.retiredCount(), 1u);
  t.rx.reapSpeakers();
  EXPECT_EQ(t.rx.retiredCount(), 1u);
  t.note.step();
  t.rx.reapSpeakers();
  EXPECT_EQ(t.rx.retiredCount(), 0u);
}

TEST(Player, FiveSoundsInOneCallback) {
  Rx t;
  t.play.setBank(&soundBank());
  for (const char* s : {"message", "mention", "poke", "connect", "ptt_on", "no such sound"}) t.play.playSound(s);
  t.pull();
  const auto& v = t.play.fx().voices();
  EXPECT_EQ(v[0].buf.data(), soundBank()[static_cast<std::size_t>(soundIndex("ptt_on"))].data());
  EXPECT_EQ(v[1].buf.data(), soundBank()[static_cast<std::size_t>(soundIndex("mention"))].data());
  EXPECT_GT(t.outRms(), 0.0);
  // The queue holds 16 requests.
  for (int i = 0; i < 20; ++i) t.play.playSound("poke");
  t.pull();
}

TEST(Player, CallbackSizesAndTiming) {
  Rx t;
  t.pull(2048);
  EXPECT_EQ(t.play.clock(), 2048);
  for (float v : t.out) ASSERT_EQ(v, 0.0f);
  // Odd length: the last float is silence, whole frames are rendered.
  std::vector<float> odd(961, 1.0f);
  t.play.pull(odd);
  EXPECT_EQ(odd.back(), 0.0f);
  EXPECT_EQ(t.play.clock(), 2048 + 480);
  // Two callbacks within 0.5 ms form one wakeup.
  t.clock.Advance(10ms);
  std::vector<float> a(256), b(704);
  t.play.pull(a);
  t.clock.Advance(100us);
  t.play.pull(b);
  t.clock.Advance(10ms - 100us);
  t.play.pull(a);
  EXPECT_EQ(t.sh.pbPeriod.load(), 128 + 352);
}

TEST(Player, CallbackJitterIsPeakHeld) {
  Rx t;
  for (int i = 0; i < 5; ++i) t.pull();
  EXPECT_NEAR(t.play.cbJitMs(), 0.0, 1e-6);
  t.clock.Advance(3ms);  // one callback 3 ms late
  t.pull();
  EXPECT_NEAR(t.play.cbJitMs(), 3.0, 1e-6);
  t.pull();
  EXPECT_NEAR(t.play.cbJitMs(), 3.0 * (1 - 480.0 / 96000), 1e-6);
  for (int i = 0; i < 400; ++i) t.pull();  // falls by its own value per 2 s of audio
  EXPECT_LT(t.play.cbJitMs(), 0.5);
  EXPECT_EQ(t.sh.pbPeriod.load(), 480);
}

}  // namespace
}  // namespace voxharbor::audio
