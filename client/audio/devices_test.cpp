// The device manager on the null sound system, stepped by hand on a fake
// clock: each row of the table is one situation of the device life cycle.
#include "client/audio/devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "base/clock.h"
#include "base/log.h"
#include "client/audio/internal/device/null.h"

namespace voxharbor::audio {
namespace {

using namespace std::chrono_literals;
using device::Kind;
using device::NullSystem;

// Gives the encoded form of a raw null-system id, as Config and device listings carry it. The
// NullSystem calls and Rig::Device use the raw form, so "usb" goes to AddDevice but idOf("usb")
// into InputDevice.
std::string idOf(std::string_view raw) {
  return device::EncodeID(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
}

// RecordingHost records what the manager does to its engine.
class RecordingHost final : public DeviceHost {
 public:
  // Returns a copy made under mu, because a test may change cfg while the manager's own task reads
  // it.
  Config DeviceConfig() const override {
    std::lock_guard lk(mu);
    return cfg;
  }
  std::uint64_t CaptureCalls() const override { return capCalls.load(); }
  std::uint64_t PlaybackCalls() const override { return pbCalls.load(); }
  void CaptureData(std::span<float>) override { ++capCalls; }
  // The counter feeds the stall watchdog through PlaybackCalls. The "pb" entry shares one list
  // with PullHeadless's "pull", so a test can check the order of the two and not just their
  // numbers.
  void PlaybackData(std::span<float>) override {
    ++pbCalls;
    std::lock_guard lk(mu);
    events.push_back("pb");
  }
  // 10 ms at 48 kHz is 480 frames, times 2 channels is 960 samples. A wrong size is counted here,
  // on the pump's task, and the test's thread checks the count later. Leaves pbCalls alone, as the
  // interface asks.
  void PullHeadless(std::span<float> s) override {
    if (s.size() != 960) ++badPulls;
    ++pulls;
    std::lock_guard lk(mu);
    events.push_back("pull");
  }
  void EndCaptureSpurt() override { ++spurtEnds; }
  void ReapSpeakers() override { ++reaps; }
  void SetDeviceName(int idx, const std::string& name) override {
    std::lock_guard lk(mu);
    names[idx] = name;
  }
  void DeviceChanged(const base::Error& err) override {
    std::lock_guard lk(mu);
    reports.push_back(err);
  }

  // Reports returns the texts of the reports so far ("<none>" for a null
  // one) and forgets them.
  std::vector<std::string> TakeReports() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const base::Error& e : reports) out.push_back(e ? e.Message() : "<none>");
    // Keeps the error objects, so that a test can look at their problem kind or cause after
    // comparing the texts. The next call replaces them, even with an empty batch, so look at
    // lastReports before taking again. The texts must be built before this move.
    lastReports = std::move(reports);
    reports.clear();
    return out;
  }
  std::string Name(int idx) {
    std::lock_guard lk(mu);
    return names[idx];
  }

  // Guards cfg, the reports, events and names, which the test's thread shares with the manager's
  // task and the pump; the counters below are atomic instead. Mutable because DeviceConfig is
  // const.
  mutable std::mutex mu;
  Config cfg;
  std::vector<base::Error> reports, lastReports;
  std::vector<std::string> events;
  std::string names[2];
  std::atomic<std::uint64_t> capCalls{0}, pbCalls{0};
  std::atomic<int> pulls{0}, badPulls{0}, spurtEnds{0}, reaps{0};
};

// Rig: a manager over a manual null system, and a stand-in for the
// manager's task: RunFor advances the fake clock and runs the steps that
// Run would run (pending signals first, then the retry timer and the poll
// ticker in time order).
struct Rig {
  base::FakeClock clock;
  // With manual pacing the callbacks come from sys->Step, so a test decides when a stream delivers
  // and when it falls silent.
  std::shared_ptr<NullSystem> sys = std::make_shared<NullSystem>(NullSystem::Pacing::kManual);
  RecordingHost host;
  std::shared_ptr<base::CaptureHandler> logs = std::make_shared<base::CaptureHandler>();
  // Declared after the clock, host and logs it uses, so it is destroyed before them.
  std::unique_ptr<DeviceManager> mgr;
  // Due time of the next poll on the fake clock, kept on a fixed grid by RunFor.
  base::MonoTime nextTick;
  base::Duration poll = 3s;
  bool alive[2] = {true, true};  // step the direction's streams before each poll

