/*
 * Simulates a sound system in memory. OpenNull hands ContextBackend a factory for contexts, each
 * stamped with the epoch it was made in; a context opens streams, whose shared state is registered
 * in the system's streams_. A started stream is served by its own timer thread or by Step, and
 * both go through deliver. mu_ guards the system's tables, while each stream's cbMu serialises its
 * callbacks and lets Close wait for them. The two locks are never held together, so a callback can
 * use the system's setters without deadlock.
 */
#include "client/audio/internal/device/null.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "base/task_group.h"
#include "client/audio/internal/device/context_backend.h"
#include "client/audio/internal/device/device_thread.h"

namespace voxharbor::audio::device {

namespace {

// Built on first use and shared afterwards; initialisation of a local static is thread-safe.
const base::Error& errBroken() {
  static const base::Error e = base::NewError("null: context broken");
  return e;
}
const base::Error& errNoDevice() {
  static const base::Error e = base::NewError("null: no such device");
  return e;
}

// kDefaultPeriod: frames of a period when the configuration names none.
constexpr int kDefaultPeriod = 480;

// Holds no validity flag of its own: the system compares the epoch on every call, so a context
// breaks without being told.
class NullContext final : public LibraryContext {
 public:
  NullContext(std::shared_ptr<NullSystem> sys, uint64_t epoch) : sys_(std::move(sys)), epoch_(epoch) {}
  base::Result<std::vector<RawDevice>> Enumerate() override { return sys_->EnumerateFor(epoch_); }
  base::Result<std::unique_ptr<Stream>> OpenStream(Kind kind, const Config& cfg,
                                                   std::string_view id, Callbacks cb) override;

 private:
  std::shared_ptr<NullSystem> sys_;
  uint64_t epoch_;
};

}  // namespace

// Shared by the NullStream, the system's streams_ list and the timer thread, so it outlives
// whichever lets go first. Each mutable flag belongs to one particular lock, named beside it.
struct NullSystem::StreamState {
  Kind kind = Kind::Capture;
  std::string device;
  Config cfg;
  Callbacks cb;
  std::vector<float> buf;  // one period, allocated at open

  std::mutex cbMu;       // held while a callback runs, and by Close
  // Once this is set no further callback begins, whichever thread would have run it.
  bool closing = false;  // under cbMu

  // Neither flag is ever cleared: a stopped stream stays silent until it is closed.
  bool started = false;  // under the system's mu_
  bool stopped = false;  // under the system's mu_

  std::mutex timerMu;  // the timer thread's wake-up
  std::condition_variable timerCv;
  bool quit = false;  // under timerMu
  base::TaskGroup tasks;
};

namespace {

class NullStream final : public Stream {
 public:
  NullStream(std::shared_ptr<NullSystem> sys, std::shared_ptr<LibraryContext> ctx,
             std::shared_ptr<NullSystem::StreamState> s)
      : sys_(std::move(sys)), ctx_(std::move(ctx)), s_(std::move(s)) {}
  ~NullStream() override { Close(); }
  // Dropping s_ makes a second Close do nothing, so the destructor can follow an explicit Close.
  // The context is released only after the system has finished with the stream.
  void Close() override {
    if (!s_) return;
    sys_->CloseStream(s_);
    s_.reset();
    ctx_.reset();
  }
  base::Error Start() override { return sys_->StartStream(s_); }
  StreamFormat Format() const override { return format_; }
  void SetFormat(StreamFormat f) { format_ = std::move(f); }

