/*
 * Carries microphone blocks from the device callback through a ring to one worker, which cuts them
 * into 480-sample frames for the transmitter. onData, requestEnd and stop leave their data first
 * and then raise a bit in one wake word; run sleeps on that word and does the rest, so filter and
 * gate state needs no lock. For each frame processFrame cleans, filters and measures the signal,
 * asks decide whether the gate is open, and passes the result on. The configuration is read only
 * inside a counted section.
 */
#include "client/audio/capture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.h"
#include "client/audio/internal/rtprio/rtprio.h"
#include "client/audio/level.h"

namespace voxharbor::audio {

// The capture callback wakes the worker through a bare futex word.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

namespace {

// counted marks the capture worker's section in which it holds the
// configuration record (frameSeq odd).
struct counted {
  // Odd means inside, so sections must not nest: a second one would make the number even again.
  // One frame adds 2 in total.
  explicit counted(std::atomic<std::uint64_t>& s) : seq(s) { seq.fetch_add(1, std::memory_order_seq_cst); }
  ~counted() { seq.fetch_add(1, std::memory_order_seq_cst); }
  std::atomic<std::uint64_t>& seq;
};

int durSamples(std::chrono::nanoseconds d) {
  return static_cast<int>(d.count() * 48000 / 1'000'000'000);
}

float fromDb(float db) { return static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20)); }

}  // namespace

void sanitize(std::span<float> buf) {
  for (float& v : buf) {
    // NaN has to go first, since clamp compares and every comparison with NaN is false. One NaN
    // reaching the high-pass filter would stay in its state for good.
    if (std::isnan(v)) v = 0;
    v = std::clamp(v, -4.0f, 4.0f);
  }
}

float rmsOf(std::span<const float> buf) {
  if (buf.empty()) return 0;
  double sum = 0;
  for (float v : buf) sum += static_cast<double>(v) * v;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(buf.size())));
}

float peakOf(std::span<const float> buf) {
  float m = 0;
  for (float v : buf) m = std::max(m, std::fabs(v));
  return m;
}

capture::capture(engineShared& e, transmitter::loopSink loop)
    : e_(e), tx_(e, std::move(loop)), hp_(highPass(80, 0.7071)), lim_(newLimiter(-1.0f, 0.08)) {}

void capture::onData(std::span<const float> samples) {
  // Counts short writes, not lost samples: 20000 samples into the empty 16384-sample ring add 1.
  if (ring_.Write(samples) < samples.size()) e_.st.capOverflow.fetch_add(1, std::memory_order_relaxed);
  // Stored after the write, so the time belongs to the position just behind this block;
  // captureTime counts back from that pair.
  stamp_.Store(e_.nowNs(), ring_.Written());
  e_.capCalls.fetch_add(1, std::memory_order_relaxed);
  e_.capPeriod.store(static_cast<std::int32_t>(samples.size()), std::memory_order_relaxed);
  wake_.fetch_or(kWakeData, std::memory_order_release);
  wake_.notify_one();
}

void capture::requestEnd() {
  // The stream has stopped writing: everything up to here is its audio.
  endAt_.store(ring_.Written(), std::memory_order_relaxed);
  wake_.fetch_or(kWakeEnd, std::memory_order_release);
  wake_.notify_one();
}

void capture::stop() {
  wake_.fetch_or(kWakeStop, std::memory_order_release);
  wake_.notify_one();
}

void capture::run() {
  rtprio::Boosted boost = rtprio::Boost();
  if (!boost.description.empty()) {
    base::DefaultLogger().Debug("audio: capture worker priority raised", {{"how", boost.description}});
  }
  open();
  for (;;) {
    // Takes and clears all bits before any work. A bit raised during the work makes the word
    // nonzero again, so the wait below returns at once and no wake-up is lost.
    const std::uint32_t bits = wake_.exchange(0, std::memory_order_acquire);
    if (bits == 0) {
      wake_.wait(0, std::memory_order_acquire);
      continue;
    }
    // Stop wins over other bits taken in the same exchange. Frames still in the ring are then left
    // unprocessed, but finish still ends the spurt.
    if (bits & kWakeStop) {
      wake_.fetch_or(kWakeStop);  // stays raised
      break;
    }
    if (bits & kWakeEnd) {
      // The closed stream's last frames, still in the ring when a busy
      // worker sees the request, belong to the spurt that ends: taken after
      // the end they would start a new spurt that nothing ends any more.
      // Its last part frame goes, so the next stream's frames start clean.
      const std::uint64_t end = endAt_.load(std::memory_order_relaxed);
      drainTo(end);
      ring_.Discard(static_cast<std::int64_t>(end - ring_.ReadPos()));
      endNow();
    }
    if (bits & kWakeData) drain();
  }
  finish();
  boost.undo();
}

