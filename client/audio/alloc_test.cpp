// Allocation counts of the audio paths that must not allocate: the global
// operators new and delete of this test program (tests/support) count, per
// thread, what happens inside a marked section.
#include <gtest/gtest.h>

#include "client/audio/frame_harness_test_util.h"
#include "client/audio/rx_test_util.h"
#include "client/audio/devices.h"
#include "client/audio/internal/device/null.h"
#include "tests/support/heap_count.h"

namespace voxharbor::audio {
namespace {

namespace heap = voxharbor::testing::heap;

using testing::Harness;
using testing::plain;
using testing::Rx;
using testing::tonePackets;

struct counted {
  long allocs = 0, frees = 0;
  template <class F>
  void run(F&& f) {
    const heap::Counts c = heap::CountIn(f);
    allocs += c.allocs;
    frees += c.frees;
  }
};

// The counts below mean something only if this program's operator new is
// the counting one.
TEST(Allocations, CountSeesAnAllocationAndItsFree) {
  int* volatile p = nullptr;
  const heap::Counts c = heap::CountIn([&] {
    p = new int(1);
    delete p;
  });
  EXPECT_EQ(c.allocs, 1);
  EXPECT_EQ(c.frees, 1);
}

TEST(Allocations, CaptureCallbackNone) {
  Harness h;
  std::vector<float> block(441, 0.1f);
  counted c;
  for (int i = 0; i < 200; ++i) c.run([&] { h.cap.onData(block); });
  EXPECT_EQ(c.allocs, 0);
  EXPECT_EQ(c.frees, 0);
}

TEST(Allocations, CaptureWorkerOncePerPacket) {
  for (int frameMs : {10, 20}) {
    Config cfg = plain(kTransmitContinuous);
    cfg.NoiseSuppression = true;
    cfg.AGC = true;
    cfg.HighPass = true;
    cfg.FrameMs = frameMs;
    Harness h(cfg);
    h.frames.reserve(1000);
    h.self.reserve(10);  // the harness's own record of OnSelfTalking
    auto tone = testing::sine(440, 0.1, 480);
    counted c;
    for (int i = 0; i < 300; ++i) {
      h.clock.Advance(std::chrono::milliseconds(10));
      c.run([&] {
        h.cap.onData(tone);
        h.cap.drain();
      });
    }
    EXPECT_EQ(static_cast<std::size_t>(c.allocs), h.frames.size()) << frameMs;
    EXPECT_EQ(c.frees, 0) << frameMs;
    EXPECT_EQ(h.frames.size(), static_cast<std::size_t>(300 * 10 / frameMs)) << frameMs;
  }
}

TEST(Allocations, PullNone) {
  Rx t;
  t.play.setBank(&soundBank());
  const auto pkts = tonePackets(64);
  std::vector<float> out(960), big(2 * 2048), small(256);
  counted c;
  std::uint16_t seq = 0;
  std::uint32_t nextID = 1;
  auto pull = [&](std::vector<float>& buf) {
    t.clock.Advance(std::chrono::nanoseconds(static_cast<std::int64_t>(buf.size() / 2) * 1'000'000'000 / 48000));
    c.run([&] { t.play.pull(buf); });
  };
  for (int round = 0; round < 400; ++round) {
    // 64 talking speakers, one 20 ms packet each per two pulls; now and
    // then a sequence jump, a duplicate, deafening, sounds, an eviction.
    if (round % 2 == 0) {
      for (std::uint32_t id = nextID; id < nextID + 64; ++id) {
        std::uint16_t s = seq;
        if (id % 7 == 0 && round % 50 == 10) s = static_cast<std::uint16_t>(s + 200);
        t.push(id, s, pkts[static_cast<std::size_t>(seq % 64)], round == 0);
        if (id % 5 == 0) t.push(id, s, pkts[static_cast<std::size_t>(seq % 64)]);
      }
      ++seq;
    }
    if (round % 40 == 0) t.sh.ctl.deaf.store(!t.sh.ctl.deaf.load());
    if (round % 30 == 0) t.play.playSound("message");
    if (round == 200) {
      // New speakers displace silent ones after 2 s.
      t.clock.Advance(std::chrono::milliseconds(2100));
      nextID += 64;
      t.rx.reapSpeakers();
    }
    if (round % 25 == 0) t.rx.endSpeaker(nextID + 3);
    pull(round % 3 == 0 ? out : round % 3 == 1 ? big : small);
    if (round % 10 == 0) t.note.step();
  }
  EXPECT_EQ(c.allocs, 0);
  EXPECT_EQ(c.frees, 0);
  EXPECT_GT(t.sh.st.driftDrops.load() + t.sh.st.lost.load() + t.sh.st.late.load(), 0u);
  EXPECT_GT(t.said.size(), 64u);
}

// PumpHost counts, on the headless pump's thread, what the pump does
// between two pulls: the wait for the next tick and the tick itself.
class PumpHost final : public DeviceHost {
 public:
  Config DeviceConfig() const override { return {}; }
  std::uint64_t CaptureCalls() const override { return 0; }
  std::uint64_t PlaybackCalls() const override { return 0; }
  void CaptureData(std::span<float>) override {}
  void PlaybackData(std::span<float>) override {}
  void PullHeadless(std::span<float>) override {
    if (heap::Counting()) {
      const heap::Counts c = heap::StopCounting();
      between.fetch_add(c.allocs + c.frees);
      ++counted;
    }
    heap::StartCounting();  // until the next pull
  }
  void EndCaptureSpurt() override {}
  void ReapSpeakers() override {}
  void SetDeviceName(int, const std::string&) override {}
  void DeviceChanged(const base::Error&) override {}
  std::atomic<long> between{0};
  std::atomic<int> counted{0};
};

TEST(Allocations, HeadlessPumpTickNone) {
  auto sys = std::make_shared<device::NullSystem>(device::NullSystem::Pacing::kManual);
  sys->RemoveDevice(device::Kind::Playback, device::kNullPlaybackID);
  PumpHost host;
  DeviceManager mgr(host, device::OpenNull(sys).value(), {}, base::SystemClock(), base::Logger());
  mgr.OpenInitial();
  ASSERT_TRUE(mgr.HeadlessRunning());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (host.counted.load() < 20 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  mgr.Shutdown();
  EXPECT_GE(host.counted.load(), 20);
  EXPECT_EQ(host.between.load(), 0);
}

}  // namespace
}  // namespace voxharbor::audio