 private:
  std::shared_ptr<NullSystem> sys_;
  std::shared_ptr<LibraryContext> ctx_;  // kept alive while the stream is open
  std::shared_ptr<NullSystem::StreamState> s_;
  StreamFormat format_;  // as asked: the null system takes any
};

// shared_from_this needs the context to be owned by a shared pointer, which NewContext ensures.
base::Result<std::unique_ptr<Stream>> NullContext::OpenStream(Kind kind, const Config& cfg,
                                                              std::string_view id, Callbacks cb) {
  base::Result<std::shared_ptr<NullSystem::StreamState>> s =
      sys_->OpenFor(epoch_, kind, cfg, id, std::move(cb));
  if (!s.ok()) return s.error();
  auto stream = std::make_unique<NullStream>(sys_, shared_from_this(), std::move(*s));
  stream->SetFormat({cfg.SampleRate, cfg.Channels, "f32"});
  return std::unique_ptr<Stream>(std::move(stream));
}

}  // namespace

NullSystem::NullSystem(Pacing pacing) : pacing_(pacing) {
  devices_.push_back({Kind::Capture, std::string(kNullCaptureID), std::string(kNullCaptureName), true});
  devices_.push_back(
      {Kind::Playback, std::string(kNullPlaybackID), std::string(kNullPlaybackName), true});
}

NullSystem::~NullSystem() = default;

void NullSystem::AddDevice(Kind kind, std::string id, std::string name, bool isDefault) {
  std::lock_guard lk(mu_);
  auto it = std::find_if(devices_.begin(), devices_.end(),
                         [&](const RawDevice& d) { return d.kind == kind && d.id == id; });
  // Clearing the flags leaves the vector's layout alone, so the iterator found above stays valid.
  if (isDefault) {
    for (RawDevice& d : devices_)
      if (d.kind == kind) d.isDefault = false;
  }
  if (it != devices_.end()) {
    it->name = std::move(name);
    // Renaming the current default without the flag keeps it the default. With the flag, the loop
    // above has just cleared it and this sets it again.
    it->isDefault = it->isDefault || isDefault;
    return;
  }
  devices_.push_back({kind, std::move(id), std::move(name), isDefault});
}

// Removing the default device promotes no other one, so opens with an empty id then fail until a
// new default is set.
bool NullSystem::RemoveDevice(Kind kind, std::string_view id) {
  std::vector<std::shared_ptr<StreamState>> stop;
  {
    std::lock_guard lk(mu_);
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const RawDevice& d) { return d.kind == kind && d.id == id; });
    if (it == devices_.end()) return false;
    devices_.erase(it);
    stopLocked(
        stop, [](const StreamState& s, Kind k, std::string_view i) { return s.kind == k && s.device == i; },
        kind, id);
  }
  // Stopped runs after mu_ is released, and under cbMu so that it cannot overlap Data or arrive
  // after Close.
  for (auto& s : stop) {
    std::lock_guard cl(s->cbMu);
    if (!s->closing && s->cb.Stopped) s->cb.Stopped();
  }
  return true;
}

void NullSystem::SetDefault(Kind kind, std::string_view id) {
  std::lock_guard lk(mu_);
  for (RawDevice& d : devices_)
    if (d.kind == kind) d.isDefault = d.id == id;
}

// An empty id is stored as a key of its own, which OpenFor looks up for every device of the
// direction.
void NullSystem::SetOpenError(Kind kind, std::string_view id, base::Error err) {
  std::lock_guard lk(mu_);
  if (err) {
    openErr_[{kind, std::string(id)}] = std::move(err);
  } else {
    openErr_.erase({kind, std::string(id)});
  }
}

void NullSystem::SetStartError(Kind kind, std::string_view id, base::Error err) {
  std::lock_guard lk(mu_);
  if (err) {
    startErr_[{kind, std::string(id)}] = std::move(err);
  } else {
    startErr_.erase({kind, std::string(id)});
  }
}

void NullSystem::SetContextError(base::Error err) {
  std::lock_guard lk(mu_);
  contextErr_ = std::move(err);
}

// The first call raises epoch_ from 1 to 2 and sets brokenBelow_ to 2: contexts stamped 1 now
// fail, and those made next are stamped 2 and work.
void NullSystem::BreakContexts() {
  std::lock_guard lk(mu_);
  brokenBelow_ = ++epoch_;
}

// The caller holds mu_. Marking a stream here, before its callback runs, means it is collected
// once, so Stopped is reported at most once. match is a plain function pointer and captures
// nothing, which is why kind and id are passed along.
void NullSystem::stopLocked(std::vector<std::shared_ptr<StreamState>>& out,
                            bool (*match)(const StreamState&, Kind, std::string_view), Kind kind,
                            std::string_view id) {
  for (auto& s : streams_) {
    if (!s->started || s->stopped || !match(*s, kind, id)) continue;
    s->stopped = true;
    out.push_back(s);
  }
}

void NullSystem::StopStreams(Kind kind) {
  std::vector<std::shared_ptr<StreamState>> stop;
  {
    std::lock_guard lk(mu_);
    stopLocked(
        stop, [](const StreamState& s, Kind k, std::string_view) { return s.kind == k; }, kind, {});
  }
  for (auto& s : stop) {
    std::lock_guard cl(s->cbMu);
    if (!s->closing && s->cb.Stopped) s->cb.Stopped();
  }
}

