// The device manager: keeps the engine's capture and playback streams open
// on the devices the user chose, falls back to the system default and
// moves back, reopens lost and stalled streams with back-off, follows the
// device list, pulls the player every 10 ms while no playback device is
// open (the headless pump) and reports every change of the device
// situation through the host.
//
//   DeviceManager mgr(host, std::move(backend), {.poll = 3s, .watchdog = 4s}, clock);
//   mgr.OpenInitial();                          // in Start, before the task
//   tasks.Go([&] { mgr.Run(done); });           // until `done` closes
//   ...
//   mgr.Reconfigure();                          // SetConfig changed a device or CaptureOff
//   mgr.RetrySoon();                            // RetryDevices
//   DeviceListing l = mgr.ListDevices();        // ListDevices while running
//   ...
//   done.Close(); /* await the task */ mgr.CloseBackend();
//
// The engine gives the manager a DeviceHost: the narrow view of the engine
// that the manager needs (configuration, callback counters, the device data
// entries, the capture worker's end request, the registry's reap, the
// device names and OnDeviceChange). Tests give it a recording host.
//
// Threads: Run's task owns both streams; OpenInitial runs before it on the
// caller's thread. Reconfigure, RetrySoon, ListDevices and CloseBackend may
// be called from any thread. The host's data entries run on device threads
// (and PullHeadless on the pump's own task); every other host call comes
// from the manager's task (or from OpenInitial), never under the manager's
// backend lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "base/sync.h"
#include "base/task_group.h"
#include "client/audio/config.h"
#include "client/audio/internal/device/backend.h"
#include "client/audio/records.h"

namespace voxharbor::audio {

// DeviceHost: what the device manager needs of its engine.
class DeviceHost {
 public:
  virtual ~DeviceHost() = default;

  // DeviceConfig returns the current configuration; the manager reads
  // InputDevice, OutputDevice and CaptureOff.
  virtual Config DeviceConfig() const = 0;
  // CaptureCalls and PlaybackCalls are the engine's device callback
  // counters (capCalls, pbCalls), read by the stall watchdog.
  virtual std::uint64_t CaptureCalls() const = 0;
  virtual std::uint64_t PlaybackCalls() const = 0;
  // CaptureData is the capture device's data entry (mono samples to read);
  // PlaybackData the playback device's (stereo samples to fill; it counts
  // pbCalls and pulls the player). Both run on device threads and must not
  // block, lock or allocate.
  virtual void CaptureData(std::span<float> samples) = 0;
  virtual void PlaybackData(std::span<float> samples) = 0;
  // PullHeadless pulls the player into `samples` (960: 10 ms of stereo)
  // for the headless pump; the result is discarded. It does not count
  // pbCalls. Never runs at the same time as PlaybackData.
  virtual void PullHeadless(std::span<float> samples) = 0;
  // EndCaptureSpurt raises the capture worker's end request (one slot,
  // non-blocking): a talk spurt in progress ends.
  virtual void EndCaptureSpurt() = 0;
  // ReapSpeakers lets the receive registry free retired speakers' decoders.
  virtual void ReapSpeakers() = 0;
  // SetDeviceName stores the shown name of the open input (idx 0) or
  // output (idx 1) device under the engine's devMu; empty while none is
  // open.
  virtual void SetDeviceName(int idx, const std::string& name) = 0;
  // DeviceChanged is OnDeviceChange: a null error means the device
  // situation changed without a problem.
  virtual void DeviceChanged(const base::Error& err) = 0;
};

// DeviceTiming: the manager's intervals. A poll of 0 or less means 3 s; a
// watchdog of 0 or less switches the stall watchdog off.
struct DeviceTiming {
  base::Duration poll = std::chrono::seconds(3);
  base::Duration watchdog = std::chrono::seconds(4);
};

// DeviceListing: a listing and the errors of the directions that failed
// (joined; null when both listed). Devices holds what did list.
struct DeviceListing {
  Devices devices;
  base::Error err;
};

// StreamConfig is what every open of a direction asks for, with `id`:
// capture mono, playback stereo, 48 kHz, 480-frame periods (3 for
// capture, 2 for playback), stream names "voxharbor microphone" and
// "voxharbor voice".
device::Config StreamConfig(device::Kind kind, const std::string& id);

// ListBackendDevices lists both directions of a back end: Backend is its
// name, Inputs and Outputs the capture and playback devices (empty lists
// when none or when that direction failed). The engine uses it for the
// temporary back end before Start. REQUIRES: no other thread uses `be`.
DeviceListing ListBackendDevices(device::Backend& be);

// DeviceManager: see the top of this file.
class DeviceManager {
 public:
  DeviceManager(DeviceHost& host, std::unique_ptr<device::Backend> backend, DeviceTiming timing,
                base::Clock& clock = base::SystemClock(),
                base::Logger log = base::DefaultLogger());
  // REQUIRES: Run has returned (or never ran). Closes the back end when
  // CloseBackend was not called.
  ~DeviceManager();
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  // OpenInitial lists the devices, opens both streams (capture first),
  // starts or stops the headless pump and reports the result, always (a
  // null error when both opened on their wanted devices or capture is
  // off). Called once, before Run.
  void OpenInitial();
  // Run is the manager's task: it handles configuration changes, stops,
  // retries, explicit retries and the poll until `done` closes, then stops
  // the pump and closes both streams. Streams are never reopened after.
  void Run(const base::Signal& done);
  // Reconfigure and RetrySoon raise one-slot signals for the task; they
  // never block, and several raises before the task runs count as one.
  void Reconfigure();
  void RetrySoon();
  // ListDevices lists through the open back end; the manager's own list
  // (names, change detection) is written by its poll alone. After
  // CloseBackend: an empty listing and ErrEngineClosed.
  DeviceListing ListDevices();
  // CloseBackend closes the back end once and returns its error; later
  // calls return null. Called after Run has returned.
  base::Error CloseBackend();

