#include "client/screen/gst_stream.h"

#include <map>
#include <thread>

namespace voxharbor::screen {

namespace {

constexpr int kErrBufSize = 1024;
constexpr uint64_t kNoPTS = ~uint64_t(0);

const base::Error kErrCaptureEnded = base::NewError("screen: capture ended");

// alarm: a wake-up of the keyframe loop at a time of the stream's clock.
// The clock raises the flag itself, from its timer thread (or inside a
// test's Advance), rather than on a thread of its own per firing; a late
// firing of an earlier arming is told apart by its number.
class alarm {
 public:
  explicit alarm(base::Clock& clock) : clock_(clock) {}
  ~alarm() { disarm(); }
  void set(base::MonoTime when) {
    disarm();
    const uint64_t n = state_->arm.load();
    id_ = clock_.ScheduleAt(when, [st = state_, n] {
      if (st->arm.load() == n) st->fired.Notify();
    });
  }
  // fired: ready once the time set has come; Take it before the next set.
  base::Kick& fired() { return state_->fired; }

 private:
  struct state {
    base::Kick fired;
    std::atomic<uint64_t> arm{0};
  };
  void disarm() {
    if (id_ != 0) clock_.Unschedule(id_);
    id_ = 0;
    ++state_->arm;
    state_->fired.Take();
  }
  base::Clock& clock_;
  // Shared with the callback, which the clock may still run after a stop.
  std::shared_ptr<state> state_ = std::make_shared<state>();
  base::Clock::TimerId id_ = 0;
};

// The registry through which gssDeliver finds the stream of a handle. A
// handle is registered before the pipeline exists and dropped only after
// it is freed (no callback can run then), so the pointer stays valid
// while the shim can call back with it.
struct registry {
  std::mutex mu;
  uintptr_t next = 1;
  std::map<uintptr_t, GstStream*> streams;
};

registry& reg() {
  static registry* r = new registry();  // outlives every stream, also at exit
  return *r;
}

uintptr_t registerStream(GstStream* s) {
  std::lock_guard lk(reg().mu);
  uintptr_t h = reg().next++;
  reg().streams[h] = s;
  return h;
}

void dropStream(uintptr_t h) {
  std::lock_guard lk(reg().mu);
  reg().streams.erase(h);
}

GstStream* findStream(uintptr_t h) {
  std::lock_guard lk(reg().mu);
  auto it = reg().streams.find(h);
  return it == reg().streams.end() ? nullptr : it->second;
}

}  // namespace

bool IsKeyAU(const uint8_t* data, size_t size) {
  size_t i = 0;
  while (i + 3 < size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if ((data[i + 3] & 0x1f) == 5) return true;
      i += 3;
    } else {
      ++i;
    }
  }
  return false;
}

GstStream::GstStream(PrivateTag, const GssAPI* api, base::Logger log, EncoderSpec enc,
                     screen::Info info, GstTimings timings)
    : api_(api),
      log_(std::move(log)),
      enc_(std::move(enc)),
      timings_(timings),
      clock_(timings.clock != nullptr ? *timings.clock : base::SystemClock()),
      t0_(std::chrono::steady_clock::now()),
      info_(std::move(info)) {}

GstStream::~GstStream() = default;

int64_t GstStream::nowNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.Now().time_since_epoch())
      .count();
}