void capture::open() {
  auto d = denoise::New();
  if (d.ok()) {
    den_.emplace(std::move(*d));
  } else {
    // Not fatal: the frames then go on without noise suppression, with speech probability 0 and
    // the fixed threshold for voice detection.
    base::DefaultLogger().Error("audio: noise suppression unavailable", {{"err", d.error()}});
  }
  counted c(e_.frameSeq);
  tx_.applyEncoder(e_.cfg.current());
}

void capture::endNow() {
  counted c(e_.frameSeq);
  tx_.endSpurt(e_.cfg.current(), ring_.ReadPos());
}

void capture::finish() {
  endNow();
  tx_.close();
  if (den_) base::IgnoreError(den_->Close());
  den_.reset();
}

void capture::drain() { drainTo(std::numeric_limits<std::uint64_t>::max()); }

void capture::drainTo(std::uint64_t end) {
  for (;;) {
    const std::uint64_t avail = std::min(end, ring_.Written());
    // Adding on the right avoids an unsigned underflow when end lies behind the read position.
    if (avail < ring_.ReadPos() + kFrame) break;
    const std::uint64_t backlog = avail - ring_.ReadPos();
    if (backlog > kMaxBacklog) {
      // Leaves exactly one frame: with 8000 samples waiting, 7520 are dropped and 480 processed. A
      // backlog of exactly 7680 is still processed whole, as 16 frames.
      ring_.Discard(static_cast<std::int64_t>(backlog - kFrame));
      e_.st.capOverrun.fetch_add(1, std::memory_order_relaxed);
    }
    const std::uint64_t p = ring_.ReadPos();
    ring_.Read(raw_);
    processFrame(p);
  }
}

std::int64_t capture::captureTime(std::uint64_t p) const {
  const ring::Stamp::Value s = stamp_.Load();
  // Signed, because p may be ahead of the stamp when the worker sees new samples before their
  // stamp is stored. With 960 samples stamped at 10 ms, position 0 is 20 ms behind and gets -10
  // ms.
  const std::int64_t behind = static_cast<std::int64_t>(s.pos) - static_cast<std::int64_t>(p);
  return s.t - behind * 1'000'000'000 / 48000;
}

