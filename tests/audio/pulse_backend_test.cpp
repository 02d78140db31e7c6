// The PulseAudio back end against a private server: listing, streams,
// pinning, and what happens when the server or a device goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <chrono>
#include <thread>

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/log.h"
#include "base/sync.h"
#include "client/audio/internal/device/context_backend.h"
#include "client/audio/internal/device/device_thread.h"
#include "client/audio/internal/device/pulse.h"
#include "tests/fixtures/device_rig.h"

namespace voxharbor::audio::device {
namespace {

using namespace std::chrono_literals;

using Counter = fixtures::StreamCounter;
using fixtures::PulseServer;
using fixtures::StreamConfig;
using fixtures::DeviceID;

// The number of this process's threads that run with the round-robin
// real-time policy.
int RoundRobinThreads() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    const int tid = atoi(e->d_name);
    if (tid > 0 && sched_getscheduler(tid) == SCHED_RR) ++n;
  }
  closedir(d);
  return n;
}

struct Rig : fixtures::DeviceRig {
  explicit Rig(PulseServer::Options opts = {}) : DeviceRig("pulseaudio", NewPulseContext, opts) {}
};

TEST(PulseBackend, ListsSinksAndSourcesWithoutMonitors) {
  Rig r;
  ASSERT_TRUE(r.ok());
  auto outs = r.be->Devices(Kind::Playback);
  ASSERT_TRUE(outs.ok()) << outs.error().Message();
  ASSERT_EQ(outs->size(), 2u);
  EXPECT_EQ((*outs)[0].ID, "dmhfb3V0");
  EXPECT_EQ((*outs)[0].Name, "vh-out");
  EXPECT_EQ((*outs)[1].ID, DeviceID("vh_loop"));
  auto ins = r.be->Devices(Kind::Capture);
  ASSERT_TRUE(ins.ok());
  ASSERT_EQ(ins->size(), 1u);
  EXPECT_EQ((*ins)[0].ID, DeviceID("vh_mic"));
  EXPECT_EQ((*ins)[0].Name, "vh-mic");

  // IsDefault follows the server.
  ASSERT_TRUE(r.pa->Pactl({"set-default-sink", "vh_loop"}).ok());
  outs = r.be->Devices(Kind::Playback);
  ASSERT_TRUE(outs.ok());
  EXPECT_FALSE((*outs)[0].IsDefault);
  EXPECT_TRUE((*outs)[1].IsDefault);
}

TEST(PulseBackend, StreamsRunAndShowTheirNames) {
  Rig r;
  ASSERT_TRUE(r.ok());
  Counter cap, pb;
  auto c = r.be->Open(Kind::Capture, StreamConfig(Kind::Capture, DeviceID("vh_mic")), cap.cb());
  ASSERT_TRUE(c.ok()) << c.error().Message();
  auto p = r.be->Open(Kind::Playback, StreamConfig(Kind::Playback, DeviceID("vh_out")), pb.cb());
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(cap.data.load() + pb.data.load(), 0);  // nothing before Start
  ASSERT_TRUE((*c)->Start().ok());
  ASSERT_TRUE((*p)->Start().ok());
  // An idle null sink may hold its first stream up to 1.6 s.
  EXPECT_TRUE(cap.WaitData(20));
  EXPECT_TRUE(pb.WaitData(20));
  EXPECT_GT(cap.lastSize.load(), 0u);
  EXPECT_EQ(pb.lastSize.load() % 2, 0u);

  auto inputs = r.pa->Pactl({"list", "sink-inputs"});
  ASSERT_TRUE(inputs.ok());
  EXPECT_NE(inputs->find("application.name = \"voxharbor\""), std::string::npos);
  EXPECT_NE(inputs->find("media.name = \"voxharbor voice\""), std::string::npos);
  auto outputs = r.pa->Pactl({"list", "source-outputs"});
  ASSERT_TRUE(outputs.ok());
  EXPECT_NE(outputs->find("media.name = \"voxharbor microphone\""), std::string::npos);

  // Close: no Stopped, and no Data once it has returned.
  (*c)->Close();
  (*p)->Close();
  const int afterCap = cap.data.load(), afterPb = pb.data.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(cap.data.load(), afterCap);
  EXPECT_EQ(pb.data.load(), afterPb);
  EXPECT_EQ(cap.stopped.load() + pb.stopped.load(), 0);
}

