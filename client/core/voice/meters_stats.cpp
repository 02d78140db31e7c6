// The voice component's microphone test, level meter and the statistics
// sent to the UI once a second, with the loss estimate that sets the
// encoder's expected packet loss.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "client/audio/denoise/denoiser.h"
#include "client/core/config/records_json.h"
#include "client/core/voice/voice_component.h"

namespace voxharbor::core {

using namespace std::chrono_literals;

namespace {

constexpr base::Duration kMeterPeriod = 33ms;
// Unchanged levels are sent again after this time; with 33 ms ticks that falls on about the eighth
// tick, near 264 ms.
constexpr base::Duration kMeterRepeat = 250ms;
constexpr base::Duration kIrregularEvery = 60s;

double toMs(base::Duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) / 1000;
}

}  // namespace

// Adds up the delays in milliseconds, using the signaling round trip when the voice link's is 0.
// For example, rtt 40, playback 15, capture 25, jitter buffer 30, frame 20 and nsMs 10 give 15 +
// 40 + 20 + 10 + 6.5 + 20 = 111.5.
double EstimateMouthToEar(double rttMs, double wsRttMs, const audio::Stats* st, int frameMs,
                          int nsMs) {
  const double rtt = rttMs == 0 ? wsRttMs : rttMs;
  if (!st) return rtt + 16.5;
  double cap = 10;
  // nsMs is taken out here because the sum adds it separately; otherwise the suppressor's lag
  // would count twice.
  if (st->CaptureLatencyMs > 0) cap = std::max(st->CaptureLatencyMs - nsMs, 0.0);
  return st->PlaybackLatencyMs + rtt + std::max(cap, static_cast<double>(frameMs)) + nsMs + 6.5 +
         std::max(st->JitterBufferMs - frameMs / 2.0, 0.0);
}

void VoiceComponent::SetMicTest(bool on) {
  std::optional<Notification> note;
  {
    std::lock_guard lk(mu_);
    if (micTestOn_ == on) return;
    micTestOn_ = on;
    // onFrame reads this copy without the client lock, so it must change together with micTestOn_.
    micTestLive_.store(on, std::memory_order_release);
    host_.markDirtyLocked();
    if (on) note = RemindCaptureProblemLocked();
  }
  // Runs after the block because UpdateEngine must be called without the client lock.
  UpdateEngine();
  if (note && !host_.closed()) host_.notify(*note);
}

void VoiceComponent::SetMeter(bool on) {
  base::ContextPtr ctx;
  {
    std::lock_guard lk(mu_);
    if (meterOn_ == on || host_.closed()) return;
    meterOn_ = on;
    if (meterCancel_) {
      meterCancel_();
      meterCancel_ = nullptr;
    }
    if (on) {
      // The loop's context is a child of the client's, so either SetMeter(false) or the client's
      // end stops it.
      auto cc = base::WithCancel(ctx_);
      ctx = cc.ctx;
      meterCancel_ = cc.cancel;
    }
  }
  UpdateEngine();
  if (ctx) host_.goLoop([this, ctx] { meterLoop(ctx); });
}

void VoiceComponent::StopMeterLocked() {
  if (meterCancel_) {
    meterCancel_();
    meterCancel_ = nullptr;
  }
}

void VoiceComponent::meterLoop(const base::ContextPtr& ctx) {
  base::Ticker ticker(kMeterPeriod, *clock_);
  std::optional<Levels> last;
  base::MonoTime lastAt{};
  while (!ticker.Wait(ctx)) {
    EnginePtr eng = Engine();
    if (!eng) continue;
    const Levels lv = eng->Meter();
    const base::MonoTime now = clock_->Now();
    if (last && *last == lv && now - lastAt < kMeterRepeat) continue;
    if (!host_.closed()) emitValue("meter", lv);
    last = lv;
    lastAt = now;
  }
  ticker.Stop();
}

bool VoiceComponent::noteLoss(double pct) {
  // NaN would pass through clamp and the addition below, and lossEst_ would then stay NaN.
  if (std::isnan(pct)) pct = 0;
  pct = std::clamp(pct, 0.0, 100.0);
  std::lock_guard lk(mu_);
  const int old = expectedLossPerc(lossEst_);
  // Rises at once but falls by a tenth of the gap per call: from 20 with no loss it goes to 18,
  // then 16.2. The result tells whether the encoder's expected loss changed, so that the caller
  // pushes audio state only then.
  if (pct > lossEst_) {
    lossEst_ = pct;
  } else {
    lossEst_ += (pct - lossEst_) / 10;
  }
  return expectedLossPerc(lossEst_) != old;
}

void VoiceComponent::EmitStats() {
  auto [s, l] = currentLink();
  if (!l || !l->peer) return;
  const rtc::PeerStats ps = l->peer->Stats();
  ConnStats cs;
  cs.RttMs = toMs(ps.RTT);
  cs.WsRttMs = l->conn ? toMs(l->conn->RTT()) : 0;
  cs.JitterMs = ps.JitterMs;
  cs.LossPct = ps.LossPct;
  cs.BitrateUp = ps.BitrateUp;
  cs.BitrateDown = ps.BitrateDown;
  int nsMs = 0;
  int frameMs = 10;
  EnginePtr eng = Engine();
  if (eng) {
    cs.Audio = eng->Stats();
    const audio::Config cfg = eng->Config();
    if (cfg.FrameMs > 0) frameMs = cfg.FrameMs;
    // The denoiser's own lag, not a nominal figure: the estimate follows
    // the engine's real capture path.
    if (cfg.NoiseSuppression && !cfg.Music) nsMs = audio::denoise::kDelayMs;
    const audio::Stats& a = cs.Audio;
    if (a.OutputPeriodMs > 0 && a.OutputJitterMs > 2 * a.OutputPeriodMs) {
      bool logIt = false;
      const base::MonoTime now = clock_->Now();
      {
        std::lock_guard lk(mu_);
        // A zero time means nothing was logged yet; after that the notice appears at most once a
        // minute.
        if (irregularLogged_ == base::MonoTime{} || now - irregularLogged_ > kIrregularEvery) {
          irregularLogged_ = now;
          logIt = true;
        }
      }
      if (logIt) {
        log_.Info("audio output device calls back irregularly; the jitter buffer runs deeper",
                  {{"device", a.OutputDevice},
                   {"periodMs", a.OutputPeriodMs},
                   {"jitterMs", std::round(a.OutputJitterMs * 10) / 10},
                   {"underruns", a.Underruns}});
      }
    }
  }
  // Without an engine cs.Audio is all zeros, so null is passed to select the estimate's fallback.
  cs.EstMouthToEarMs = EstimateMouthToEar(cs.RttMs, cs.WsRttMs, eng ? &cs.Audio : nullptr, frameMs, nsMs);
  // The worse of the two loss directions feeds the estimate, and only while connected. SyncAudio
  // follows once noteLoss has released the client lock.
  if (ps.State == "connected" && noteLoss(std::max(ps.LossPct, ps.LossUpPct))) SyncAudio();
  if (!host_.closed()) emitValue("stats", cs);
}

}  // namespace voxharbor::core