void capture::processFrame(std::uint64_t p) {
  const std::int64_t t0 = TimeSinceStart();
  counted section(e_.frameSeq);
  const Config& cfg = e_.cfg.current();
  tx_.applyEncoder(cfg);
  std::int64_t captured = captureTime(p);

  sanitize(raw_);
  // Runs even when the high-pass is switched off, so its state is current when the crossfader
  // brings it in. The mix goes back into raw_, which all later steps read.
  hp_.process(raw_, hpOut_);
  hpX_.mix(raw_, hpOut_, useHighPass(cfg), raw_);

  float prob = 0;
  // Also runs with noise suppression off, because gain control and automatic voice detection need
  // the probability.
  if (den_) {
    auto r = den_->Process(raw_, nsOut_);
    prob = r.ok() ? *r : 0;
    if (probHook) prob = probHook(prob);
  } else {
    nsOut_ = raw_;
  }
  probs_ = {prob, probs_[0], probs_[1]};
  const bool nsActive = useNS(cfg) && den_.has_value();
  if (nsActive) captured -= static_cast<std::int64_t>(denoise::kDelaySamples) * 1'000'000'000 / 48000;

  const float e = toDb(rmsOf(raw_)) + cfg.InputGainDb;
  // The first frame sets the floor. After that it falls by a fifth of the gap per frame but rises
  // by at most 0.03 dB, 3 dB per second, so speech hardly lifts it. From -60 dB, a frame at -70
  // gives -62 and one at -20 gives -59.97.
  if (!floor_.ok) {
    floor_.db = e;
    floor_.ok = true;
  } else {
    const float d = e - floor_.db;
    if (e < floor_.db) {
      floor_.db += 0.2f * d;
    } else {
      floor_.db += std::min(d, 0.03f);
    }
  }
  const float gateLevel = std::max(floor_.db + 6, -60.0f);

  nsX_.mix(raw_, nsOut_, nsActive, proc_);
  gain_.apply(proc_, fromDb(cfg.InputGainDb));
  if (!useAGC(cfg)) {
    agc_.bypass(proc_);
  } else {
    const float s = nsActive ? probs_[kNsDelayFrames] : probs_[0];
    const float h = toDb(rmsOf(proc_));
    agc_.process(proc_, s >= 0.6f && h > gateLevel);
  }
  lim_.processMono(proc_);
  const float o = toDb(rmsOf(proc_));
  const float peak = toDb(peakOf(proc_));

  bool voice;
  if (autoVAD(cfg) && den_) {
    // Hysteresis: a probability of 0.5 keeps an open gate open but does not open a closed one. The
    // level must reach gateLevel in both cases.
    voice = (gateOpen_ ? prob >= 0.4f : prob >= 0.6f) && e >= gateLevel;
  } else {
    voice = o >= cfg.VADThresholdDb;
  }
  const gateResult g = decide(cfg, voice);
  gateOpen_ = g.gate;

  const Controls& ctl = e_.ctl;
  constexpr auto r = std::memory_order_relaxed;
  const bool loop = ctl.loopback.load(r);
  const bool allowed = loop || (!ctl.mute.load(r) && !ctl.deaf.load(r) && ctl.allowed.load(r));
  // With automatic detection on denoised audio no pre-roll is asked for: the probability is of the
  // newest frame while the samples lag behind it, so the onset is still to come.
  const int preRoll =
      cfg.TransmitMode == kTransmitVAD && !g.whisper && !(cfg.VADAuto && nsActive) ? 1 : 0;
  tx_.transmit(cfg, txFrame{.open = allowed && g.gate,
                            .whisper = g.whisper,
                            .list = g.whisper ? g.list : std::uint8_t{0},
                            .loop = loop,
                            .music = cfg.Music,
                            .preRoll = preRoll,
                            .pos = p,
                            .samples = proc_,
                            .captured = captured});

  // Rises at once, falls by at most 0.5 dB per frame, the peak by 0.2 dB. The published gate
  // ignores `allowed`, so it can read open while muted.
  inDb_ = o > inDb_ ? o : std::max(o, inDb_ - 0.5f);
  peakDb_ = peak > peakDb_ ? peak : std::max(peak, peakDb_ - 0.2f);
  e_.meter.Store(Levels{inDb_, peakDb_, prob, g.gate, tx_.active()});
  e_.cpuNanos.fetch_add(TimeSinceStart() - t0, std::memory_order_relaxed);
}

capture::gateResult capture::decide(const Config& cfg, bool voice) {
  const Controls& ctl = e_.ctl;
  constexpr auto r = std::memory_order_relaxed;
  const int hold = durSamples(cfg.PTTRelease);
  gateResult g;

  const std::uint64_t whPresses = ctl.whisperPresses.load(r);
  // The press counter catches a key pressed and released between two frames, which the flag alone
  // would miss.
  const bool whPressed = ctl.whisper.load(r) || whPresses != whSeen_;
  whSeen_ = whPresses;
  if (whPressed) {
    whHold_ = hold;
    whList_ = static_cast<std::uint8_t>(ctl.whisperList.load(r));
    g.whisper = true;
  } else {
    g.whisper = whHold_ > 0;
    whHold_ = std::max(whHold_ - kFrame, 0);
  }
  g.list = whList_;

  const std::uint64_t pttPresses = ctl.pttPresses.load(r);
  const bool pttPressed = ctl.ptt.load(r) || pttPresses != pttSeen_;
  // Updated in every mode, so a press made outside push-to-talk does not open the gate after a
  // later switch to it.
  pttSeen_ = pttPresses;

  bool opens = false;
  if (cfg.TransmitMode == kTransmitPTT) {
    if (pttPressed) {
      pttHold_ = hold;
      opens = true;
    } else {
      // Tested before subtracting, so a part frame counts as a whole one: 150 ms is 7200 samples
      // and holds 15 more frames, 15 ms is 720 and holds 2.
      opens = pttHold_ > 0;
      pttHold_ = std::max(pttHold_ - kFrame, 0);
    }
  } else if (cfg.TransmitMode == kTransmitContinuous) {
    opens = true;
  } else {
    if (voice) {
      hang_ = durSamples(cfg.VADHangover);
      opens = true;
    } else {
      opens = hang_ > 0;
      hang_ = std::max(hang_ - kFrame, 0);
    }
  }
  g.gate = opens || g.whisper;
  return g;
}

}  // namespace voxharbor::audio