TEST(PulseBackend, ToneThroughTheLoopKeepsItsLevel) {
  // vh_mic hears vh_loop: a -9 dBFS tone played there is recorded at -9 dBFS.
  Rig r;
  ASSERT_TRUE(r.ok());
  const float amp = std::pow(10.0f, -9.0f / 20.0f);
  std::atomic<uint64_t> phase{0};
  auto p = r.be->Open(Kind::Playback, StreamConfig(Kind::Playback, DeviceID("vh_loop")),
                      {.Data = [&](std::span<float> s) {
                        uint64_t n = phase.load();
                        for (size_t i = 0; i + 1 < s.size(); i += 2, ++n) {
                          s[i] = s[i + 1] = amp * std::sin(2.0 * M_PI * 1000.0 * double(n) / 48000.0);
                        }
                        phase.store(n);
                      }});
  ASSERT_TRUE(p.ok()) << p.error().Message();
  std::mutex mu;
  double peak = 0;
  std::atomic<int> blocks{0};
  auto c = r.be->Open(Kind::Capture, StreamConfig(Kind::Capture, DeviceID("vh_mic")),
                      {.Data = [&](std::span<float> s) {
                        if (++blocks < 100) return;  // let the loop settle
                        std::lock_guard lk(mu);
                        for (float v : s) peak = std::max(peak, double(std::fabs(v)));
                      }});
  ASSERT_TRUE(c.ok()) << c.error().Message();
  ASSERT_TRUE((*p)->Start().ok());
  ASSERT_TRUE((*c)->Start().ok());
  const auto end = std::chrono::steady_clock::now() + 15s;
  while (blocks.load() < 200 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  (*c)->Close();
  (*p)->Close();
  ASSERT_GE(blocks.load(), 200);
  std::lock_guard lk(mu);
  EXPECT_NEAR(20 * std::log10(peak), -9.0, 0.5);
}

TEST(PulseBackend, UnknownSinkFailsWithoutRenewal) {
  Rig r;
  ASSERT_TRUE(r.ok());
  Counter pb;
  auto p = r.be->Open(Kind::Playback, StreamConfig(Kind::Playback, DeviceID("vh_gone")), pb.cb());
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Message(), "device: open playback device: libpulse: No such entity");
  EXPECT_EQ(r.logs->Count("audio: backend context re-created"), 0u);
}

TEST(PulseBackend, PinnedStreamStopsWhenItsSinkGoesDefaultStreamFollows) {
  Rig r;
  ASSERT_TRUE(r.ok());
  Counter pinned, followed;
  auto p = r.be->Open(Kind::Playback, StreamConfig(Kind::Playback, DeviceID("vh_out")), pinned.cb());
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE((*p)->Start().ok());
  ASSERT_TRUE(r.pa->Pactl({"set-default-sink", "vh_out"}).ok());
  auto d = r.be->Open(Kind::Playback, StreamConfig(Kind::Playback, ""), followed.cb());
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE((*d)->Start().ok());
  ASSERT_TRUE(pinned.WaitData(5));
  ASSERT_TRUE(followed.WaitData(5));

  // By name unload-module would unload every null sink: use the index.
  const int module = r.pa->ModuleIndex("sink_name=vh_out ");
  ASSERT_GE(module, 0);
  ASSERT_TRUE(r.pa->Pactl({"unload-module", std::to_string(module)}).ok());
  EXPECT_TRUE(pinned.WaitStopped());
  const int before = followed.data.load();
  EXPECT_TRUE(followed.WaitData(before + 20));  // moved to the new default
  EXPECT_EQ(followed.stopped.load(), 0);
  (*p)->Close();
  (*d)->Close();
}

