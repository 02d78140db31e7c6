// An ALSA stream: a non-blocking pcm served by one thread of its own,
// paced by the clock as well, since some pcms (ALSA's null pcm) take and
// give any amount at once.
#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "base/task_group.h"
#include "client/audio/internal/device/alsa_internal.h"
#include "client/audio/internal/device/device_thread.h"

namespace voxharbor::audio::device::alsa {

namespace {

// kWaitMs bounds each wait for the pcm, so that Close is noticed.
constexpr int kWaitMs = 50;
// kAhead: periods the stream may run ahead of the clock.
constexpr int64_t kAhead = 2;

class AlsaStream final : public Stream {
 public:
  AlsaStream(std::shared_ptr<LibraryContext> ctx, Kind kind, Callbacks cb)
      : ctx_(std::move(ctx)), kind_(kind), cb_(std::move(cb)) {}
  ~AlsaStream() override { Close(); }

  base::Error OpenPcm(const Config& cfg, std::string_view id);
  void Close() override;
  base::Error Start() override;
  StreamFormat Format() const override {
    return {static_cast<int>(rate_), static_cast<int>(channels_), snd_pcm_format_name(SND_PCM_FORMAT_FLOAT)};
  }

 private:
  void run();
  // recover handles an error of the pcm: true when the stream goes on.
  bool recover(int err);

  std::shared_ptr<LibraryContext> ctx_;
  Kind kind_;
  Callbacks cb_;
  snd_pcm_t* pcm_ = nullptr;
  unsigned rate_ = 48000;
  unsigned channels_ = 1;
  snd_pcm_uframes_t period_ = 480;
  std::vector<float> buf_;  // one period
  bool started_ = false;
  std::atomic<bool> quit_{false};
  base::TaskGroup tasks_;
};

base::Error AlsaStream::OpenPcm(const Config& cfg, std::string_view id) {
  const std::string name = id.empty() ? std::string("default") : std::string(id);
  const snd_pcm_stream_t dir = kind_ == Kind::Capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
  int rc = snd_pcm_open(&pcm_, name.c_str(), dir, SND_PCM_NONBLOCK);
  if (rc < 0) {
    pcm_ = nullptr;
    return Error(rc);
  }
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  rate_ = static_cast<unsigned>(cfg.SampleRate);
  channels_ = static_cast<unsigned>(cfg.Channels);
  period_ = static_cast<snd_pcm_uframes_t>(cfg.PeriodFrames > 0 ? cfg.PeriodFrames : 480);
  unsigned periods = static_cast<unsigned>(cfg.Periods > 0 ? cfg.Periods : 2);
  int dirOut = 0;
  if ((rc = snd_pcm_hw_params_any(pcm_, hw)) < 0 ||
      (rc = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (rc = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_FLOAT)) < 0 ||
      (rc = snd_pcm_hw_params_set_channels(pcm_, hw, channels_)) < 0 ||
      (rc = snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate_, &dirOut)) < 0 ||
      (rc = snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period_, &dirOut)) < 0 ||
      (rc = snd_pcm_hw_params_set_periods_near(pcm_, hw, &periods, &dirOut)) < 0 ||
      (rc = snd_pcm_hw_params(pcm_, hw)) < 0) {
    return Error(rc);
  }
  // The engine's frames are 10 ms at the asked rate; a pcm that settled
  // on another rate would play them too fast or too slow.
  if (rate_ != static_cast<unsigned>(cfg.SampleRate)) {
    return base::NewError("pcm " + name + " runs at " + std::to_string(rate_) + " Hz, not " +
                          std::to_string(cfg.SampleRate) + " Hz");
  }
  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  if ((rc = snd_pcm_sw_params_current(pcm_, sw)) < 0 ||
      (rc = snd_pcm_sw_params_set_avail_min(pcm_, sw, period_)) < 0 ||
      (rc = snd_pcm_sw_params_set_start_threshold(pcm_, sw, kind_ == Kind::Playback ? period_ : 1)) < 0 ||
      (rc = snd_pcm_sw_params(pcm_, sw)) < 0 || (rc = snd_pcm_prepare(pcm_)) < 0) {
    return Error(rc);
  }
  buf_.assign(period_ * channels_, 0.0f);
  return {};
}

base::Error AlsaStream::Start() {
  if (!pcm_) return base::NewError("device: stream closed");
  if (started_) return {};
  if (kind_ == Kind::Capture) {
    if (int rc = snd_pcm_start(pcm_); rc < 0) return Error(rc);
  }
  started_ = true;
  tasks_.Go([this] { run(); });
  return {};
}

bool AlsaStream::recover(int err) {
  if (err == -EAGAIN) return true;
  // Underruns, overruns and suspends are recovered; anything else (such
  // as -EIO from the pulse pcm when its server died) ends the stream.
  if ((err == -EPIPE || err == -ESTRPIPE) && snd_pcm_recover(pcm_, err, 1) == 0) {
    if (kind_ == Kind::Capture) snd_pcm_start(pcm_);
    return true;
  }
  if (!quit_.load() && cb_.Stopped) cb_.Stopped();
  return false;
}

void AlsaStream::run() {
  RaiseDeviceThreadPriority();
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0 = Clock::now();
  int64_t frames = 0;  // frames handed over since Start
  const int64_t ahead = kAhead * static_cast<int64_t>(period_);
  while (!quit_.load()) {
    // Never more than two periods ahead of the clock.
    const auto due = t0 + std::chrono::nanoseconds((frames - ahead) * 1'000'000'000 / rate_);
    if (frames > ahead && due > Clock::now()) {
      std::this_thread::sleep_until(std::min(due, Clock::now() + std::chrono::milliseconds(kWaitMs)));
      continue;
    }
    const int w = snd_pcm_wait(pcm_, kWaitMs);
    if (w < 0) {
      if (!recover(w)) return;
      continue;
    }
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    if (avail < 0) {
      if (!recover(static_cast<int>(avail))) return;
      continue;
    }
    if (static_cast<snd_pcm_uframes_t>(avail) < period_) continue;
    std::span<float> samples(buf_);
    snd_pcm_sframes_t n;
    if (kind_ == Kind::Capture) {
      n = snd_pcm_readi(pcm_, buf_.data(), period_);
      if (n > 0) cb_.Data(samples.first(static_cast<size_t>(n) * channels_));
    } else {
      cb_.Data(samples);
      n = snd_pcm_writei(pcm_, buf_.data(), period_);
    }
    if (n < 0) {
      if (!recover(static_cast<int>(n))) return;
      continue;
    }
    frames += n;
  }
}

void AlsaStream::Close() {
  if (!pcm_) return;
  quit_.store(true);
  tasks_.Wait();  // the thread notices within kWaitMs
  snd_pcm_drop(pcm_);
  snd_pcm_close(pcm_);
  pcm_ = nullptr;
  ctx_.reset();
}

}  // namespace

base::Result<std::unique_ptr<Stream>> OpenAlsaStream(std::shared_ptr<LibraryContext> ctx, Kind kind,
                                                     const Config& cfg, std::string_view id,
                                                     Callbacks cb) {
  auto s = std::make_unique<AlsaStream>(std::move(ctx), kind, std::move(cb));
  if (base::Error err = s->OpenPcm(cfg, id); err) return err;
  return std::unique_ptr<Stream>(std::move(s));
}

}  // namespace voxharbor::audio::device::alsa
