// The device manager's frame: construction, the task's loop, listings,
// names, reports and the headless pump. The stream steps are in
// device_steps.cpp.
#include "client/audio/devices.h"

#include <vector>

#include "client/audio/device_stream.h"
#include "base/timer.h"

namespace voxharbor::audio {

using device::Kind;
using namespace devtiming;

device::Config StreamConfig(Kind kind, const std::string& id) {
  if (kind == Kind::Capture) {
    return {.ID = id, .Channels = 1, .SampleRate = 48000, .PeriodFrames = 480, .Periods = 3,
            .StreamName = "voxharbor microphone"};
  }
  return {.ID = id, .Channels = 2, .SampleRate = 48000, .PeriodFrames = 480, .Periods = 2,
          .StreamName = "voxharbor voice"};
}

DeviceListing ListBackendDevices(device::Backend& be) {
  DeviceListing out;
  out.devices.Backend = be.Name();
  std::vector<base::Error> errs;
  for (Kind kind : {Kind::Capture, Kind::Playback}) {
    base::Result<std::vector<device::Info>> infos = be.Devices(kind);
    if (!infos.ok()) {
      errs.push_back(infos.error());
      continue;
    }
    std::vector<Device>& dst = kind == Kind::Capture ? out.devices.Inputs : out.devices.Outputs;
    for (const device::Info& i : *infos) dst.push_back({i.ID, i.Name, i.IsDefault});
  }
  out.err = base::Join(std::move(errs));
  return out;
}

// Pump: the headless pump's task and its stop signal.
struct DeviceManager::Pump {
  base::Signal stop;
  base::TaskGroup tasks;
};

DeviceManager::DeviceManager(DeviceHost& host, std::unique_ptr<device::Backend> backend,
                             DeviceTiming timing, base::Clock& clock, base::Logger log)
    : host_(host), be_(std::move(backend)), timing_(timing), clock_(clock), log_(std::move(log)) {
  if (timing_.poll <= base::Duration::zero()) timing_.poll = kDefaultPoll;
  for (int i = 0; i < 2; ++i) {
    streams_[i] = std::make_unique<Managed>();
    streams_[i]->kind = i == 0 ? Kind::Capture : Kind::Playback;
    streams_[i]->idx = i;
  }
}

DeviceManager::~DeviceManager() {
  Shutdown();
  IgnoreError(CloseBackend());
}

void DeviceManager::Reconfigure() { reconf_.Notify(); }
void DeviceManager::RetrySoon() { retry_.Notify(); }

DeviceListing DeviceManager::ListDevices() {
  std::lock_guard lk(beMu_);
  if (closed_) return {{}, ErrEngineClosed};
  // Not kept as the manager's list: the poll finds a plugged-in device by
  // comparing with the list it made last, so a listing for the page in
  // between must not take its place.
  return ListBackendDevices(*be_);
}

base::Error DeviceManager::CloseBackend() {
  std::lock_guard lk(beMu_);
  if (closed_) return {};
  closed_ = true;
  return be_->Close();
}

namespace {

// RetryArming: the retry timer's slot and the number of its current
// arming; a firing of an older arming never reaches the loop. A fired
// timer's function runs on a thread of its own that nothing waits for, so
// it holds this state itself: it may run after Run has returned and the
// manager is gone.
struct RetryArming {
  base::Kick due;
  std::atomic<std::uint64_t> arming{0};
};

}  // namespace

void DeviceManager::Run(const base::Signal& done) {
  base::Ticker tick(timing_.poll, clock_);
  auto retry = std::make_shared<RetryArming>();
  base::Kick& due = retry->due;
  base::Timer timer;
  for (;;) {
    timer.Stop();
    const std::uint64_t n = ++retry->arming;
    due.Take();
    std::optional<base::MonoTime> at = NextRetry();
    const base::Duration wait =
        at ? std::max(base::Duration::zero(), *at - clock_.Now()) : kIdleRetry;
    timer = base::AfterFunc(clock_, wait, [retry, n] {
      if (retry->arming.load() == n) retry->due.Notify();
    });
    const int which = base::Select({&done, &reconf_, &lostSig_, &due, &retry_, &tick.Ticks()});
    if (which == 0) break;
    switch (which) {
      case 1:
        reconf_.Take();
        ApplyConfig();
        break;
      case 2:
        lostSig_.Take();
        HandleLost();
        break;
      case 3:
        due.Take();
        RetryDown();
        break;
      case 4:
        retry_.Take();
        RetryNow();
        break;
      case 5:
        tick.Ticks().Take();
        Poll();
        break;
      default:
        break;
    }
    SyncHeadless();
  }
  Shutdown();
  ++retry->arming;
  timer.Stop();
  tick.Stop();
}

std::optional<base::MonoTime> DeviceManager::NextRetry() const {
  std::optional<base::MonoTime> at;
  for (const auto& s : streams_) {
    if (s->up || !s->retryAt) continue;
    if (!at || *s->retryAt < *at) at = s->retryAt;
  }
  return at;
}

void DeviceManager::Shutdown() {
  if (shut_) return;
  shut_ = true;
  stopHeadless();
  for (auto& s : streams_) closeStream(*s);
}

void DeviceManager::closeStream(Managed& s) {
  if (s.dev) {
    std::lock_guard lk(beMu_);
    s.dev->Close();
    s.dev.reset();
  }
  if (s.up && s.kind == Kind::Capture) host_.EndCaptureSpurt();
  s.up = false;
  setName(s, "");
}

void DeviceManager::setName(Managed& s, std::string name) {
  if (s.up && name.empty()) name = "System default";
  host_.SetDeviceName(s.idx, name);
}

void DeviceManager::report(const base::Error& err) {
  if (err) log_.Warn("audio device problem", {{"err", err}});
  host_.DeviceChanged(err);
}

std::string DeviceManager::nameOfLocked(Kind kind, const std::string& id) const {
  for (const device::Info& i : list_[kind == Kind::Capture ? 0 : 1]) {
    if (id.empty() ? i.IsDefault : i.ID == id) return i.Name;
  }
  return {};
}

bool DeviceManager::refreshList() {
  std::lock_guard lk(beMu_);
  if (closed_) return false;
  base::Result<std::vector<device::Info>> caps = be_->Devices(Kind::Capture);
  if (!caps.ok()) return false;
  base::Result<std::vector<device::Info>> pbs = be_->Devices(Kind::Playback);
  if (!pbs.ok()) return false;
  const bool changed = listOK_ && (*caps != list_[0] || *pbs != list_[1]);
  list_[0] = std::move(*caps);
  list_[1] = std::move(*pbs);
  listOK_ = true;
  return changed;
}

device::Callbacks DeviceManager::callbacks(Managed& s, std::uint64_t gen) {
  device::Callbacks cb;
  DeviceHost* host = &host_;
  if (s.kind == Kind::Capture) {
    cb.Data = [host](std::span<float> samples) { host->CaptureData(samples); };
  } else {
    cb.Data = [host](std::span<float> samples) { host->PlaybackData(samples); };
  }
  std::atomic<std::uint64_t>* lost = &s.lostGen;
  base::Kick* sig = &lostSig_;
  cb.Stopped = [lost, sig, gen] {
    lost->store(gen);
    sig->Notify();
  };
  return cb;
}

std::uint64_t DeviceManager::callsOf(const Managed& s) const {
  return s.kind == Kind::Capture ? host_.CaptureCalls() : host_.PlaybackCalls();
}

void DeviceManager::readWanted(Managed& s, const Config& cfg, std::string& want, bool& off) const {
  if (s.kind == Kind::Capture) {
    want = cfg.InputDevice;
    off = cfg.CaptureOff;
  } else {
    want = cfg.OutputDevice;
    off = false;
  }
}

void DeviceManager::SyncHeadless() {
  if (streams_[1]->up) {
    stopHeadless();
  } else if (!pump_) {
    startHeadless();
  }
}

bool DeviceManager::HeadlessRunning() const { return pump_ != nullptr; }

void DeviceManager::startHeadless() {
  pump_ = std::make_unique<Pump>();
  Pump* p = pump_.get();
  DeviceHost* host = &host_;
  base::Clock* clock = &clock_;
  p->tasks.Go([p, host, clock] {
    std::vector<float> buf(kPumpSamples, 0.0f);  // reused for every tick
    base::Ticker tick(kPumpPeriod, *clock);
    // One waiter for the whole run (a Select per tick would allocate its
    // own); it is registered before the first check, so no tick is lost.
    base::internal::Waiter waiter({&p->stop, &tick.Ticks()});
    while (!p->stop.IsClosed()) {
      if (tick.Ticks().Take()) {
        host->PullHeadless(buf);
        continue;
      }
      waiter.SleepUntil(base::kNoDeadline);
    }
    tick.Stop();
  });
}

void DeviceManager::stopHeadless() {
  if (!pump_) return;
  pump_->stop.Close();
  pump_->tasks.Wait();
  pump_.reset();
}

}  // namespace voxharbor::audio
