// The ALSA back end: its null pcm (paced by our clock) and the pulse
// plug-in on a private PulseAudio server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/log.h"
#include "client/audio/internal/device/alsa.h"
#include "client/audio/internal/device/context_backend.h"
#include "tests/fixtures/device_rig.h"

namespace voxharbor::audio::device {
namespace {

using namespace std::chrono_literals;

using Counter = fixtures::StreamCounter;
using fixtures::DeviceID;

// Streams on the pcm of that name.
Config cfgOf(Kind kind, std::string_view pcm) { return fixtures::StreamConfig(kind, DeviceID(pcm)); }

// Ties the shared rig to ALSA by the back end's name and its context factory. Each test builds its
// own Rig and asserts ok() before it uses r.be.
struct Rig : fixtures::DeviceRig {
  Rig() : DeviceRig("alsa", NewAlsaContext) {}
};

TEST(AlsaBackend, ListsPcmHintsWithTheDefault) {
  Rig r;
  ASSERT_TRUE(r.ok());
  for (Kind kind : {Kind::Capture, Kind::Playback}) {
    auto list = r.be->Devices(kind);
    ASSERT_TRUE(list.ok()) << list.error().Message();
    ASSERT_FALSE(list->empty());
    bool sawDefault = false;
    // One entry must carry both the ID of "default" and the IsDefault flag; two entries with one
    // each would not do.
    for (const Info& i : *list) sawDefault = sawDefault || (i.ID == DeviceID("default") && i.IsDefault);
    EXPECT_TRUE(sawDefault);
  }
}

TEST(AlsaBackend, NullPcmIsPacedByTheClock) {
  Rig r;
  ASSERT_TRUE(r.ok());
  // Declared before the streams, so the counters are destroyed after them, also when an ASSERT
  // leaves the test early.
  Counter pb, cap;
  auto p = r.be->Open(Kind::Playback, cfgOf(Kind::Playback, "vh_null"), pb.cb());
  ASSERT_TRUE(p.ok()) << p.error().Message();
  auto c = r.be->Open(Kind::Capture, cfgOf(Kind::Capture, "vh_null"), cap.cb());
  ASSERT_TRUE(c.ok()) << c.error().Message();
  // Taken before the first Start and read again after both Closes, so the measured span covers the
  // whole time in which callbacks can run.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE((*p)->Start().ok());
  ASSERT_TRUE((*c)->Start().ok());
  std::this_thread::sleep_for(300ms);
  (*p)->Close();
  (*c)->Close();
  // The elapsed time in periods of 10 ms: a span of 300 ms gives 30, so each stream may then count
  // at most 33 callbacks.
  const double periods =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 0.010;
  // Unpaced, the null pcm would run thousands of periods here.
  for (int n : {pb.data.load(), cap.data.load()}) {
    EXPECT_LE(n, periods + 3);
    // Far below the 30 or so expected, so a slow start on a busy machine still passes.
    EXPECT_GE(n, 5);
  }
  // Closing a stream on purpose must not be reported as a stop.
  EXPECT_EQ(pb.stopped.load() + cap.stopped.load(), 0);
}

TEST(AlsaBackend, PulsePcmRunsAndStopsWhenTheServerDies) {
  Rig r;
  ASSERT_TRUE(r.ok());
  Counter pb, cap;
  auto p = r.be->Open(Kind::Playback, cfgOf(Kind::Playback, "vh_play"), pb.cb());
  ASSERT_TRUE(p.ok()) << p.error().Message();
  auto c = r.be->Open(Kind::Capture, cfgOf(Kind::Capture, "vh_cap"), cap.cb());
  ASSERT_TRUE(c.ok()) << c.error().Message();
  ASSERT_TRUE((*p)->Start().ok());
  ASSERT_TRUE((*c)->Start().ok());
  // Both streams must be seen running before the server is killed, or the stop below would prove
  // nothing about live streams.
  EXPECT_TRUE(Counter::WaitFor([&] { return pb.data.load() >= 20 && cap.data.load() >= 20; }));
  r.pa->Kill();
  // Each stream has to report its stop, and the wait looks for a count of exactly one.
  EXPECT_TRUE(Counter::WaitFor([&] { return pb.stopped.load() == 1 && cap.stopped.load() == 1; }));
  (*p)->Close();
  (*c)->Close();
}

TEST(AlsaBackend, UnknownPcmFails) {
  Rig r;
  ASSERT_TRUE(r.ok());
  Counter pb;
  auto p = r.be->Open(Kind::Playback, cfgOf(Kind::Playback, "vh_nothing"), pb.cb());
  // The failure comes from Open itself, without a Start, and its text keeps the library's own
  // reason at the end.
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Message(), "device: open playback device: libasound: No such file or directory");
}

// The record of an open stream tells what the pcm chose, in ALSA's names.
TEST(AlsaBackend, OpenRecordTellsTheChosenFormat) {
  Rig r;
  ASSERT_TRUE(r.ok());
  Counter pb;
  auto p = r.be->Open(Kind::Playback, cfgOf(Kind::Playback, "vh_null"), pb.cb());
  ASSERT_TRUE(p.ok()) << p.error().Message();
  std::vector<std::string> opened;
  for (const std::string& l : r.logs->Lines()) {
    if (l.find("msg=\"audio playback device opened\"") != std::string::npos) opened.push_back(l);
  }
  // Exactly one record per opened stream; this also has to hold before opened[0] is read.
  ASSERT_EQ(opened.size(), 1u);
  // The fields are matched as one run of text, so their order and spacing count as well as their
  // values.
  EXPECT_NE(opened[0].find("backend=alsa rate=48000 channels=2 format=FLOAT_LE"), std::string::npos) << opened[0];
  (*p)->Close();
}

}  // namespace
}  // namespace voxharbor::audio::device