void NullSystem::StallStreams(Kind kind, bool stalled) {
  std::lock_guard lk(mu_);
  stalled_[KindIndex(kind)] = stalled;
}

// The function sits behind a shared pointer so that deliver can copy it under mu_ and call it
// after unlocking, even if it is replaced meanwhile. An empty function becomes null, which means
// silence.
void NullSystem::SetCaptureSource(std::function<void(std::span<float>)> source) {
  std::lock_guard lk(mu_);
  source_ = source ? std::make_shared<std::function<void(std::span<float>)>>(std::move(source))
                   : nullptr;
}

void NullSystem::SetPlaybackTap(std::function<void(std::span<const float>)> tap) {
  std::lock_guard lk(mu_);
  tap_ = tap ? std::make_shared<std::function<void(std::span<const float>)>>(std::move(tap))
             : nullptr;
}

// Runs one period of one stream. The state is checked anew each time, so a stream stopped or
// stalled after Step chose it, or between two timer ticks, gets no further data.
void NullSystem::deliver(StreamState& s) {
  std::shared_ptr<std::function<void(std::span<float>)>> source;
  std::shared_ptr<std::function<void(std::span<const float>)>> tap;
  {
    std::lock_guard lk(mu_);
    if (!s.started || s.stopped || stalled_[KindIndex(s.kind)]) return;
    source = source_;
    tap = tap_;
  }
  std::lock_guard cl(s.cbMu);
  // Close may have finished between the two locks, so this has to be checked again under cbMu.
  if (s.closing) return;
  std::span<float> buf(s.buf);
  if (s.kind == Kind::Capture) {
    if (source) {
      (*source)(buf);
    } else {
      std::fill(buf.begin(), buf.end(), 0.0f);
    }
    s.cb.Data(buf);
  } else {
    // Clears the previous period's samples, so that whatever Data leaves unwritten is heard by the
    // tap as silence.
    std::fill(buf.begin(), buf.end(), 0.0f);
    s.cb.Data(buf);
    if (tap) (*tap)(buf);
  }
}

// Picks the streams once and then goes period by period through all of them. With two streams and
// three periods it makes up to six deliveries and returns 2, the number of streams and not of
// callbacks.
int NullSystem::Step(Kind kind, int periods) {
  std::vector<std::shared_ptr<StreamState>> run;
  {
    std::lock_guard lk(mu_);
    for (auto& s : streams_)
      if (s->kind == kind && s->started && !s->stopped && !stalled_[KindIndex(kind)]) run.push_back(s);
  }
  for (int i = 0; i < periods; ++i)
    for (auto& s : run) deliver(*s);
  return static_cast<int>(run.size());
}

std::vector<NullSystem::StreamView> NullSystem::Streams(Kind kind) const {
  std::lock_guard lk(mu_);
  std::vector<StreamView> out;
  for (const auto& s : streams_)
    if (s->kind == kind) out.push_back({s->device, s->cfg.StreamName, s->started && !s->stopped});
  return out;
}

uint64_t NullSystem::Enumerations() const {
  std::lock_guard lk(mu_);
  return enumerations_;
}

uint64_t NullSystem::ContextsCreated() const {
  std::lock_guard lk(mu_);
  return contexts_;
}

base::Result<std::shared_ptr<LibraryContext>> NullSystem::NewContext() {
  uint64_t epoch;
  {
    std::lock_guard lk(mu_);
    if (contextErr_) return contextErr_;
    ++contexts_;
    epoch = epoch_;
  }
  return std::shared_ptr<LibraryContext>(std::make_shared<NullContext>(shared_from_this(), epoch));
}

// A listing refused to a broken context is not counted.
base::Result<std::vector<RawDevice>> NullSystem::EnumerateFor(uint64_t epoch) {
  std::lock_guard lk(mu_);
  if (epoch < brokenBelow_) return errBroken();
  ++enumerations_;
  return devices_;
}