base::Result<GstStreamPtr> NewGstStream(const std::string& desc, const std::vector<EncProp>& props,
                                        int fps, base::Logger log, EncoderSpec enc,
                                        screen::Info info, const GssAPI* api,
                                        GstTimings timings) {
  auto s = std::make_shared<GstStream>(GstStream::PrivateTag{}, api, std::move(log),
                                       std::move(enc), std::move(info), timings);
  s->h_ = registerStream(s.get());
  char err[kErrBufSize] = {0};
  gss_stream* c = api->make(desc.c_str(), s->h_, fps, err, sizeof err);
  if (c == nullptr) {
    dropStream(s->h_);
    return base::NewError(std::string("screen: pipeline: ") + err);
  }
  if (err[0] != '\0') s->log_.Debug("screen: pipeline warning", {{"warn", std::string(err)}});

  std::map<std::string, bool> set;
  for (const EncProp& p : props) {
    if (p.alt && set[p.name]) continue;
    int code = api->set_prop(c, p.name.c_str(), p.value.c_str());
    set[p.name] = code == GSS_PROP_SET;
    if (code != GSS_PROP_SET) {
      s->log_.Debug("screen: encoder property not set", {{"enc", s->enc_.factory},
                                                           {"prop", p.name},
                                                           {"value", p.value},
                                                           {"code", code}});
    }
  }

  if (api->play(c, err, sizeof err) != 0) {
    api->free(c);
    dropStream(s->h_);
    return base::NewError(std::string("screen: pipeline start: ") + err);
  }
  s->c_ = c;
  s->lastKey_ = s->nowNs();
  std::thread([s] { s->busLoop(); }).detach();
  std::thread([s] { s->keyLoop(); }).detach();
  return s;
}

void GstStream::Deliver(std::vector<uint8_t> data, uint64_t pts, int w, int h) {
  const bool key = IsKeyAU(data.data(), data.size());
  if (key) lastKey_ = nowNs();
  if (w > 0 && h > 0) {
    std::lock_guard lk(mu_);
    info_.W = w;
    info_.H = h;
  }
  if (dropping_) {
    if (!key) return;
    dropping_ = false;
  }
  AU au;
  au.Data = std::move(data);
  au.Key = key;
  if (pts == kNoPTS || static_cast<int64_t>(pts) < 0) {
    au.PTS = std::chrono::duration_cast<base::Duration>(std::chrono::steady_clock::now() - t0_);
  } else {
    au.PTS = std::chrono::nanoseconds(static_cast<int64_t>(pts));
  }
  au.W = w;
  au.H = h;
  switch (frames_.TryPush(std::move(au))) {
    case base::PushResult::kOk:
      first_.Close();
      break;
    case base::PushResult::kFull:
      dropping_ = true;
      keyCh_.Notify();
      break;
    case base::PushResult::kClosed:
      break;
  }
}

void GstStream::forceKey() {
  {
    std::lock_guard lk(cmu_);
    if (c_ != nullptr) api_->force_key(c_);
  }
  lastKey_ = nowNs();
}

void GstStream::keyLoop() {
  keyframes();
  keyDone_.Close();
}

void GstStream::keyframes() {
  alarm tick(clock_);
  alarm gap(clock_);
  auto nextTick = clock_.Now() + timings_.tick;
  tick.set(nextTick);
  base::MonoTime lastForced = base::MonoTime::min();
  for (;;) {
    const int which = base::Select({&done_, &keyCh_, &tick.fired()});
    if (which == 0) return;
    const bool ticked = which == 2;
    bool force = true;
    if (ticked) {
      tick.fired().Take();
      force = std::chrono::nanoseconds(nowNs() - lastKey_.load()) >= timings_.keyEvery;
    } else if (!keyCh_.Take()) {
      continue;
    }
    if (force) {
      if (lastForced != base::MonoTime::min()) {
        auto ready = lastForced + timings_.keyGap;
        if (clock_.Now() < ready) {
          gap.set(ready);
          if (base::Select({&done_, &gap.fired()}) == 0) return;
          gap.fired().Take();
        }
      }
      keyCh_.Take();  // a request waiting now is served by this keyframe
      forceKey();
      lastForced = clock_.Now();
    }
    // The next tick is set once this one is dealt with; ticks missed while
    // a keyframe waited out its gap are skipped (each would only check again
    // what the forced keyframe has just reset).
    if (ticked) {
      const base::MonoTime now = clock_.Now();
      do nextTick += timings_.tick;
      while (nextTick <= now);
      tick.set(nextTick);
    }
  }
}

