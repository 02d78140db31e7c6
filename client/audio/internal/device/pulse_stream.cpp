// A PulseAudio stream: float32 at the asked rate, latency adjusted to the
// asked period; connected corked, so that Start only uncorks it.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>

#include "client/audio/internal/device/library_error.h"
#include "client/audio/internal/device/pulse_internal.h"

namespace voxharbor::audio::device::pulse {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

class PulseStream final : public Stream {
 public:
  PulseStream(std::shared_ptr<Context> ctx, Kind kind, Callbacks cb)
      : ctx_(std::move(ctx)), kind_(kind), cb_(std::move(cb)) {}
  ~PulseStream() override { Close(); }

  // Connect makes and connects the stream; the caller holds the loop lock.
  base::Error ConnectLocked(const Config& cfg, std::string_view id);
  void Close() override;
  base::Error Start() override;
  StreamFormat Format() const override { return format_; }

 private:
  static void onState(pa_stream* s, void* self);
  static void onWrite(pa_stream* s, size_t nbytes, void* self);
  static void onRead(pa_stream* s, size_t nbytes, void* self);
  static void onDone(pa_stream*, int, void* self) { static_cast<PulseStream*>(self)->ctx_->Signal(); }

  std::shared_ptr<Context> ctx_;  // kept alive while the stream is open
  Kind kind_;
  Callbacks cb_;
  pa_stream* s_ = nullptr;
  bool started_ = false;          // under the loop lock
  std::atomic<bool> closing_{false};
  StreamFormat format_;           // set once the stream is ready
};

void PulseStream::onState(pa_stream* s, void* self) {
  auto* me = static_cast<PulseStream*>(self);
  me->ctx_->Signal();
  // A stream fails when its device goes away (a pinned stream whose sink
  // was unloaded: "Entity killed") or its server dies.
  if (pa_stream_get_state(s) == PA_STREAM_FAILED && me->started_ && !me->closing_.load() &&
      me->cb_.Stopped) {
    me->cb_.Stopped();
  }
}

void PulseStream::onWrite(pa_stream* s, size_t nbytes, void* self) {
  auto* me = static_cast<PulseStream*>(self);
  while (nbytes > 0) {
    void* data = nullptr;
    size_t n = nbytes;
    if (pa_stream_begin_write(s, &data, &n) < 0 || !data || n == 0) return;
    n -= n % sizeof(float);
    if (n == 0) {
      pa_stream_cancel_write(s);
      return;
    }
    std::span<float> samples(static_cast<float*>(data), n / sizeof(float));
    if (me->started_) {
      me->cb_.Data(samples);
    } else {
      // The server asks for a first buffer while the stream is still
      // corked; Data belongs to Start.
      std::fill(samples.begin(), samples.end(), 0.0f);
    }
    if (pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    nbytes = n >= nbytes ? 0 : nbytes - n;
  }
}

void PulseStream::onRead(pa_stream* s, size_t, void* self) {
  auto* me = static_cast<PulseStream*>(self);
  for (;;) {
    const void* data = nullptr;
    size_t n = 0;
    if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
    // A hole (no data, but a size) carries nothing: drop it.
    if (data) {
      // Data only reads capture samples; the buffer is handed over in place.
      me->cb_.Data(std::span<float>(static_cast<float*>(const_cast<void*>(data)), n / sizeof(float)));
    }
    pa_stream_drop(s);
  }
}

base::Error PulseStream::ConnectLocked(const Config& cfg, std::string_view id) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(cfg.SampleRate),
                            static_cast<uint8_t>(cfg.Channels)};
  if (!pa_sample_spec_valid(&spec)) return Error(PA_ERR_INVALID);
  s_ = pa_stream_new(ctx_->ctx(), cfg.StreamName.empty() ? "voxharbor" : cfg.StreamName.c_str(),
                     &spec, nullptr);
  if (!s_) return ctx_->LastErrorLocked();
  pa_stream_set_state_callback(s_, onState, this);
  const uint32_t period = static_cast<uint32_t>(std::max(cfg.PeriodFrames, 0)) *
                          static_cast<uint32_t>(pa_frame_size(&spec));
  const uint32_t periods = static_cast<uint32_t>(std::max(cfg.Periods, 1));
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  // A chosen device is pinned: without it a stream whose sink goes away
  // moves elsewhere unnoticed. The default stream follows the default.
  int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED;
  if (!id.empty()) flags |= PA_STREAM_DONT_MOVE;
  const std::string dev(id);
  int rc;
  if (kind_ == Kind::Playback) {
    if (period > 0) {
      attr.tlength = periods * period;
      attr.minreq = period;
    }
    pa_stream_set_write_callback(s_, onWrite, this);
    rc = pa_stream_connect_playback(s_, dev.empty() ? nullptr : dev.c_str(), &attr,
                                    static_cast<pa_stream_flags_t>(flags), nullptr, nullptr);
  } else {
    if (period > 0) attr.fragsize = period;
    pa_stream_set_read_callback(s_, onRead, this);
    rc = pa_stream_connect_record(s_, dev.empty() ? nullptr : dev.c_str(), &attr,
                                  static_cast<pa_stream_flags_t>(flags));
  }
  if (rc < 0) return ctx_->LastErrorLocked();
  pa_stream* s = s_;
  const bool settled = ctx_->WaitLocked([s] {
    const pa_stream_state_t st = pa_stream_get_state(s);
    return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
  });
  if (!settled) return Error(PA_ERR_TIMEOUT);
  if (pa_stream_get_state(s_) != PA_STREAM_READY) return ctx_->LastErrorLocked();
  if (const pa_sample_spec* got = pa_stream_get_sample_spec(s_)) {
    format_ = {static_cast<int>(got->rate), static_cast<int>(got->channels),
               pa_sample_format_to_string(got->format)};
  }
  return {};
}

