/*
 * Exercises the engine through its own calls and, where results are not visible from outside,
 * through its shared state, player and receiver. Most tests never start the engine: setters,
 * packets and readings work on a freshly built one. The two tests that do start it pass a back-end
 * factory serving a null sound system, which the test steps by hand. Log checks swap the default
 * logger first, because the engine already logs while it is being built.
 */
#include "client/audio/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "base/log.h"
#include "client/audio/internal/device/null.h"

namespace voxharbor::audio {
namespace {

using namespace std::chrono_literals;
using device::Kind;
using device::NullSystem;

// nullOptions: a manually paced null sound system on the system clock.
EngineOptions nullOptions(std::shared_ptr<NullSystem> sys, int* factoryCalls = nullptr,
                          base::Error* factoryErr = nullptr) {
  EngineOptions o;
  // The lambda shares ownership of sys but holds the two pointers raw, so the counter and the
  // error must outlive the engine; the table test declares both before it.
  o.backend = [sys, factoryCalls, factoryErr]() -> base::Result<std::unique_ptr<device::Backend>> {
    if (factoryCalls) ++*factoryCalls;
    // Read at each call rather than when the options are built, so a test can make the factory
    // fail and recover between two Starts.
    if (factoryErr && *factoryErr) return *factoryErr;
    return device::OpenNull(sys);
  };
  return o;
}

// captureLog installs a recording default logger for the test's lifetime.
struct captureLog {
  std::shared_ptr<base::CaptureHandler> h = std::make_shared<base::CaptureHandler>();
  // Initialised before the constructor body runs, so it holds the logger that was the default
  // until h's took over.
  base::Logger prev = base::DefaultLogger();
  captureLog() { base::SetDefaultLogger(base::Logger(h)); }
  ~captureLog() { base::SetDefaultLogger(prev); }
};

TEST(Engine, StartAndCloseTable) {
  auto sys = std::make_shared<NullSystem>(NullSystem::Pacing::kManual);
  struct row {
    const char* name;
    std::vector<std::string> ops;  // "start", "close", "fail" (factory fails from now on), "ok"
    std::vector<bool> errs;        // per op: an error expected
    bool closedErr;                // the last error is ErrEngineClosed
  } rows[] = {
      {"start, close", {"start", "close"}, {false, false}, false},
      {"close twice", {"start", "close", "close"}, {false, false, false}, false},
      {"close before start", {"close", "start"}, {false, true}, true},
      {"start twice", {"start", "start", "close"}, {false, false, false}, false},
      {"factory error keeps it new", {"fail", "start", "ok", "start", "close"}, {false, true, false, false, false}, false},
  };
  for (const row& r : rows) {
    int calls = 0;
    base::Error factoryErr;
    // Each row gets a new engine, while sys is shared by all rows.
    Engine e(Callbacks{}, DefaultConfig(), nullOptions(sys, &calls, &factoryErr));
    base::Error last;
    for (std::size_t i = 0; i < r.ops.size(); ++i) {
      const std::string& op = r.ops[i];
      base::Error err;
      if (op == "start") err = e.Start();
      if (op == "close") err = e.Close();
      if (op == "fail") factoryErr = base::NewError("device: no audio backend available");
      if (op == "ok") factoryErr = {};
      EXPECT_EQ(static_cast<bool>(err), r.errs[i]) << r.name << " op " << i;
      // Keeps the latest failure; a later success does not clear it.
      if (err) last = err;
    }
    if (r.closedErr) {
      EXPECT_TRUE(base::Is(last, ErrEngineClosed)) << r.name;
    }
    if (std::string(r.name) == "start twice") {
      // The second Start succeeded without asking the factory again.
      EXPECT_EQ(calls, 1);
    }
    if (std::string(r.name) == "close before start") {
      // Start after Close is refused before a back end is made.
      EXPECT_EQ(calls, 0);
    }
    // The engine is still alive here, so streams that were opened must have gone through Close,
    // not through the destructor.
    EXPECT_TRUE(sys->Streams(Kind::Capture).empty()) << r.name;
    EXPECT_TRUE(sys->Streams(Kind::Playback).empty()) << r.name;
  }
}

TEST(Engine, CloseBeforeStartClosesTheRegistry) {
  Engine e(Callbacks{}, DefaultConfig(), EngineOptions{});
  EXPECT_FALSE(e.Close());
  e.PushPacket(Packet{.Speaker = 3, .Seq = 1, .Timestamp = 0, .Payload = {0x08, 0x01}});
  EXPECT_EQ(e.rx().liveCount(), 0u);
  EXPECT_TRUE(base::Is(e.SetConfig(DefaultConfig()), ErrEngineClosed));
  DeviceListing l = e.ListDevices();
  EXPECT_TRUE(base::Is(l.err, ErrEngineClosed));
  // A refused listing leaves the devices at their defaults.
  EXPECT_EQ(l.devices, Devices{});
}

TEST(Engine, ControlsAndTheirClamps) {
  Engine e(Callbacks{}, DefaultConfig(), EngineOptions{});
  // A reference to the live controls, so each load below sees the setter's effect at once, without
  // a Start.
  const Controls& c = e.shared().ctl;
  struct {
    int in, want;
  } loss[] = {{0, 1}, {80, 50}, {20, 20}, {-5, 1}};
  for (auto r : loss) {
    e.SetExpectedLoss(r.in);
    EXPECT_EQ(c.lossPerc.load(), r.want) << r.in;
  }
  struct {
    float in, want;
  } vol[] = {{std::numeric_limits<float>::quiet_NaN(), 1}, {-3, 0}, {7, 2}, {0.5f, 0.5f}};
  for (auto r : vol) {
    e.SetSpeakerVolume(9, r.in);
    // Speaker 9 has sent no packet; its settings are kept all the same, as a pair of volume and
    // muted flag.
    EXPECT_EQ(e.rx().settingsOf(9).first, r.want) << r.in;
  }
  e.SetSpeakerMuted(9, true);
  EXPECT_TRUE(e.rx().settingsOf(9).second);

  e.SetWhisper(true, 3);
  // Changing the list while whisper is held replaces 3 by 5 but is not a new press, so the count
  // stays 1.
  e.SetWhisper(true, 5);
  EXPECT_EQ(c.whisperPresses.load(), 1u);
  EXPECT_EQ(c.whisperList.load(), 5u);
  e.SetWhisper(false, 5);
  EXPECT_FALSE(c.whisper.load());

  e.SetDeaf(true);
  e.SetSelfMute(true);
  e.SetLoopback(true);
  e.SetTransmitAllowed(false);
  EXPECT_TRUE(c.deaf && c.mute && c.loopback && !c.allowed);
}

TEST(Engine, PushToTalkPressesAndSounds) {
  Config cfg = DefaultConfig();
  cfg.TransmitMode = std::string(kTransmitPTT);
  cfg.PlayPTTSound = true;
  Engine e(Callbacks{}, cfg, EngineOptions{});
  e.play().setBank(&soundBank());
  // Plays one block of 480 stereo frames, then counts the voices still sounding. Each call moves
  // time on, and a sound that ends within the block is not counted.
  auto voices = [&] {
    std::vector<float> out(960);
    e.play().pull(out);
    int n = 0;
    for (const fxVoice& v : e.play().fx().voices()) n += !v.buf.empty();
    return n;
  };
  e.SetPTT(false);  // a release without a press requests nothing
  EXPECT_EQ(voices(), 0);
  e.SetPTT(true);
  // A repeated press is ignored: one press counted, one sound started.
  e.SetPTT(true);
  EXPECT_EQ(e.shared().ctl.pttPresses.load(), 1u);
  EXPECT_EQ(voices(), 1);
  // Comparing addresses shows which sound plays, since a voice refers to the bank's buffer instead
  // of copying it.
  EXPECT_EQ(e.play().fx().voices()[0].buf.data(), soundBank()[11].data());  // ptt_on
  e.SetPTT(false);
  e.SetPTT(false);
  EXPECT_EQ(voices(), 1);  // ptt_on (864 samples) ended in this pull
  // The first pull left 384 of ptt_on's 864 samples, so voice 0 was still taken and ptt_off went
  // to voice 1.
  EXPECT_EQ(e.play().fx().voices()[1].buf.data(), soundBank()[12].data());  // ptt_off
  // Without PlayPTTSound nothing is requested.
  cfg.PlayPTTSound = false;
  EXPECT_FALSE(e.SetConfig(cfg));
  e.SetPTT(true);
  EXPECT_EQ(e.shared().ctl.pttPresses.load(), 2u);
  // This also needs ptt_off to have ended within its two pulls.
  EXPECT_EQ(voices(), 0);
}

TEST(Engine, NewEngineReadings) {
  Engine e(Callbacks{}, DefaultConfig(), EngineOptions{});
  EXPECT_EQ(e.Meter(), Levels{});
  EXPECT_EQ(e.Meter().InputDb, -100);
  const Stats s = e.Stats();
  EXPECT_EQ(s.InputDevice, "");
  EXPECT_EQ(s.OutputDevice, "");
  EXPECT_EQ(s.CaptureLatencyMs, 0);
  EXPECT_EQ(s.PlaybackLatencyMs, 0);
  EXPECT_EQ(s.OutputPeriodMs, 0);
  EXPECT_EQ(s.OutputJitterMs, 0);
  EXPECT_EQ(s.JitterBufferMs, 10);  // FrameMs while nobody plays
  base::json::Json j = base::json::Encode(s).value();
  // The two output timing fields are left out of the JSON while they are zero.
  EXPECT_FALSE(j.contains("outputPeriodMs"));
  EXPECT_FALSE(j.contains("outputJitterMs"));
  std::vector<SpeakerDebug> d(3);
  e.DebugSpeakers(d);
  // The span of three is cut to the entries actually filled.
  EXPECT_TRUE(d.empty());  // the player has not run

  e.PushPacket(Packet{.Speaker = 0, .Seq = 1, .Timestamp = 0, .Payload = {0x08, 0x01}});
  Counters want;
  want.Invalid = 1;
  // Comparing the whole struct shows that speaker 0 raised Invalid and no other counter.
  EXPECT_EQ(e.Counters(), want);
}

TEST(Engine, ConfigAdjustmentsAreWarnings) {
  captureLog log;
  Config c = DefaultConfig();
  c.FrameMs = 40;
  Engine e(Callbacks{}, c, EngineOptions{});
  EXPECT_EQ(log.h->Count("audio: config adjusted"), 1u);
  EXPECT_EQ(e.Config().FrameMs, 10);
  c.FrameMs = 30;
  c.Bitrate = 64000;
  base::Error notes = e.SetConfig(c);
  // The returned error only carries notes about adjusted fields; it does not mean the
  // configuration was refused.
  EXPECT_TRUE(notes);
  EXPECT_EQ(e.Config().Bitrate, 64000);  // applied anyway
}

TEST(Engine, RunsOnNullAndLogsTheCountersAtClose) {
  captureLog log;
  auto sys = std::make_shared<NullSystem>(NullSystem::Pacing::kManual);
  // Guards changes, and frames is atomic, because callbacks may run on a thread other than the
  // test's.
  std::mutex mu;
  std::vector<base::Error> changes;
  std::atomic<int> frames{0};
  Callbacks cb;
  cb.OnFrame = [&](Frame) { frames.fetch_add(1); };
  cb.OnDeviceChange = [&](base::Error err) {
    std::lock_guard lock(mu);
    changes.push_back(err);
  };
  Config cfg = DefaultConfig();
  cfg.TransmitMode = std::string(kTransmitContinuous);
  auto e = std::make_unique<Engine>(cb, cfg, nullOptions(sys));
  // Before Start, ListDevices uses a temporary back end.
  DeviceListing before = e->ListDevices();
  EXPECT_FALSE(before.err);
  EXPECT_EQ(before.devices.Backend, "null");
  EXPECT_EQ(before.devices.Inputs.size(), 1u);
  // An assertion, since the rest is meaningless without a running engine.
  ASSERT_FALSE(e->Start());
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(changes.size(), 1u);  // the initial open reports, always
    EXPECT_FALSE(changes[0]);
  }
  sys->SetCaptureSource([](std::span<float> s) {
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.1f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  });
  // One deadline covers all the waits below, so a stalled worker ends in failed expectations
  // instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (e->shared().frameSeq.load() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();  // the worker has made its encoder
  const std::uint64_t seq0 = e->shared().frameSeq.load();
  for (std::uint64_t i = 1; i <= 50; ++i) {
    sys->Step(Kind::Capture);
    // Paced by hand: wait until the worker has processed this frame.
    while (e->shared().frameSeq.load() < seq0 + 2 * i && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    sys->Step(Kind::Playback);
  }
  EXPECT_EQ(frames.load(), 50);
  const Stats s = e->Stats();
  EXPECT_EQ(s.InputDevice, "Null capture device");
  EXPECT_EQ(s.OutputDevice, "Null playback device");
  // One 10 ms frame plus the denoiser's own delay.
  EXPECT_DOUBLE_EQ(s.CaptureLatencyMs, 10 + denoise::kDelayMs);
  // Stepped by hand, the playback callbacks come in one burst.
  EXPECT_DOUBLE_EQ(s.PlaybackLatencyMs, 2 * s.OutputPeriodMs);
  EXPECT_GT(s.OutputPeriodMs, 0);
  EXPECT_EQ(e->ListDevices().devices.Backend, "null");
  EXPECT_FALSE(e->Close());
  const int after = frames.load();
  sys->Step(Kind::Capture);  // nothing is open any more
  // Gives a leftover thread time to deliver a frame, which the next check would catch.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(frames.load(), after);
  EXPECT_TRUE(sys->Streams(Kind::Capture).empty());

  ASSERT_EQ(log.h->Count("audio engine closed"), 1u);
  for (const base::Record& r : log.h->Records()) {
    if (r.msg != "audio engine closed") continue;
    EXPECT_EQ(r.level, base::Level::kDebug);
    std::vector<std::string> keys;
    for (const base::Attr& a : r.attrs) keys.push_back(a.key);
    // Vector equality pins the order of the keys as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"lost", "late", "fec", "plc", "underruns", "duplicates",
                                              "invalid", "driftDrops", "driftInserts", "rxDropped",
                                              "eventsDropped", "captureOverflows", "captureOverruns"}));
  }
}

TEST(Engine, CPUFiguresOverHalfSecondWindows) {
  base::FakeClock clock;
  EngineOptions o;
  o.clock = &clock;
  Engine e(Callbacks{}, DefaultConfig(), o);
  EXPECT_EQ(e.Stats().CPUPercent, 0);  // first call: the window starts
  // 100 ms of processing time, to be measured against a 500 ms window: 100 / 500 = 20 percent.
  e.shared().cpuNanos.fetch_add(100'000'000);
  clock.Advance(499'999'999ns);
  EXPECT_EQ(e.Stats().CPUPercent, 0);  // not yet 0.5 s
  // Reaches exactly 0.5 s, so the limit itself closes the window.
  clock.Advance(1ns);
  EXPECT_DOUBLE_EQ(e.Stats().CPUPercent, 20);
  clock.Advance(100ms);
  EXPECT_DOUBLE_EQ(e.Stats().CPUPercent, 20);  // the previous figure stands
}

}  // namespace
}  // namespace voxharbor::audio
