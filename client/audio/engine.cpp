/*
 * Ties the capture chain, the speaker registry, the player and the device manager into one engine
 * around the shared state in sh_. Device callbacks enter through the nested host, which forwards
 * samples to the capture chain or pulls them from the player, while received packets go to the
 * registry that the player reads. Most setters only store an atomic flag in sh_ or pass the call
 * on to the registry. Start and Close move state_ from new through running to closed, and a closed
 * engine cannot be started again.
 */
#include "client/audio/engine.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "client/audio/denoise/denoiser.h"

namespace voxharbor::audio {

namespace {
// Relaxed order is for counters and flags that are read on their own. The engine state and the
// push-to-talk and whisper values use the default, stronger order.
constexpr auto kR = std::memory_order_relaxed;
}  // namespace

// host: the engine as the device manager sees it.
class Engine::host final : public DeviceHost {
 public:
  explicit host(Engine& e) : e_(e) {}
  audio::Config DeviceConfig() const override { return e_.sh_.cfg.copy(); }
  std::uint64_t CaptureCalls() const override { return e_.sh_.capCalls.load(kR); }
  std::uint64_t PlaybackCalls() const override { return e_.sh_.pbCalls.load(kR); }
  void CaptureData(std::span<float> samples) override { e_.cap_.onData(samples); }
  void PlaybackData(std::span<float> samples) override {
    e_.sh_.pbCalls.fetch_add(1, kR);
    e_.play_.pull(samples);
  }
  // Pulls exactly as PlaybackData does but leaves pbCalls alone, so that count covers device
  // callbacks only.
  void PullHeadless(std::span<float> samples) override { e_.play_.pull(samples); }
  void EndCaptureSpurt() override { e_.cap_.requestEnd(); }
  void ReapSpeakers() override { e_.rx_.reapSpeakers(); }
  // Index 0 is the input and 1 the output, as Stats reads them; any other index is ignored.
  void SetDeviceName(int idx, const std::string& name) override {
    if (idx < 0 || idx > 1) return;
    std::lock_guard lock(e_.sh_.devMu);
    e_.sh_.devNames[static_cast<std::size_t>(idx)] = name;
  }
  void DeviceChanged(const base::Error& err) override {
    if (e_.sh_.cb.OnDeviceChange) e_.sh_.cb.OnDeviceChange(err);
  }