  // The setup runs before the manager exists, so OpenInitial already sees its devices, open errors
  // and configuration. It can change poll too, which is read afterwards. The initial report is
  // left in the host for the test to take.
  explicit Rig(std::function<void(Rig&)> setup = nullptr) {
    if (setup) setup(*this);
    mgr = std::make_unique<DeviceManager>(host, device::OpenNull(sys, clock).value(),
                                          DeviceTiming{.poll = poll, .watchdog = 4s}, clock,
                                          base::Logger(logs));
    mgr->OpenInitial();
    nextTick = clock.Now() + poll;
  }
  // Stops the pump and closes the streams while the host and the null system still exist. A test
  // may have called Shutdown itself, since later calls do nothing.
  ~Rig() { mgr->Shutdown(); }

  // Takes one signal per pass and starts again from the top, until a pass finds none. A step may
  // raise a further signal, and a pending configuration change goes ahead of a lost stream, which
  // goes ahead of an explicit retry.
  void handleSignals() {
    for (bool any = true; any;) {
      any = false;
      if (mgr->ReconfSignal().Take()) {
        mgr->ApplyConfig();
        any = true;
      } else if (mgr->LostSignal().Take()) {
        mgr->HandleLost();
        any = true;
      } else if (mgr->RetrySignal().Take()) {
        mgr->RetryNow();
        any = true;
      }
      // The step may have opened or closed the playback stream, so the pump has to be brought in
      // line before the next signal is handled.
      if (any) mgr->SyncHeadless();
    }
  }

  // Runs what falls due up to and including the end time, then leaves the clock there. With a
  // retry due in 250 ms and a poll in 3 s, RunFor(250ms) advances 250 ms, runs the retry and stops
  // at the next due time beyond the end. RunFor(0s) handles pending signals and whatever is due
  // right now.
  void RunFor(base::Duration d) {
    const base::MonoTime end = clock.Now() + d;
    for (;;) {
      handleSignals();
      const std::optional<base::MonoTime> retry = mgr->NextRetry();
      const base::MonoTime next = retry && *retry < nextTick ? *retry : nextTick;
      if (next > end) break;
      // A due time can already lie in the past, as when a test advanced the clock itself. Such a
      // step runs at the current time, and the clock is not moved back.
      if (next > clock.Now()) clock.Advance(next - clock.Now());
      // On a tie the retry goes first; the poll then runs in the next pass at the same clock time.
      if (retry && *retry <= nextTick && *retry == next) {
        mgr->RetryDown();
      } else {
        // Stepping before the poll moves the callback counters, so the watchdog sees a live
        // stream. Clearing alive[i] leaves the counter still, which is how a test makes a stall.
        for (int i = 0; i < 2; ++i)
          if (alive[i]) sys->Step(i == 0 ? Kind::Capture : Kind::Playback);
        mgr->Poll();
        // Counts from the previous due time rather than from now, so a late poll does not shift
        // the ones after it.
        nextTick += poll;
      }
      mgr->SyncHeadless();
    }
    if (end > clock.Now()) clock.Advance(end - clock.Now());
    handleSignals();
  }

