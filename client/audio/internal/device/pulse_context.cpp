// The PulseAudio context: the threaded main loop, the connection, bounded
// waits, and the device enumeration.
#include <pulse/pulseaudio.h>

#include <chrono>

#include "client/audio/internal/device/device_thread.h"
#include "client/audio/internal/device/library_error.h"
#include "client/audio/internal/device/pulse.h"
#include "client/audio/internal/device/pulse_internal.h"

namespace voxharbor::audio::device {

namespace pulse {

base::Error Error(int code) {
  if (code == 0) code = PA_ERR_UNKNOWN;
  const char* text = pa_strerror(code);
  return base::MakeError<LibraryError>("libpulse", code, text ? text : "unknown error",
                                       code == PA_ERR_ACCESS);
}

namespace {

constexpr pa_usec_t kWaitUsec =
    std::chrono::duration_cast<std::chrono::microseconds>(kPulseWait).count();

void contextState(pa_context*, void* self) { static_cast<Context*>(self)->OnStateChangeLocked(); }

struct Timeout {
  Context* ctx;
  bool fired = false;
};

void timeoutFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  auto* t = static_cast<Timeout*>(data);
  t->fired = true;
  t->ctx->Signal();
}

}  // namespace

void Context::OnStateChangeLocked() {
  // The loop thread raises its own priority from inside its first state
  // change, which comes before the context is ready. Handing it a job
  // through libpulse instead allocates a record that stopping the loop drops
  // when the job has not run yet: a connection that settled at once and was
  // closed at once leaked it now and then. The first change (to connecting)
  // is reported on the caller's thread, which must keep its priority.
  if (!loopPriorityRaised_ && pa_threaded_mainloop_in_thread(loop_)) {
    loopPriorityRaised_ = true;
    RaiseDeviceThreadPriority();
  }
  Signal();
}

bool Context::WaitLocked(const std::function<bool()>& done) {
  if (done()) return true;
  Timeout t{this};
  pa_time_event* ev = pa_context_rttime_new(ctx_, pa_rtclock_now() + kWaitUsec, timeoutFired, &t);
  while (!done() && !t.fired) pa_threaded_mainloop_wait(loop_);
  if (ev) pa_threaded_mainloop_get_api(loop_)->time_free(ev);
  return done();
}

base::Error Context::LastErrorLocked() { return Error(pa_context_errno(ctx_)); }

base::Error Context::WaitOperationsLocked(std::initializer_list<pa_operation*> ops) {
  bool made = true;
  for (pa_operation* op : ops) made = made && op != nullptr;
  const bool finished = WaitLocked([&ops] {
    for (pa_operation* op : ops)
      if (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING) return false;
    return true;
  });
  bool failed = false;
  for (pa_operation* op : ops) {
    if (!op) continue;
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    failed = failed || pa_operation_get_state(op) != PA_OPERATION_DONE;
    pa_operation_unref(op);
  }
  if (!finished) return Error(PA_ERR_TIMEOUT);
  if (!made || failed) return LastErrorLocked();
  return {};
}

base::Result<std::shared_ptr<LibraryContext>> Context::Connect() {
  std::shared_ptr<Context> c(new Context());
  c->loop_ = pa_threaded_mainloop_new();
  if (!c->loop_) return Error(PA_ERR_INTERNAL);
  c->ctx_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "voxharbor");
  if (!c->ctx_) return Error(PA_ERR_INTERNAL);
  pa_context_set_state_callback(c->ctx_, contextState, c.get());
  if (pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return Error(pa_context_errno(c->ctx_));
  }
  if (pa_threaded_mainloop_start(c->loop_) < 0) return Error(PA_ERR_INTERNAL);
  c->Lock();
  pa_context* ctx = c->ctx_;
  const bool settled = c->WaitLocked([ctx] {
    const pa_context_state_t st = pa_context_get_state(ctx);
    return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
  });
  base::Error err;
  if (!settled) {
    err = Error(PA_ERR_TIMEOUT);
  } else if (pa_context_get_state(ctx) != PA_CONTEXT_READY) {
    err = c->LastErrorLocked();
  }
  c->Unlock();
  if (err) return err;
  return std::shared_ptr<LibraryContext>(std::move(c));
}

Context::~Context() {
  if (ctx_) {
    if (loop_) Lock();
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    if (loop_) Unlock();
  }
  if (loop_) {
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

namespace {

// Listing: what the three queries of one enumeration gather.
struct Listing {
  Context* ctx;
  std::string defaultSink, defaultSource;
  std::vector<RawDevice> sinks, sources;
};

void serverInfo(pa_context*, const pa_server_info* i, void* data) {
  auto* l = static_cast<Listing*>(data);
  if (i) {
    l->defaultSink = i->default_sink_name ? i->default_sink_name : "";
    l->defaultSource = i->default_source_name ? i->default_source_name : "";
  }
  l->ctx->Signal();
}

void sinkInfo(pa_context*, const pa_sink_info* i, int eol, void* data) {
  auto* l = static_cast<Listing*>(data);
  if (eol == 0 && i && i->name && l->sinks.size() < kMaxDevices) {
    l->sinks.push_back({Kind::Playback, i->name, i->description ? i->description : i->name, false});
  }
  if (eol != 0) l->ctx->Signal();
}

void sourceInfo(pa_context*, const pa_source_info* i, int eol, void* data) {
  auto* l = static_cast<Listing*>(data);
  if (eol == 0 && i && i->name && l->sources.size() < kMaxDevices) {
    l->sources.push_back({Kind::Capture, i->name, i->description ? i->description : i->name, false});
  }
  if (eol != 0) l->ctx->Signal();
}

}  // namespace

base::Result<std::vector<RawDevice>> Context::Enumerate() {
  Listing l{this, {}, {}, {}, {}};
  Lock();
  base::Error err;
  if (pa_context_get_state(ctx_) != PA_CONTEXT_READY) {
    err = LastErrorLocked();
  } else {
    // The three queries run together; each wait is bounded on its own.
    pa_operation* server = pa_context_get_server_info(ctx_, serverInfo, &l);
    pa_operation* sinks = pa_context_get_sink_info_list(ctx_, sinkInfo, &l);
    pa_operation* sources = pa_context_get_source_info_list(ctx_, sourceInfo, &l);
    err = WaitOperationsLocked({server, sinks, sources});
  }
  Unlock();
  if (err) return err;
  std::vector<RawDevice> out;
  for (RawDevice& d : l.sources) {
    d.isDefault = d.id == l.defaultSource;
    out.push_back(std::move(d));
  }
  for (RawDevice& d : l.sinks) {
    d.isDefault = d.id == l.defaultSink;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace pulse

base::Result<std::shared_ptr<LibraryContext>> NewPulseContext() { return pulse::Context::Connect(); }

}  // namespace voxharbor::audio::device