// Checks run in a fixed order: broken context, missing device, injected error. Only an open that
// passes them all is registered, still unstarted.
base::Result<std::shared_ptr<NullSystem::StreamState>> NullSystem::OpenFor(
    uint64_t epoch, Kind kind, const Config& cfg, std::string_view id, Callbacks cb) {
  auto s = std::make_shared<StreamState>();
  {
    std::lock_guard lk(mu_);
    if (epoch < brokenBelow_) return errBroken();
    const RawDevice* dev = nullptr;
    for (const RawDevice& d : devices_) {
      if (d.kind != kind) continue;
      if (id.empty() ? d.isDefault : d.id == id) {
        dev = &d;
        break;
      }
    }
    if (!dev) return errNoDevice();
    // The empty key comes first, so an error for the whole direction wins over one for a device.
    // dev->id is the resolved id, so an open of the default also meets an error set for that
    // device.
    for (const std::string& key : {std::string(), dev->id}) {
      auto it = openErr_.find({kind, key});
      if (it != openErr_.end()) return it->second;
    }
    s->kind = kind;
    s->device = dev->id;
    s->cfg = cfg;
    s->cb = std::move(cb);
    const int frames = cfg.PeriodFrames > 0 ? cfg.PeriodFrames : kDefaultPeriod;
    // 480 frames of two channels make 960 samples. Allocating here spares the callback path an
    // allocation.
    s->buf.assign(static_cast<size_t>(frames) * static_cast<size_t>(cfg.Channels), 0.0f);
    streams_.push_back(s);
  }
  return s;
}

// An injected error leaves started unset, so Start can be tried again once it is cleared. Setting
// the flag under mu_ lets only one call launch the timer thread; a repeated Start just succeeds.
base::Error NullSystem::StartStream(const std::shared_ptr<StreamState>& s) {
  {
    std::lock_guard lk(mu_);
    for (const std::string& key : {std::string(), s->device}) {
      auto it = startErr_.find({s->kind, key});
      if (it != startErr_.end()) return it->second;
    }
    if (s->started) return {};
    s->started = true;
  }
  if (pacing_ == Pacing::kTimer) {
    // The task holds the system and the stream state, so both stay alive for as long as the thread
    // runs.
    s->tasks.Go([this, self = shared_from_this(), s] { runTimer(s); });
  }
  return {};
}

void NullSystem::runTimer(std::shared_ptr<StreamState> s) {
  RaiseDeviceThreadPriority();
  const int frames = s->cfg.PeriodFrames > 0 ? s->cfg.PeriodFrames : kDefaultPeriod;
  // 480 frames at 48000 Hz give 10,000,000 ns, or 10 ms. The 64-bit product avoids overflow, and
  // the sample rate must not be zero.
  const auto period = std::chrono::nanoseconds(int64_t{frames} * 1'000'000'000 / s->cfg.SampleRate);
  auto next = std::chrono::steady_clock::now() + period;
  for (;;) {
    {
      std::unique_lock lk(s->timerMu);
      // Returns true as soon as quit is set, and false when the deadline passes, which is the
      // normal tick.
      if (s->timerCv.wait_until(lk, next, [&] { return s->quit; })) return;
    }
    deliver(*s);
    // Counting from the previous deadline, not from the current time, keeps callback time and
    // wake-up delays from adding up as drift.
    next += period;
    // After a long pause (a suspended process) go on from now, no burst.
    const auto now = std::chrono::steady_clock::now();
    // With a 10 ms period, a lag of up to 20 ms is made up by callbacks in quick succession;
    // beyond that the missed periods are dropped.
    if (now - next > 2 * period) next = now + period;
  }
}

// The order matters: closing ends callbacks, quit ends the timer loop, and only then is the thread
// waited for. A callback must not close its own stream, since it already runs under cbMu.
void NullSystem::CloseStream(const std::shared_ptr<StreamState>& s) {
  {
    std::lock_guard cl(s->cbMu);  // waits for a callback in progress
    s->closing = true;
  }
  {
    std::lock_guard lk(s->timerMu);
    s->quit = true;
  }
  s->timerCv.notify_all();
  // Waits with no lock held, because the timer thread may still need any of the three to finish.
  s->tasks.Wait();
  std::lock_guard lk(mu_);
  streams_.erase(std::remove(streams_.begin(), streams_.end(), s), streams_.end());
}

// The factory's copy of sys keeps the system alive for the back end, which can call it again for a
// fresh context.
base::Result<std::unique_ptr<Backend>> OpenNull(std::shared_ptr<NullSystem> sys, base::Clock& clock,
                                                base::Logger log) {
  return ContextBackend::Make(
      "null", [sys] { return sys->NewContext(); }, clock, std::move(log));
}

std::shared_ptr<NullSystem> SharedNullSystem() {
  static const std::shared_ptr<NullSystem> sys = std::make_shared<NullSystem>();
  return sys;
}

}  // namespace voxharbor::audio::device