  // ---- the task's steps. Run calls them; tests drive them one by one on
  // a FakeClock, which Run's timers cannot do deterministically. ----

  // Signal slots the steps below answer.
  base::Kick& ReconfSignal() { return reconf_; }
  base::Kick& LostSignal() { return lostSig_; }
  base::Kick& RetrySignal() { return retry_; }
  // NextRetry is when the retry timer would fire (armRetry): the earliest
  // due time of a stream that is down, or nullopt for none (1 h).
  std::optional<base::MonoTime> NextRetry() const;
  void ApplyConfig();   // on reconf
  void HandleLost();    // on lostSig
  bool RetryDown();     // on the retry timer; true when it reported
  void RetryNow();      // on retry
  void Poll();          // on every poll tick
  void SyncHeadless();  // after every handled step
  void Shutdown();      // at the end of Run; later calls do nothing
  // HeadlessRunning reports whether the pump runs.
  bool HeadlessRunning() const;

 private:
  struct Managed;
  DeviceHost& host_;
  std::unique_ptr<device::Backend> be_;
  DeviceTiming timing_;
  base::Clock& clock_;
  base::Logger log_;

  // beMu_ guards every call into be_ and its streams, list_, listOK_ and
  // closed_. The host is never called with it held.
  mutable std::mutex beMu_;
  std::array<std::vector<device::Info>, 2> list_;
  bool listOK_ = false;
  bool closed_ = false;
  bool shut_ = false;  // Shutdown ran: streams are never reopened

  std::array<std::unique_ptr<Managed>, 2> streams_;  // 0 capture, 1 playback
  base::Kick reconf_, lostSig_, retry_;

  struct Pump;
  std::unique_ptr<Pump> pump_;  // the headless pump while it runs

  // Steps of the algorithm, in files named after them.
  base::Error open(Managed& s);
  void adopt(Managed& s, std::unique_ptr<device::Stream> stream, std::uint64_t gen,
             const std::string& id, const std::string& name);
  base::Error lose(Managed& s, const char* what);
  std::pair<bool, base::Error> moveBack(Managed& s);
  bool retryDue(std::vector<base::Error>& errs);
  void deferMove(Managed& s, base::MonoTime now);
  void scheduleRetry(Managed& s);
  bool refreshList();
  void closeStream(Managed& s);
  void setName(Managed& s, std::string name);
  void report(const base::Error& err);
  void startHeadless();
  void stopHeadless();
  std::string nameOfLocked(device::Kind kind, const std::string& id) const;
  device::Callbacks callbacks(Managed& s, std::uint64_t gen);
  std::uint64_t callsOf(const Managed& s) const;
  void readWanted(Managed& s, const Config& cfg, std::string& want, bool& off) const;
};

}  // namespace voxharbor::audio
