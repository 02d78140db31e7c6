// The receive side under load: a pull every millisecond against four
// pushing threads (duplicates, late packets, sequence jumps, new speakers
// that evict silent ones), a thread churning removals, resets, settings
// and configurations, a debug reader and the notifier. No race, no use
// after free, and every talking-on is matched by exactly one off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "client/audio/notifier.h"
#include "client/audio/playback.h"
#include "client/audio/rx_test_util.h"

namespace voxharbor::audio {
namespace {

using namespace std::chrono_literals;

// Loads one registry from several threads for three seconds, then winds them down in a fixed order
// and checks that the books balance. The pushers, the churn thread and the debug reader stop by
// the clock, while the puller and the notifier outlive them. The talking-on and talking-off counts
// are final only once the notifier is joined and its last step is done, so the checks come after
// that.
TEST(ReceiveStress, PullsAgainstPushesChurnDebugAndNotifier) {
  engineShared sh(Callbacks{}, &base::SystemClock(), DefaultConfig());
  talkQueue talk;
  registry rx(sh, talk);
  player play(sh, rx, talk);
  play.setBank(&soundBank());

  std::mutex mu;
  std::map<std::uint32_t, int> open;  // talking-ons minus offs per id
  int ons = 0;
  bool negative = false;
  // Called on the notifier's thread and, in the last step below, on the test's own. An off that
  // came before its on would cancel out in the final sum, so it is caught here at once.
  notifier note(talk, rx, [&](SpeakerState s) {
    std::lock_guard lock(mu);
    int& n = open[s.Speaker];
    n += s.Talking ? 1 : -1;
    if (s.Talking) ++ons;
    if (n < 0) negative = true;
  });

  const auto pkts = testing::tonePackets(50);
  std::atomic<bool> stop{false};
  const auto until = std::chrono::steady_clock::now() + 3s;
  std::vector<std::thread> threads;

  // Must stay the first entry: the join loop below starts at index 1 and leaves the notifier
  // running until the talk queue is stopped.
  threads.emplace_back([&] { note.run(); });
  std::thread puller([&] {
    std::vector<float> out(960);
    while (!stop.load()) {
      play.pull(out);
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      std::mt19937 rng(static_cast<unsigned>(k));
      std::map<std::uint32_t, std::uint16_t> seq;
      int phase = 0;
      auto phaseStart = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() < until) {
        if (std::chrono::steady_clock::now() - phaseStart > 400ms) {
          ++phase;  // move on to new ids; the old ones fall silent
          phaseStart = std::chrono::steady_clock::now();
        }
        for (std::uint32_t i = 0; i < 12; ++i) {
          // Each thread keeps to its own ids, so no two threads number packets for the same
          // speaker: thread 2 in phase 3 with i = 5 gives 1 + 2000 + 36 + 5 = 2042.
          const std::uint32_t id = 1 + static_cast<std::uint32_t>(k) * 1000 + static_cast<std::uint32_t>(phase) * 12 + i;
          std::uint16_t& s = seq[id];
          const bool start = s == 0 || rng() % 40 == 0;
          if (rng() % 50 == 0) s = static_cast<std::uint16_t>(s + 200);
          const bool end = rng() % 30 == 0;
          rx.pushPacket(Packet{.Speaker = id, .Seq = s, .Timestamp = s * 960u,
                               .Payload = pkts[s % pkts.size()], .TalkStart = start, .TalkEnd = end});
          if (rng() % 8 == 0) {  // a duplicate
            rx.pushPacket(Packet{.Speaker = id, .Seq = s, .Timestamp = s * 960u, .Payload = pkts[s % pkts.size()]});
          }
          if (rng() % 8 == 0 && s > 5) {  // a late one
            // The test for s > 5 keeps this from wrapping below zero. After a jump from 10 to 210
            // the late number is 205, which was never sent before.
            const std::uint16_t late = static_cast<std::uint16_t>(s - 5);
            rx.pushPacket(Packet{.Speaker = id, .Seq = late, .Timestamp = late * 960u, .Payload = pkts[late % pkts.size()]});
          }
          // Half of the ends are followed by an empty end packet with a number of its own: after 8
          // it takes 9, and the next round goes on with 10.
          if (end && rng() % 2 == 0) rx.pushPacket(Packet{.Speaker = id, .Seq = ++s, .Timestamp = 0, .Payload = {}, .TalkEnd = true});
          ++s;
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  threads.emplace_back([&] {
    std::mt19937 rng(99);
    Config c = DefaultConfig();
    while (std::chrono::steady_clock::now() < until) {
      // Offsets 0 to 59 are the ids of phases 0 to 4, so the calls also meet speakers that are
      // silent or not yet known.
      const std::uint32_t id = 1 + (rng() % 4) * 1000 + rng() % 60;
      switch (rng() % 10) {
        case 0: rx.removeSpeaker(id); break;
        // One round in a hundred: more resets would leave few speakers living long enough to be
        // worth pulling.
        case 1: if (rng() % 10 == 0) rx.resetSpeakers(); break;
        case 2: rx.reapSpeakers(); break;
        case 3: rx.endSpeaker(id); break;
        case 4: rx.setGain(id, static_cast<float>(rng() % 3) * 0.5f); break;
        case 5: rx.setMuted(id, rng() % 2 == 0); break;
        case 6:
          c.JitterMode = std::string(rng() % 2 ? kJitterLow : kJitterAuto);
          c.OutputVolume = static_cast<float>(rng() % 3) * 0.5f;
          sh.cfg.publish(c);
          break;
        case 7: sh.ctl.deaf.store(rng() % 2 == 0); break;
        case 8: play.playSound("poke"); break;
        default: break;
      }
      std::this_thread::sleep_for(3ms);
    }
  });
  threads.emplace_back([&] {
    std::vector<SpeakerDebug> d;
    d.reserve(64);
    while (std::chrono::steady_clock::now() < until) {
      d.clear();
      rx.debugSpeakers(d, play.clock(), "auto");
      std::this_thread::sleep_for(5ms);
    }
  });

  for (std::size_t i = 1; i < threads.size(); ++i) threads[i].join();
  stop.store(true);
  puller.join();
  rx.resetSpeakers();  // whoever still talks gets a talking-off
  talk.stop();
  threads[0].join();
  note.step();  // what the notifier had not taken yet

  std::lock_guard lock(mu);
  EXPECT_FALSE(negative);
  // One phase has 4 * 12 = 48 ids, so passing 50 takes speakers that talk again or come from a
  // later phase.
  EXPECT_GT(ons, 50);
  for (auto [id, n] : open) EXPECT_EQ(n, 0) << "speaker " << id;
  EXPECT_GT(sh.st.duplicates.load(), 0u);
  EXPECT_GT(sh.st.late.load(), 0u);
  rx.reapSpeakers();
  EXPECT_EQ(rx.retiredCount(), 0u);
  EXPECT_EQ(rx.liveCount(), 0u);
}

}  // namespace
}  // namespace voxharbor::audio