  // Changes the configuration under the lock, releases it and raises the signal. The manager acts
  // on it at the next RunFor, or when the test calls ApplyConfig itself.
  void SetConfig(std::function<void(Config&)> change) {
    {
      std::lock_guard lk(host.mu);
      change(host.cfg);
    }
    mgr->Reconfigure();
  }
  // Gives the raw device id if the direction has exactly one stream and it is started, else the
  // stream count in brackets. "<0>" means closed and "<2>" would mean that an old stream was left
  // open beside the new one.
  std::string Device(Kind kind) {
    auto v = sys->Streams(kind);
    return v.size() == 1 && v[0].started ? v[0].device : "<" + std::to_string(v.size()) + ">";
  }
  // Returns the maximum duration when no retry is pending, which matches none of the expected
  // waits. Pass the result on to RunFor just where a retry is known to be pending, as the clock
  // cannot usefully run that far.
  base::Duration UntilRetry() {
    auto at = mgr->NextRetry();
    return at ? *at - clock.Now() : base::Duration::max();
  }
};

using Strings = std::vector<std::string>;

TEST(DeviceManager, OpensBothOnTheirDevices) {
  Rig r;
  EXPECT_EQ(r.host.TakeReports(), Strings{"<none>"});
  EXPECT_EQ(r.Device(Kind::Capture), "null.capture");
  EXPECT_EQ(r.Device(Kind::Playback), "null.playback");
  EXPECT_EQ(r.host.Name(0), "Null capture device");
  EXPECT_FALSE(r.mgr->HeadlessRunning());
  auto streams = r.sys->Streams(Kind::Capture);
  EXPECT_EQ(streams[0].name, "voxharbor microphone");
  EXPECT_EQ(r.sys->Streams(Kind::Playback)[0].name, "voxharbor voice");
  r.RunFor(10s);
  EXPECT_EQ(r.host.TakeReports(), Strings{});
  // Polls fall at 3, 6 and 9 s within the 10 s, one reap at each.
  EXPECT_EQ(r.host.reaps.load(), 3);
}

TEST(DeviceManager, EdgeCases) {
  struct Row {
    const char* name;
    std::function<void(Rig&)> setup;  // before the initial open
    std::function<void(Rig&)> run;
  };
  const Row rows[] = {
      {"default fails with devices listed: unavailable, retries 250 ms doubling to 20 s",
       [](Rig& r) { r.sys->SetOpenError(Kind::Capture, "", base::NewError("null: busy")); },
       [](Rig& r) {
         EXPECT_EQ(r.host.TakeReports(),
                   Strings{"cannot open capture device: device: open capture device: null: busy"});
         EXPECT_EQ(r.host.lastReports.size(), 1u);
         auto errs = DeviceErrors(r.host.lastReports[0]);
         // In these rows a failed ASSERT returns from the row's lambda alone; the remaining rows
         // still run.
         ASSERT_EQ(errs.size(), 1u);
         EXPECT_TRUE(errs[0]->Capture);
         // The direction still lists a device, so the problem is "unavailable" and retries go on.
         // The row without a capture device gets "missing" and no retry.
         EXPECT_EQ(errs[0]->Problem, kProblemUnavailable);
         EXPECT_EQ(r.host.Name(0), "");
         // Doubling would give 32 s after 16 s, so the cap of 20 s applies. RunFor(d) ends exactly
         // on the due time, so the attempt has failed and the next wait is set when the loop reads
         // it.
         const std::vector<base::Duration> want = {250ms, 500ms, 1s, 2s, 4s, 8s, 16s, 20s, 20s};
         for (base::Duration d : want) {
           EXPECT_EQ(r.UntilRetry(), d);
           r.RunFor(d);
         }
         EXPECT_EQ(r.host.TakeReports(), Strings{});  // reported once
         r.sys->SetOpenError(Kind::Capture, "", {});
         // The last failed attempt left a wait of 20 s, so this just reaches the attempt that
         // succeeds.
         r.RunFor(20s);
         EXPECT_EQ(r.host.TakeReports(), Strings{"<none>"});
         EXPECT_EQ(r.logs->Count("audio device recovered"), 1u);
         EXPECT_EQ(r.Device(Kind::Capture), "null.capture");
       }},
      {"an undecodable wanted id falls back with the malformed-id text",
       [](Rig& r) { r.host.cfg.InputDevice = "a+b"; },
       [](Rig& r) {
         EXPECT_EQ(r.host.TakeReports(),
                   Strings{"selected capture device unavailable (device: malformed device id), "
                           "using the system default"});
         EXPECT_EQ(DeviceErrors(r.host.lastReports[0])[0]->Problem, kProblemFallback);
         // The report carries the original error as well as its text, so callers can test for the
         // cause.
         EXPECT_TRUE(base::Is(r.host.lastReports[0], device::ErrMalformedDeviceID));
         EXPECT_EQ(r.Device(Kind::Capture), "null.capture");
         EXPECT_EQ(r.host.Name(0), "Null capture device");
       }},
      {"no capture device: missing, no retry until the list changes",
       [](Rig& r) { r.sys->RemoveDevice(Kind::Capture, device::kNullCaptureID); },
       [](Rig& r) {
         EXPECT_EQ(r.host.TakeReports(),
                   Strings{"cannot open capture device: device: open capture device: null: no "
                           "such device"});
         EXPECT_EQ(DeviceErrors(r.host.lastReports[0])[0]->Problem, kProblemMissing);
         EXPECT_EQ(r.mgr->NextRetry(), std::nullopt);
         // Ten polls with an unchanged list neither report again nor bring a retry.
         r.RunFor(30s);
         EXPECT_EQ(r.host.TakeReports(), Strings{});
         r.mgr->RetrySoon();  // explicit retry: due now, fails silently
         r.RunFor(1ms);
         EXPECT_EQ(r.host.TakeReports(), Strings{});
         r.sys->AddDevice(Kind::Capture, "usb", "USB mic", true);
         r.RunFor(3s);  // the list changed: reopened within that poll, one report (none)
         EXPECT_EQ(r.host.TakeReports(), Strings{"<none>"});
         EXPECT_EQ(r.Device(Kind::Capture), "usb");
         EXPECT_EQ(r.host.Name(0), "USB mic");
       }},
      {"capture off closes capture only; on again opens it",
       nullptr,
       [](Rig& r) {
         r.host.TakeReports();
         r.SetConfig([](Config& c) { c.CaptureOff = true; });
         r.RunFor(1ms);
         EXPECT_EQ(r.host.TakeReports(), Strings{"<none>"});
         EXPECT_EQ(r.Device(Kind::Capture), "<0>");
         EXPECT_EQ(r.host.Name(0), "");
         EXPECT_EQ(r.Device(Kind::Playback), "null.playback");
         EXPECT_EQ(r.host.spurtEnds.load(), 1);
         // Polls must leave a capture stream alone that was switched off, and must not report it.
         r.RunFor(10s);
         EXPECT_EQ(r.host.TakeReports(), Strings{});
         r.SetConfig([](Config& c) { c.CaptureOff = false; });
         r.RunFor(1ms);
         EXPECT_EQ(r.host.TakeReports(), Strings{"<none>"});
         EXPECT_EQ(r.Device(Kind::Capture), "null.capture");
       }},
      {"a device dying 1 s after every open: lost once, then 500 ms ... 30 s",
       nullptr,
       [](Rig& r) {
         r.host.TakeReports();
         // Lets the stream run 1 s, too short to count as stable, then stops it. The stop just
         // raises the lost signal, so the RunFor(0s) after each call is what handles it.
         auto dieAfter1s = [&r] {
           r.RunFor(1s);
           r.sys->StopStreams(Kind::Playback);
         };
         dieAfter1s();
         r.RunFor(0s);
         EXPECT_EQ(r.host.TakeReports(), Strings{"<none>"});  // reopened at once
         EXPECT_EQ(r.Device(Kind::Playback), "null.playback");
         dieAfter1s();
         r.RunFor(0s);
         EXPECT_EQ(r.host.TakeReports(), Strings{"playback device stopped"});
         EXPECT_EQ(DeviceErrors(r.host.lastReports[0])[0]->Problem, kProblemLost);
         EXPECT_EQ(r.UntilRetry(), 500ms);
         // Each retry reopens the device and the next early death doubles the wait from 500 ms; 32
         // s is cut to 30 s. None of this is reported, because the loss already was.
         for (base::Duration d : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) {
           r.RunFor(r.UntilRetry());
           EXPECT_EQ(r.Device(Kind::Playback), "null.playback");
           dieAfter1s();
           r.RunFor(0s);
           EXPECT_EQ(r.UntilRetry(), d);
         }
         EXPECT_EQ(r.host.TakeReports(), Strings{});
         r.RunFor(r.UntilRetry());
         // Two polls fall within 6 s, and the later one comes at least 3 s after the reopening,
         // past the 2 s a flapping stream must survive.
         r.RunFor(6s);  // stays open: recovered at a poll 2 s or more after the open
         EXPECT_EQ(r.host.TakeReports(), Strings{"<none>"});
         EXPECT_EQ(r.logs->Count("audio device recovered"), 1u);
       }},
      {"a stall is lost at the second poll without callbacks, and a dead device reports lost",
       nullptr,
       [](Rig& r) {
         r.host.TakeReports();
         r.RunFor(4s);  // tick at 3 s with callbacks
         r.alive[0] = false;
         r.RunFor(2s);  // tick at 6 s: first poll without callbacks
         EXPECT_EQ(r.host.TakeReports(), Strings{});
         // At 6 s the counter had stood still for 3 s, less than the 4 s watchdog; at 9 s it is 6
         // s. With a 3 s poll a stall therefore shows at the second silent poll.
         r.RunFor(3s);  // tick at 9 s: 6 s since the counter moved: stalled, reopened at once
         EXPECT_EQ(r.host.TakeReports(), Strings{"<none>"});
         EXPECT_EQ(r.host.spurtEnds.load(), 1);
         // The new stream never delivers: stalled 4 to 7 s after the open with
         // no run time, so it flaps: reopened at once, then "lost".
         r.RunFor(3s);
         EXPECT_EQ(r.host.TakeReports(), Strings{});
         r.RunFor(3s);
         EXPECT_EQ(r.host.TakeReports(), Strings{"<none>"});
         // The stream reopened at 15 s passes the poll at 18 s and is stalled at 21 s, where this
         // run ends, so the full 500 ms wait is still ahead.
         r.RunFor(6s);
         EXPECT_EQ(r.host.TakeReports(), Strings{"capture device stalled"});
         EXPECT_EQ(DeviceErrors(r.host.lastReports[0])[0]->Problem, kProblemLost);
         EXPECT_EQ(r.UntilRetry(), 500ms);
       }},
      {"a stop of a replaced stream changes nothing",
       [](Rig& r) { r.sys->AddDevice(Kind::Playback, "usb", "USB headset"); },
       [](Rig& r) {
         r.host.TakeReports();
         r.sys->StopStreams(Kind::Playback);  // raises lostSig for the current stream
         r.SetConfig([](Config& c) { c.OutputDevice = idOf("usb"); });
         // Takes the signal by hand and applies the change directly, so the lost signal from the
         // old stream stays pending until the RunFor(0s) below, when the new stream is already
         // open.
         r.mgr->ReconfSignal().Take();
         r.mgr->ApplyConfig();  // replaced before the stop is handled
         EXPECT_EQ(r.host.TakeReports(), Strings{"<none>"});
         r.RunFor(0s);
         EXPECT_EQ(r.host.TakeReports(), Strings{});
         EXPECT_EQ(r.Device(Kind::Playback), "usb");
       }},
      {"move back when the wanted device reappears, else at 6, 12, 24, 48, 60 s",
       [](Rig& r) {
         r.sys->AddDevice(Kind::Capture, "usb", "USB mic");
         r.sys->SetOpenError(Kind::Capture, "usb", base::NewError("null: busy"));
         r.host.cfg.InputDevice = idOf("usb");
       },
       [](Rig& r) {
         EXPECT_EQ(r.host.TakeReports(),
                   Strings{"selected capture device unavailable (device: open capture device: "
                           "null: busy), using the system default"});
         EXPECT_EQ(r.Device(Kind::Capture), "null.capture");
         // Listed but unusable: the first attempt at the next poll, then 6, 12 ... 60 s.
         r.RunFor(3s);
         EXPECT_EQ(r.logs->Count("audio: selected device still unavailable"), 1u);
         base::MonoTime last = r.clock.Now();
         // The wait doubles from 6 s; 96 s is cut to 60 s. Attempts happen at polls, so one may
         // come late by less than a poll: for 6 s, anything from 6 to under 9 s passes.
         for (base::Duration d : {6s, 12s, 24s, 48s, 60s, 60s}) {
           const size_t before = r.logs->Count("audio: selected device still unavailable");
           while (r.logs->Count("audio: selected device still unavailable") == before) r.RunFor(3s);
           const base::Duration took = r.clock.Now() - last;
           EXPECT_GE(took, d);
           EXPECT_LT(took, d + 3s);
           last = r.clock.Now();
         }
         EXPECT_EQ(r.host.TakeReports(), Strings{});
         r.sys->SetOpenError(Kind::Capture, "usb", {});
         // The longest wait of 60 s plus one poll of 3 s, so an attempt is sure to fall inside.
         r.RunFor(63s);
         EXPECT_EQ(r.host.TakeReports(), Strings{"<none>"});
         EXPECT_EQ(r.Device(Kind::Capture), "usb");
         EXPECT_EQ(r.host.Name(0), "USB mic");
         EXPECT_EQ(r.host.spurtEnds.load(), 0);  // a move back keeps the spurt
       }},
      {"a wanted device that disappears and comes back moves back at that poll",
       [](Rig& r) {
         r.sys->AddDevice(Kind::Playback, "usb", "USB headset");
         r.host.cfg.OutputDevice = idOf("usb");
       },
       [](Rig& r) {
         EXPECT_EQ(r.host.TakeReports(), Strings{"<none>"});
         r.sys->RemoveDevice(Kind::Playback, "usb");
         r.RunFor(0s);
         // Losing the wanted device and opening the default in its place make one report, with the
         // loss as its prefix.
         EXPECT_EQ(r.host.TakeReports(),
                   Strings{"playback device stopped: selected playback device unavailable "
                           "(device: open playback device: null: no such device), using the "
                           "system default"});
         EXPECT_EQ(DeviceErrors(r.host.lastReports[0])[0]->Problem, kProblemFallback);
         r.RunFor(10s);
         // Drops what the polls reported while the device was away, so the next check sees the
         // return alone.
         r.host.TakeReports();
         r.sys->AddDevice(Kind::Playback, "usb", "USB headset");
         r.RunFor(3s);
         EXPECT_EQ(r.host.TakeReports(), Strings{"<none>"});
         EXPECT_EQ(r.Device(Kind::Playback), "usb");
       }},
      {"the first listing is no change; a new default is one, reported as none",
       [](Rig& r) { r.sys->AddDevice(Kind::Playback, "usb", "USB headset"); },
       [](Rig& r) {
         r.host.TakeReports();
         r.RunFor(3s);
         EXPECT_EQ(r.host.TakeReports(), Strings{});
         r.sys->SetDefault(Kind::Playback, "usb");
         r.RunFor(3s);
         EXPECT_EQ(r.host.TakeReports(), Strings{"<none>"});
         EXPECT_EQ(r.host.Name(1), "USB headset");  // the default stream shows the new default
       }},
      {"without a playback device the pump pulls; it stops before a playback open",
       [](Rig& r) { r.sys->RemoveDevice(Kind::Playback, device::kNullPlaybackID); },
       [](Rig& r) {
         EXPECT_TRUE(r.mgr->HeadlessRunning());
         // The pump runs on its own task, so real time must pass for it to wake. The deadline uses
         // the real clock because the fake one moves just when this loop advances it.
         const auto deadline = std::chrono::steady_clock::now() + 10s;
         while (r.host.pulls.load() < 3 && std::chrono::steady_clock::now() < deadline) {
           r.clock.Advance(10ms);
           std::this_thread::sleep_for(1ms);
         }
         EXPECT_GE(r.host.pulls.load(), 3);
         EXPECT_EQ(r.host.badPulls.load(), 0);
         r.sys->AddDevice(Kind::Playback, "usb", "USB headset", true);
         r.RunFor(3s);
         EXPECT_FALSE(r.mgr->HeadlessRunning());
         // Must come before the lock below, because PlaybackData takes the same mutex.
         r.sys->Step(Kind::Playback, 3);
         std::lock_guard lk(r.host.mu);
         auto firstPb = std::find(r.host.events.begin(), r.host.events.end(), "pb");
         ASSERT_NE(firstPb, r.host.events.end());
         // A pull after the first callback would mean that the pump and the device both drew from
         // the player.
         EXPECT_EQ(std::count(firstPb, r.host.events.end(), "pull"), 0);
         // RunFor steps the streams before the poll that opens this one, so the three explicit
         // steps are the whole count.
         EXPECT_EQ(r.host.pbCalls.load(), 3u);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh rig per row, so clocks, back-off and reports do not carry over.
    Rig r(row.setup);
    row.run(r);
  }
}

// The only microphone unplugged and plugged back in: whether it ran long
// enough to count as stable or died young (a flap), the poll that lists it
// again reopens it, without a problem report.
TEST(DeviceManager, UnpluggedMicrophoneReturns) {
  struct Row {
    const char* name;
    base::Duration ranBeforeUnplug;
  };
  const Row rows[] = {
      {"ran 5 s", 5s},
      {"ran 1 s (flap back-off running)", 1s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig r;
    r.host.TakeReports();
    r.RunFor(row.ranBeforeUnplug);
    ASSERT_TRUE(r.sys->RemoveDevice(Kind::Capture, device::kNullCaptureID));
    r.RunFor(10s);
    const Strings reports = r.host.TakeReports();
    // Here a failed ASSERT ends the whole test, unlike in the lambdas of EdgeCases, so later rows
    // are skipped.
    ASSERT_FALSE(reports.empty()) << "the unplugged microphone was not reported";
    EXPECT_EQ(r.Device(Kind::Capture), "<0>");
    EXPECT_EQ(r.mgr->NextRetry(), std::nullopt) << "no device listed: nothing to retry";

    r.sys->AddDevice(Kind::Capture, std::string(device::kNullCaptureID),
                     std::string(device::kNullCaptureName), true);
    r.RunFor(3s);  // the poll that lists it again
    EXPECT_EQ(r.Device(Kind::Capture), "null.capture") << "the returned microphone was not reopened";
    r.RunFor(6s);  // a flapping stream is declared recovered once it ran 2 s
    // The number of reports is left open, since the two rows may differ in it; what matters is
    // that none of them names a problem.
    for (const std::string& t : r.host.TakeReports()) EXPECT_EQ(t, "<none>");
    EXPECT_EQ(r.host.Name(0), "Null capture device");
    EXPECT_EQ(r.logs->Count("audio device recovered"), 1u);
  }
}

TEST(DeviceManager, ListingAndClosingTheBackend) {
  Rig r;
  DeviceListing l = r.mgr->ListDevices();
  ASSERT_TRUE(l.err.ok());
  EXPECT_EQ(l.devices.Backend, "null");
  ASSERT_EQ(l.devices.Inputs.size(), 1u);
  EXPECT_EQ(l.devices.Inputs[0], (Device{idOf("null.capture"), "Null capture device", true}));
  // The streams belong to the back end, so they are closed before it is.
  r.mgr->Shutdown();
  EXPECT_TRUE(r.mgr->CloseBackend().ok());
  EXPECT_TRUE(r.mgr->CloseBackend().ok());
  l = r.mgr->ListDevices();
  EXPECT_TRUE(base::Is(l.err, ErrEngineClosed));
  EXPECT_EQ(l.devices, Devices{});
}

TEST(DeviceManager, RunHandlesSignalsAndStopsOnDone) {
  // The real task on the system clock with a short poll.
  auto sys = std::make_shared<NullSystem>(NullSystem::Pacing::kManual);
  RecordingHost host;
  // The watchdog is off because nothing steps this manual system: the callback counters stand
  // still, which would look like a stall.
  DeviceManager mgr(host, device::OpenNull(sys).value(), {.poll = 20ms, .watchdog = 0s});
  mgr.OpenInitial();
  base::Signal done;
  base::TaskGroup tasks;
  // The task refers to mgr and done, so both must outlive it; OpenInitial has to be finished
  // before it starts.
  tasks.Go([&] { mgr.Run(done); });
  {
    std::lock_guard lk(host.mu);
    host.cfg.CaptureOff = true;
  }
  mgr.Reconfigure();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Two reaps show that the poll timer fires repeatedly, and the missing capture stream that the
  // signal was handled. The checks are repeated below because the loop may also end at the
  // deadline.
  while ((host.reaps.load() < 2 || !sys->Streams(Kind::Capture).empty()) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_GE(host.reaps.load(), 2);
  EXPECT_TRUE(sys->Streams(Kind::Capture).empty());
  done.Close();
  // Run closes the streams before it returns, so the checks below hold once the task has ended.
  ASSERT_TRUE(tasks.WaitFor(10s));
  EXPECT_TRUE(sys->Streams(Kind::Playback).empty());  // closed on the way out
  EXPECT_EQ(host.Name(1), "");
}

}  // namespace
}  // namespace voxharbor::audio
