// The ALSA back end: its null pcm (paced by our clock) and the pulse
// plug-in on a private PulseAudio server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/log.h"
#include "client/audio/internal/device/alsa.h"
#include "client/audio/internal/device/context_backend.h"
#include "tests/fixtures/pulse_server.h"

namespace voxharbor::audio::device {
namespace {

using namespace std::chrono_literals;
using fixtures::PulseServer;

std::string idOf(std::string_view raw) {
  return EncodeID(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
}

Config cfgOf(Kind kind, std::string_view pcm) {
  if (kind == Kind::Capture) return {idOf(pcm), 1, 48000, 480, 3, "voxharbor microphone"};
  return {idOf(pcm), 2, 48000, 480, 2, "voxharbor voice"};
}

struct Counter {
  std::atomic<int> data{0}, stopped{0};
  Callbacks cb() {
    return {.Data = [this](std::span<float>) { ++data; }, .Stopped = [this] { ++stopped; }};
  }
  template <class Pred>
  static bool WaitFor(Pred p, base::Duration limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!p() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
    return p();
  }
};

struct Rig {
  std::unique_ptr<PulseServer> pa;
  std::unique_ptr<Backend> be;
  Rig() {
    auto s = PulseServer::Start();
    if (!s.ok()) {
      ADD_FAILURE() << s.error().Message();
      return;
    }
    pa = std::move(*s);
    pa->ExportEnv();
    auto b = ContextBackend::Make("alsa", NewAlsaContext);
    if (!b.ok()) {
      ADD_FAILURE() << b.error().Message();
      return;
    }
    be = std::move(*b);
  }
  bool ok() const { return pa && be; }
};

TEST(AlsaBackend, ListsPcmHintsWithTheDefault) {
  Rig r;
  ASSERT_TRUE(r.ok());
  for (Kind kind : {Kind::Capture, Kind::Playback}) {
    auto list = r.be->Devices(kind);
    ASSERT_TRUE(list.ok()) << list.error().Message();
    ASSERT_FALSE(list->empty());
    bool sawDefault = false;
    for (const Info& i : *list) sawDefault = sawDefault || (i.ID == idOf("default") && i.IsDefault);
    EXPECT_TRUE(sawDefault);
  }
}

TEST(AlsaBackend, NullPcmIsPacedByTheClock) {
  Rig r;
  ASSERT_TRUE(r.ok());
  Counter pb, cap;
  auto p = r.be->Open(Kind::Playback, cfgOf(Kind::Playback, "vh_null"), pb.cb());
  ASSERT_TRUE(p.ok()) << p.error().Message();
  auto c = r.be->Open(Kind::Capture, cfgOf(Kind::Capture, "vh_null"), cap.cb());
  ASSERT_TRUE(c.ok()) << c.error().Message();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE((*p)->Start().ok());
  ASSERT_TRUE((*c)->Start().ok());
  std::this_thread::sleep_for(300ms);
  (*p)->Close();
  (*c)->Close();
  const double periods =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 0.010;
  // Unpaced, the null pcm would run thousands of periods here.
  for (int n : {pb.data.load(), cap.data.load()}) {
    EXPECT_LE(n, periods + 3);
    EXPECT_GE(n, 5);
  }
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
  EXPECT_TRUE(Counter::WaitFor([&] { return pb.data.load() >= 20 && cap.data.load() >= 20; }));
  r.pa->Kill();
  EXPECT_TRUE(Counter::WaitFor([&] { return pb.stopped.load() == 1 && cap.stopped.load() == 1; }));
  (*p)->Close();
  (*c)->Close();
}

TEST(AlsaBackend, UnknownPcmFails) {
  Rig r;
  ASSERT_TRUE(r.ok());
  Counter pb;
  auto p = r.be->Open(Kind::Playback, cfgOf(Kind::Playback, "vh_nothing"), pb.cb());
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Message(), "device: open playback device: libasound: No such file or directory");
}

}  // namespace
}  // namespace voxharbor::audio::device