void PulseStream::Close() {
  if (!s_) return;
  closing_.store(true);
  // Under the loop lock no callback runs; once they are cleared none can.
  ctx_->Lock();
  pa_stream_set_state_callback(s_, nullptr, nullptr);
  pa_stream_set_write_callback(s_, nullptr, nullptr);
  pa_stream_set_read_callback(s_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(s_))) pa_stream_disconnect(s_);
  pa_stream_unref(s_);
  s_ = nullptr;
  ctx_->Unlock();
}

base::Error PulseStream::Start() {
  if (!s_) return base::NewError("device: stream closed");
  ctx_->Lock();
  base::Error err;
  if (pa_stream_get_state(s_) != PA_STREAM_READY) {
    err = ctx_->LastErrorLocked();
  } else {
    started_ = true;
    err = ctx_->WaitOperationsLocked({pa_stream_cork(s_, 0, onDone, this)});
    if (err) started_ = false;
  }
  ctx_->Unlock();
  return err;
}

}  // namespace

base::Result<std::unique_ptr<Stream>> Context::OpenStream(Kind kind, const Config& cfg,
                                                          std::string_view id, Callbacks cb) {
  auto stream = std::make_unique<PulseStream>(
      std::static_pointer_cast<Context>(shared_from_this()), kind, std::move(cb));
  Lock();
  base::Error err;
  if (pa_context_get_state(ctx_) != PA_CONTEXT_READY) {
    err = LastErrorLocked();
  } else if (kind == Kind::Capture && id.empty()) {
    // Without a microphone the server's default source is a monitor of an
    // output: recording it would send what the speakers play.
    std::string def;
    struct Q {
      Context* c;
      std::string* def;
    } q{this, &def};
    err = WaitOperationsLocked({pa_context_get_server_info(
        ctx_,
        [](pa_context*, const pa_server_info* i, void* data) {
          auto* q = static_cast<Q*>(data);
          if (i && i->default_source_name) *q->def = i->default_source_name;
          q->c->Signal();
        },
        &q)});
    if (!err && endsWith(def, ".monitor")) {
      err = base::NewError("pulseaudio: the default source is a monitor of an output");
    }
  }
  if (!err) err = stream->ConnectLocked(cfg, id);
  Unlock();
  if (err) return err;  // the stream closes itself
  return std::unique_ptr<Stream>(std::move(stream));
}

}  // namespace voxharbor::audio::device::pulse
