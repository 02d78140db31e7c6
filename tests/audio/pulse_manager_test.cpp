// The device manager's task on PulseAudio: what it reports when the
// server dies and returns, a chosen sink goes and comes back, a sink is
// suspended, the default changes, or there is no microphone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/task_group.h"
#include "client/audio/devices.h"
#include "client/audio/internal/device/context_backend.h"
#include "client/audio/internal/device/pulse.h"
#include "tests/fixtures/device_rig.h"
#include "tests/fixtures/pulse_server.h"

namespace voxharbor::audio {
namespace {

using namespace std::chrono_literals;
using fixtures::PulseServer;

std::string idOf(std::string_view raw) {
  return device::EncodeID(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
}

class Host final : public DeviceHost {
 public:
  Config DeviceConfig() const override {
    std::lock_guard lk(mu_);
    return cfg;
  }
  std::uint64_t CaptureCalls() const override { return cap_.load(); }
  std::uint64_t PlaybackCalls() const override { return pb_.load(); }
  void CaptureData(std::span<float>) override { ++cap_; }
  void PlaybackData(std::span<float> s) override {
    std::fill(s.begin(), s.end(), 0.0f);
    ++pb_;
  }
  void PullHeadless(std::span<float>) override {}
  void EndCaptureSpurt() override {}
  void ReapSpeakers() override {}
  void SetDeviceName(int, const std::string&) override {}
  void DeviceChanged(const base::Error& err) override {
    std::lock_guard lk(mu_);
    reports_.push_back(err ? err.Message() : "<none>");
  }
  // WaitReport waits for a report containing `text` ("<none>" for a null
  // one) and drops the reports before it.
  bool WaitReport(const std::string& text, base::Duration limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lk(mu_);
        for (size_t i = 0; i < reports_.size(); ++i) {
          if (reports_[i].find(text) != std::string::npos) {
            reports_.erase(reports_.begin(), reports_.begin() + static_cast<long>(i) + 1);
            return true;
          }
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    std::lock_guard lk(mu_);
    for (const auto& r : reports_) ADD_FAILURE() << "report: " << r;
    return false;
  }
  Config cfg;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> reports_;
  std::atomic<std::uint64_t> cap_{0}, pb_{0};
};

// Rig: a private server and a running manager with a short poll. The
// watchdog stays above 1.6 s: an idle null sink may hold its first stream
// that long. With run false the manager's task is not started, and the
// test calls its steps itself.
struct Rig {
  std::unique_ptr<PulseServer> pa;
  Host host;
  std::shared_ptr<base::CaptureHandler> logs = std::make_shared<base::CaptureHandler>();
  std::unique_ptr<DeviceManager> mgr;
  base::Signal done;
  base::TaskGroup tasks;

  Rig(PulseServer::Options opts, std::string input, std::string output,
      DeviceTiming timing = {.poll = 500ms, .watchdog = 4s}, bool run = true) {
    auto s = PulseServer::Start(opts);
    if (!s.ok()) {
      ADD_FAILURE() << s.error().Message();
      return;
    }
    pa = std::move(*s);
    pa->ExportEnv();
    host.cfg.InputDevice = std::move(input);
    host.cfg.OutputDevice = std::move(output);
    auto be = device::ContextBackend::Make("pulseaudio", device::NewPulseContext,
                                           base::SystemClock(), base::Logger(logs));
    if (!be.ok()) {
      ADD_FAILURE() << be.error().Message();
      return;
    }
    mgr = std::make_unique<DeviceManager>(host, std::move(*be), timing, base::SystemClock(),
                                          base::Logger(logs));
    mgr->OpenInitial();
    if (run) tasks.Go([this] { mgr->Run(done); });
  }
  ~Rig() {
    done.Close();
    EXPECT_TRUE(tasks.WaitFor(20s));
  }
  bool ok() const { return pa && mgr; }
};

TEST(PulseManager, ServerKilledAndRestarted) {
  Rig r({}, "", "");
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.host.WaitReport("<none>"));
  std::this_thread::sleep_for(2500ms);  // both ran past the flap limit
  r.pa->Kill();
  ASSERT_TRUE(r.host.WaitReport("device stopped: cannot open"));
  std::this_thread::sleep_for(1s);  // retries at 250 ms, 500 ms ... fail silently
  ASSERT_TRUE(r.pa->Restart().ok());
  ASSERT_TRUE(r.host.WaitReport("<none>"));
  EXPECT_GE(r.logs->Count("audio: backend context re-created"), 1u);
  EXPECT_GE(r.logs->Count("audio device recovered"), 1u);
}

TEST(PulseManager, ChosenSinkUnloadedFallsBackAndMovesBack) {
  Rig r({}, "", idOf("vh_out"));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.host.WaitReport("<none>"));
  const int module = r.pa->ModuleIndex("sink_name=vh_out ");
  ASSERT_GE(module, 0);
  ASSERT_TRUE(r.pa->Pactl({"unload-module", std::to_string(module)}).ok());
  ASSERT_TRUE(r.host.WaitReport("using the system default"));
  ASSERT_TRUE(r.pa->Pactl({"load-module", "module-null-sink", "sink_name=vh_out", "rate=48000",
                           "sink_properties=device.description=vh-out"})
                  .ok());
  ASSERT_TRUE(r.host.WaitReport("<none>"));
  const auto end = std::chrono::steady_clock::now() + 10s;
  std::string inputs;
  while (std::chrono::steady_clock::now() < end) {
    inputs = r.pa->Pactl({"list", "short", "sink-inputs"}).value_or(std::string());
    const std::string sinks = r.pa->Pactl({"list", "short", "sinks"}).value_or(std::string());
    const size_t at = sinks.find("vh_out");
    if (at != std::string::npos) {
      const std::string index = sinks.substr(sinks.rfind('\n', at) + 1, sinks.find('\t', sinks.rfind('\n', at) + 1) - sinks.rfind('\n', at) - 1);
      if (inputs.find("\t" + index + "\t") != std::string::npos) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now(), end) << inputs;
}

TEST(PulseManager, SuspendedSinkStalls) {
  Rig r({}, "", idOf("vh_out"), {.poll = 500ms, .watchdog = 1s});
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.host.WaitReport("<none>"));
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(r.pa->Pactl({"suspend-sink", "vh_out", "1"}).ok());
  // Reopened at once after the first stall, then lost as stalled.
  ASSERT_TRUE(r.host.WaitReport("playback device stalled", 20s));
}

TEST(PulseManager, DefaultChangeIsAListChange) {
  Rig r({}, "", "");
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.host.WaitReport("<none>"));
  ASSERT_TRUE(r.pa->Pactl({"set-default-sink", "vh_loop"}).ok());
  ASSERT_TRUE(r.host.WaitReport("<none>"));
}

TEST(PulseManager, NoMicrophoneIsMissing) {
  Rig r(PulseServer::Options{.withMic = false}, "", "");
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.host.WaitReport("cannot open capture device"));
  const DeviceListing l = r.mgr->ListDevices();
  EXPECT_TRUE(l.devices.Inputs.empty());
}