void GstStream::busLoop() {
  char buf[kErrBufSize];
  base::Error reason;
  for (;;) {
    buf[0] = '\0';
    int rc = api_->wait(c_, buf, sizeof buf);
    if (rc == GSS_WARNING) {
      log_.Debug("screen: gstreamer warning", {{"msg", std::string(buf)}});
      continue;
    }
    if (rc == GSS_EOS) {
      reason = kErrCaptureEnded;
    } else if (rc == GSS_ERROR) {
      reason = base::NewError(std::string("screen: capture failed: ") + buf);
    }
    break;
  }
  gss_stream* c;
  {
    std::lock_guard lk(cmu_);
    c = c_;
    c_ = nullptr;
  }
  api_->free(c);  // the streaming threads have stopped when this returns
  dropStream(h_);
  std::function<void()> release;
  {
    std::lock_guard lk(mu_);
    if (!err_ && !closed_) err_ = reason;
    ended_ = true;
    release = std::move(release_);
    release_ = nullptr;
  }
  frames_.Close();
  if (release) release();
  done_.Close();
}

void GstStream::Close() {
  if (closed_.exchange(true)) {
    done_.Wait();
    keyDone_.Wait();
    return;
  }
  {
    std::lock_guard lk(mu_);
    if (!ended_) err_ = {};
  }
  Wake();
  done_.Wait();
  keyDone_.Wait();  // it ends as soon as it sees done_
}

base::Error GstStream::Err() {
  std::lock_guard lk(mu_);
  return err_;
}

base::Error GstStream::EndErr() {
  base::Error err = Err();
  return err ? err : kErrCaptureEnded;
}

screen::Info GstStream::Info() {
  std::lock_guard lk(mu_);
  return info_;
}

void GstStream::SetRelease(std::function<void()> f) {
  if (!f) return;
  {
    std::lock_guard lk(mu_);
    if (!ended_) {
      release_ = std::move(f);
      return;
    }
  }
  f();
}

void GstStream::SetSource(std::string name, std::string kind) {
  std::lock_guard lk(mu_);
  info_.Name = std::move(name);
  info_.Kind = std::move(kind);
}

void GstStream::Fail(base::Error err) {
  {
    std::lock_guard lk(mu_);
    if (!err_ && !ended_ && !closed_) err_ = std::move(err);
  }
  Wake();
}

void GstStream::Wake() {
  std::lock_guard lk(cmu_);
  if (c_ != nullptr) api_->wake(c_);
}

namespace {

base::Error& initError() {
  static base::Error err;
  return err;
}

}  // namespace

base::Error GstInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    char err[kErrBufSize] = {0};
    if (RealGss().init(err, sizeof err) != 0) {
      initError() = base::WrapText(kErrNotSupported.Message() + ": GStreamer: " + err,
                                   kErrNotSupported);
    }
  });
  return initError();
}

bool GstHave(const std::string& factory) { return RealGss().have(factory.c_str()) == 1; }

const GssAPI& RealGss() {
  static const GssAPI api = {gss_init,  gss_have,      gss_new,         gss_set_prop,
                             gss_play,  gss_wait,      gss_wake,        gss_force_key,
                             gss_free,  gss_x11_guard, gss_x11_unguard};
  return api;
}

}  // namespace voxharbor::screen

extern "C" void gssDeliver(uintptr_t handle, const uint8_t* data, int32_t size, uint64_t pts,
                           int32_t width, int32_t height) {
  if (size <= 0) return;
  voxharbor::screen::GstStream* s = voxharbor::screen::findStream(handle);
  if (s == nullptr) return;
  try {
    s->Deliver(std::vector<uint8_t>(data, data + size), pts, width, height);
  } catch (...) {
    // An allocation failure drops this AU; nothing may cross into C.
  }
}