 private:
  Engine& e_;
};

namespace {

// A constructor has no error to return, so the adjustment notes go to the log here, whereas
// SetConfig hands them to its caller.
audio::Config normalizedLogged(audio::Config c) {
  auto [norm, notes] = normalizeConfig(std::move(c));
  if (notes) base::DefaultLogger().Warn("audio: config adjusted", {{"err", notes}});
  return norm;
}

}  // namespace

std::unique_ptr<Engine> Engine::New(Callbacks cb, audio::Config cfg) {
  return std::make_unique<Engine>(std::move(cb), std::move(cfg), EngineOptions{});
}

// Members are built in declaration order: opts_ comes first because sh_ takes its clock, and sh_,
// talk_ and rx_ precede the parts that keep references to them. The notifier takes its callback
// from sh_.cb since cb has been moved from by then.
Engine::Engine(Callbacks cb, audio::Config cfg, EngineOptions opts)
    : opts_(std::move(opts)),
      sh_(std::move(cb), opts_.clock, normalizedLogged(std::move(cfg))),
      rx_(sh_, talk_),
      play_(sh_, rx_, talk_),
      cap_(sh_, [this](Packet p) { rx_.pushPacket(std::move(p)); }),
      note_(talk_, rx_, sh_.cb.OnSpeaker),
      host_(std::make_unique<host>(*this)) {}

Engine::~Engine() { base::IgnoreError(Close()); }

base::Error Engine::Start() {
  std::lock_guard life(life_);
  const int st = state_.load();
  if (st == kRunning) return {};
  if (st == kClosed) return ErrEngineClosed;
  auto be = opts_.backend ? opts_.backend() : base::Result<std::unique_ptr<device::Backend>>(
                                                  base::NewError("audio: no device backend"));
  // Returning before state_ changes leaves the engine new, so Start can be called again.
  if (!be.ok()) return be.error();
  play_.setBank(&soundBank());
  auto mgr = std::make_unique<DeviceManager>(
      *host_, std::move(*be), DeviceTiming{.poll = opts_.poll, .watchdog = opts_.watchdog},
      *opts_.clock);
  DeviceManager* m = mgr.get();
  {
    // The manager and the running state are published under one lock, so whoever reads kRunning
    // under mu_ also finds a manager.
    std::lock_guard lock(mu_);
    mgr_ = std::move(mgr);
    state_.store(kRunning);
  }
  tasks_.emplace_back([this] { cap_.run(); });
  tasks_.emplace_back([this] { note_.run(); });
  // Opened outside mu_, because the manager's locks must not be taken under it, and before the
  // thread that runs the manager's loop exists.
  m->OpenInitial();
  tasks_.emplace_back([this, m] { m->Run(done_); });
  return {};
}

base::Error Engine::Close() {
  std::lock_guard life(life_);
  int prev;
  {
    std::lock_guard lock(mu_);
    // Swapping the state under mu_ means a SetConfig either publishes before the close or gets
    // ErrEngineClosed.
    prev = state_.exchange(kClosed);
  }
  if (prev == kClosed) return {};
  base::Error err;
  if (prev == kRunning) {
    // Every task is told to stop before the first join. A callback that called Close would end up
    // waiting for its own thread here.
    done_.Close();
    cap_.stop();
    talk_.stop();
    for (std::thread& t : tasks_) t.join();
    tasks_.clear();
    // The manager object itself is kept until destruction, so a pointer that another method copied
    // under mu_ stays valid after Close.
    err = mgr_->CloseBackend();
    const audio::Counters c = Counters();
    base::DefaultLogger().Debug("audio engine closed",
                                {{"lost", c.Lost},
                                 {"late", c.Late},
                                 {"fec", c.FEC},
                                 {"plc", c.PLC},
                                 {"underruns", c.Underruns},
                                 {"duplicates", c.Duplicates},
                                 {"invalid", c.Invalid},
                                 {"driftDrops", c.DriftDrops},
                                 {"driftInserts", c.DriftInserts},
                                 {"rxDropped", c.RxDropped},
                                 {"eventsDropped", c.EventsDropped},
                                 {"captureOverflows", c.CaptureOverflows},
                                 {"captureOverruns", c.CaptureOverruns}});
  }
  // Also reached when the engine never ran, since packets may be pushed before Start.
  rx_.closeSpeakers();
  return err;
}

audio::Config Engine::Config() const { return sh_.cfg.copy(); }

void Engine::EndSpeaker(std::uint32_t id) { rx_.endSpeaker(id); }

DeviceListing Engine::ListDevices() {
  DeviceManager* m = nullptr;
  int st;
  {
    std::lock_guard lock(mu_);
    st = state_.load();
    m = mgr_.get();
  }
  if (st == kClosed) return {Devices{}, ErrEngineClosed};
  if (st == kRunning) return m->ListDevices();
  // Before Start there is no manager, so a back end is opened just for the listing and closed
  // again.
  auto be = opts_.backend ? opts_.backend() : base::Result<std::unique_ptr<device::Backend>>(
                                                  base::NewError("audio: no device backend"));
  if (!be.ok()) return {Devices{}, be.error()};
  DeviceListing l = ListBackendDevices(**be);
  base::IgnoreError((*be)->Close());
  return l;
}

Levels Engine::Meter() const { return sh_.meter.Load(); }

void Engine::PlaySound(const Sound& s) {
  if (state_.load() == kClosed) return;
  play_.playSound(s);
}

void Engine::PushPacket(Packet p) {
  if (p.Speaker == 0) {
    sh_.st.invalid.fetch_add(1, kR);
    return;
  }
  rx_.pushPacket(std::move(p));
}

void Engine::RemoveSpeaker(std::uint32_t id) { rx_.removeSpeaker(id); }

void Engine::ResetSpeakers() { rx_.resetSpeakers(); }

base::Error Engine::SetConfig(audio::Config c) {
  auto [norm, notes] = normalizeConfig(std::move(c));
  DeviceManager* m = nullptr;
  audio::Config old;
  {
    std::lock_guard lock(mu_);
    if (state_.load() == kClosed) return ErrEngineClosed;
    // publish returns the configuration it replaces, which is compared below so that only a change
    // of device or of CaptureOff reconfigures the devices. Before Start, m is null and the new
    // configuration is just stored.
    old = sh_.cfg.publish(norm);
    m = mgr_.get();
  }
  if (m != nullptr && (old.InputDevice != norm.InputDevice || old.OutputDevice != norm.OutputDevice ||
                       old.CaptureOff != norm.CaptureOff)) {
    m->Reconfigure();
  }
  return notes;
}

void Engine::SetDeaf(bool on) { sh_.ctl.deaf.store(on, kR); }

void Engine::SetExpectedLoss(int percent) { sh_.ctl.lossPerc.store(std::clamp(percent, 1, 50), kR); }

void Engine::SetLoopback(bool on) { sh_.ctl.loopback.store(on, kR); }

void Engine::SetPTT(bool down) {
  const bool was = sh_.ctl.ptt.exchange(down);
  // A repeated call with the same state ends here, so a held key counts as one press and plays one
  // sound.
  if (was == down) return;
  if (down) sh_.ctl.pttPresses.fetch_add(1);
  const audio::Config c = sh_.cfg.copy();
  if (c.PlayPTTSound && c.TransmitMode == kTransmitPTT) PlaySound(down ? "ptt_on" : "ptt_off");
}

void Engine::SetSelfMute(bool on) { sh_.ctl.mute.store(on, kR); }

void Engine::SetSpeakerMuted(std::uint32_t id, bool muted) { rx_.setMuted(id, muted); }

void Engine::SetSpeakerVolume(std::uint32_t id, float gain) {
  // NaN needs its own case because clamp's comparisons are all false for it and would let it
  // through. A gain of 3 becomes 2.
  rx_.setGain(id, std::isnan(gain) ? 1.0f : std::clamp(gain, 0.0f, 2.0f));
}

void Engine::SetTransmitAllowed(bool on) { sh_.ctl.allowed.store(on, kR); }

void Engine::SetWhisper(bool on, std::uint8_t list) {
  // The list is stored before the flag, so a reader that sees whispering switched on by this call
  // also sees its list. Calling again with on set changes the list without counting another press.
  sh_.ctl.whisperList.store(list);
  if (on) {
    if (!sh_.ctl.whisper.exchange(true)) sh_.ctl.whisperPresses.fetch_add(1);
  } else {
    sh_.ctl.whisper.store(false);
  }
}

void Engine::RetryDevices() {
  DeviceManager* m = nullptr;
  {
    std::lock_guard lock(mu_);
    // The state is checked because mgr_ stays set after Close.
    if (state_.load() == kRunning) m = mgr_.get();
  }
  if (m != nullptr) m->RetrySoon();
}

audio::Counters Engine::Counters() const { return sh_.st.Snapshot(sh_.cpuNanos.load(kR)); }

void Engine::DebugSpeakers(std::vector<SpeakerDebug>& dst) {
  dst.clear();
  if (!play_.ran()) return;
  const audio::Config c = sh_.cfg.copy();
  rx_.debugSpeakers(dst, play_.clock(), c.JitterMode);
}

audio::Stats Engine::Stats() {
  const audio::Config c = sh_.cfg.copy();
  audio::Stats s;
  {
    std::lock_guard lock(sh_.devMu);
    s.InputDevice = sh_.devNames[0];
    s.OutputDevice = sh_.devNames[1];
  }
  if (!s.InputDevice.empty()) {
    const int p = sh_.capPeriod.load(kR);
    // Until a period is known 480 samples are assumed: 480 * 1000 / 48000 = 10 ms.
    s.CaptureLatencyMs = (p > 0 ? p : 480) * 1000.0 / 48000.0;
    // The denoiser's own delay (not the suppressor the original figure was
    // measured for).
    if (c.NoiseSuppression && !c.Music) s.CaptureLatencyMs += denoise::kDelayMs;
  }
  if (!s.OutputDevice.empty()) {
    const int p0 = sh_.pbPeriod.load(kR);
    const double p = p0 > 0 ? p0 : 480;
    // Two periods are counted, so 480 samples give 20 ms of latency and a 10 ms period.
    s.PlaybackLatencyMs = 2 * p * 1000.0 / 48000.0;
    s.OutputPeriodMs = p * 1000.0 / 48000.0;
    s.OutputJitterMs = play_.cbJitMs();
  }
  s.JitterBufferMs = play_.jbAvgMs();
  // With no measured average yet, a nominal depth stands in: 60 ms in stable mode, otherwise one
  // frame.
  if (s.JitterBufferMs <= 0) s.JitterBufferMs = c.JitterMode == kJitterStable ? 60 : c.FrameMs;
  s.PacketsLost = sh_.st.lost.load(kR);
  s.PacketsLate = sh_.st.late.load(kR);
  s.FECRecovered = sh_.st.fec.load(kR);
  s.PLCFrames = sh_.st.plc.load(kR);
  s.Underruns = sh_.st.underruns.load(kR);
  s.EncodeBitrate = static_cast<int>(sh_.st.encBitrate.load(kR));

  std::lock_guard lock(statsMu_);
  const base::MonoTime now = sh_.clock->Now();
  const std::int64_t cpu = sh_.cpuNanos.load(kR);
  if (!statsAt_) {
    statsAt_ = now;
    statsCPU_ = cpu;
  } else {
    const std::int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *statsAt_).count();
    // The CPU share is renewed only after at least 500 ms; 25 ms of CPU time over 500 ms gives 5
    // percent. Earlier calls return the previous figure and leave the window's start in place, so
    // frequent polling still lets it fill. The first call only sets the start and reports 0.
    if (elapsed > 499'999'999) {
      cpuPct_ = static_cast<double>(cpu - statsCPU_) / static_cast<double>(elapsed) * 100;
      statsAt_ = now;
      statsCPU_ = cpu;
    }
  }
  s.CPUPercent = cpuPct_;
  return s;
}

}  // namespace voxharbor::audio