TEST(PulseManager, MicrophonePluggedInIsOpenedAlsoWhenTheListWasReadFirst) {
  // The audio settings page reads the device list between the plug-in and
  // the next poll; the poll must still see the new microphone as a change.
  Rig r(PulseServer::Options{.withMic = false}, "", "", {}, /*run=*/false);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.host.WaitReport("cannot open capture device"));
  ASSERT_EQ(r.mgr->NextRetry(), std::nullopt);  // nothing listed: no retry
  ASSERT_TRUE(r.pa->Pactl({"load-module", "module-remap-source", "source_name=vh_mic",
                           "master=vh_loop.monitor", "source_properties=device.description=vh-mic"})
                  .ok());
  const DeviceListing l = r.mgr->ListDevices();
  ASSERT_EQ(l.devices.Inputs.size(), 1u);
  EXPECT_EQ(l.devices.Inputs[0].ID, idOf("vh_mic"));

  r.mgr->Poll();  // the list changed: the microphone's retry is due and made
  ASSERT_TRUE(r.host.WaitReport("<none>")) << "the poll did not see the new microphone";
  EXPECT_EQ(r.logs->Count("audio device recovered"), 1u);
  EXPECT_EQ(r.mgr->NextRetry(), std::nullopt);
  const std::uint64_t before = r.host.CaptureCalls();
  EXPECT_TRUE(fixtures::StreamCounter::WaitFor([&] { return r.host.CaptureCalls() > before; }, 15s))
      << "the microphone's stream delivers nothing";
  auto outputs = r.pa->Pactl({"list", "source-outputs"});
  ASSERT_TRUE(outputs.ok());
  EXPECT_NE(outputs->find("media.name = \"voxharbor microphone\""), std::string::npos);
}

}  // namespace
}  // namespace voxharbor::audio