TEST(PulseBackend, ServerDeathStopsStreamsAndTheContextIsRenewed) {
  Rig r;
  ASSERT_TRUE(r.ok());
  Counter pb;
  auto p = r.be->Open(Kind::Playback, StreamConfig(Kind::Playback, ""), pb.cb());
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE((*p)->Start().ok());
  ASSERT_TRUE(pb.WaitData(5));
  r.pa->Kill();
  EXPECT_TRUE(pb.WaitStopped());
  auto dead = r.be->Devices(Kind::Playback);
  ASSERT_FALSE(dead.ok());
  EXPECT_EQ(dead.error().Message(),
            "device: list playback devices: libpulse: Connection terminated");
  ASSERT_TRUE(r.pa->Restart().ok());
  auto back = r.be->Devices(Kind::Playback);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(back->size(), 2u);
  EXPECT_EQ(r.logs->Count("audio: backend context re-created"), 1u);
  (*p)->Close();  // on the old context, which it kept alive
}

TEST(PulseBackend, WithoutAMicrophoneTheMonitorDefaultIsRefused) {
  Rig r(PulseServer::Options{.withMic = false});
  ASSERT_TRUE(r.ok());
  auto ins = r.be->Devices(Kind::Capture);
  ASSERT_TRUE(ins.ok());
  EXPECT_TRUE(ins->empty());
  Counter cap;
  auto c = r.be->Open(Kind::Capture, StreamConfig(Kind::Capture, ""), cap.cb());
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Message(),
            "device: open capture device: pulseaudio: the default source is a monitor of an output");
}

TEST(PulseBackend, AStoppedServerBoundsEveryWait) {
  Rig r;
  ASSERT_TRUE(r.ok());
  r.pa->Pause();
  const auto t0 = std::chrono::steady_clock::now();
  auto ctx = NewPulseContext();  // hangs in AUTHORIZING without the bound
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(ctx.ok());
  EXPECT_EQ(ctx.error().Message(), "libpulse: Timeout");
  EXPECT_LT(took, 4s);
  Counter pb;
  const auto t1 = std::chrono::steady_clock::now();
  auto p = r.be->Open(Kind::Playback, StreamConfig(Kind::Playback, ""), pb.cb());
  EXPECT_FALSE(p.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 9s);
  r.pa->Resume();
  auto again = r.be->Devices(Kind::Playback);
  EXPECT_TRUE(again.ok()) << again.error().Message();
}

TEST(PulseBackend, ContextsConnectAndCloseRepeatedly) {
  // Each connection starts libpulse's loop thread, which raises its own
  // priority. Handing it that as a job raced the running loop (an abort now
  // and then), and a job still pending when a quickly settled connection was
  // closed was dropped with its record (LeakSanitizer reports it at exit).
  auto pa = PulseServer::Start();
  ASSERT_TRUE(pa.ok()) << pa.error().Message();
  (*pa)->ExportEnv();
  for (int i = 0; i < 1000; ++i) {
    auto ctx = NewPulseContext();
    ASSERT_TRUE(ctx.ok()) << "connection " << i << ": " << ctx.error().Message();
  }
}

TEST(PulseBackend, TheLoopThreadAloneRunsAtTheDevicePriority) {
  auto pa = PulseServer::Start();
  ASSERT_TRUE(pa.ok()) << pa.error().Message();
  (*pa)->ExportEnv();
  bool allowed = false;
  std::thread([&allowed] { allowed = RaiseDeviceThreadPriority(); }).join();
  const int before = RoundRobinThreads();
  auto ctx = NewPulseContext();
  ASSERT_TRUE(ctx.ok()) << ctx.error().Message();
  // Ready means the loop thread has raised itself; the caller keeps its own
  // policy although the first state change is reported on its thread.
  EXPECT_EQ(RoundRobinThreads(), before + (allowed ? 1 : 0));
  EXPECT_NE(sched_getscheduler(static_cast<pid_t>(syscall(SYS_gettid))), SCHED_RR);
}

}  // namespace
}  // namespace voxharbor::audio::device
