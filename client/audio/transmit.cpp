/*
 * Turns processed capture frames into encoded packets, one frame per call. transmit compares the
 * frame's gate flag and route with active_ and rt_ to start, continue or end a spurt; addFrame
 * collects the samples, and flush encodes them and hands the packet to the loopback sink or
 * OnFrame. flush reads the destination from rt_, so a spurt must be ended before rt_ changes.
 * applyEncoder has to come first, because without an encoder flush drops what was collected.
 */
#include "client/audio/transmit.h"

#include <algorithm>

#include "base/log.h"
#include "client/audio/fade.h"

namespace voxharbor::audio {

transmitter::transmitter(engineShared& e, loopSink loop) : e_(e), loop_(std::move(loop)) {}

// Creation and encoding failures share one flag that is not cleared again, so whichever comes
// first is the one logged.
void transmitter::logOnce(std::string_view msg, const base::Error& err) {
  if (errLogged_) return;
  errLogged_ = true;
  base::DefaultLogger().Error(msg, {{"err", err}});
}

void transmitter::applyEncoder(const Config& cfg) {
  if (!enc_ || cfg.Music != encMusic_) {
    // Samples already collected belong to the old mode, so they go out as a shorter packet before
    // the encoder is replaced.
    if (pktN_ > 0) flush(false);  // still with the old encoder
    auto enc = opus::NewEncoder(48000, 1,
                                cfg.Music ? opus::Application::AppAudio : opus::Application::AppVoIP);
    if (!enc.ok()) {
      logOnce("audio: cannot create opus encoder", enc.error());
      return;  // the previous encoder stays; the next frame tries again
    }
    opus::Encoder& n = *enc;
    base::IgnoreError(n.SetComplexity(complexity_));
    if (cfg.Music) {
      // libopus 1.3 refuses the mode-keeping value: FEC then stays off, and
      // plain FEC is not a substitute (it would switch music to SILK).
      base::IgnoreError(n.SetInbandFECKeepMode());
    } else {
      base::IgnoreError(n.SetInbandFEC(true));
    }
    base::IgnoreError(n.SetDTX(false));
    base::IgnoreError(n.SetVBR(true));
    base::IgnoreError(n.SetSignal(cfg.Music ? opus::Signal::SignalMusic : opus::Signal::SignalVoice));
    base::IgnoreError(n.SetMaxBandwidth(opus::Bandwidth::Fullband));
    if (enc_) base::IgnoreError(enc_->Close());
    enc_.emplace(std::move(n));
    encMusic_ = cfg.Music;
    // Values that differ from real settings make the checks below pass bit rate and loss to the
    // new encoder.
    encBitrate_ = 0;
    encLoss_ = -1;
  }
  // A setting is remembered only when the encoder accepts it, so a refused one is tried again at
  // the next frame.
  if (cfg.Bitrate != encBitrate_ && !enc_->SetBitrate(cfg.Bitrate)) encBitrate_ = cfg.Bitrate;
  const std::int32_t loss = e_.ctl.lossPerc.load(std::memory_order_relaxed);
  if (loss != encLoss_ && !enc_->SetPacketLossPerc(loss)) encLoss_ = loss;
}

void transmitter::transmit(const Config& cfg, const txFrame& f) {
  const route r{f.whisper, f.list, f.loop, f.music};
  // On a route change the same frame is used twice: faded out here as the old spurt's end, while
  // rt_ still holds the old route, then faded in below as the new spurt's start.
  if (f.open && active_ && r != rt_) {
    std::copy_n(f.samples.begin(), kFrame, scratch_.begin());
    fadeOut(scratch_);
    addFrame(cfg, scratch_, f.captured, f.pos, false, true);
    active_ = false;
  }
  if (f.open && !active_) {
    active_ = true;
    rt_ = r;
    if (enc_) base::IgnoreError(enc_->ResetState());
    // Pre-roll is limited to the frames held, and the newest n are sent. After a route change none
    // are held, so the current frame itself gets the fade-in and the start flag.
    const int n = std::clamp(f.preRoll, 0, preN_);
    bool first = true;
    for (int i = preN_ - n; i < preN_; ++i) {
      preFrame& p = pre_[static_cast<std::size_t>(i)];
      if (first) fadeIn(p.pcm, kFadeIn);
      addFrame(cfg, p.pcm, p.captured, p.pos, first, false);
      first = false;
    }
    if (first) {
      std::copy_n(f.samples.begin(), kFrame, scratch_.begin());
      fadeIn(scratch_, kFadeIn);
      addFrame(cfg, scratch_, f.captured, f.pos, true, false);
    } else {
      addFrame(cfg, f.samples, f.captured, f.pos, false, false);
    }
    preN_ = 0;
  } else if (f.open) {
    addFrame(cfg, f.samples, f.captured, f.pos, false, false);
  } else if (active_) {
    // The first closed frame is still sent, faded, so that the spurt has a packet to carry its end
    // flag.
    std::copy_n(f.samples.begin(), kFrame, scratch_.begin());
    fadeOut(scratch_);
    addFrame(cfg, scratch_, f.captured, f.pos, false, true);
    active_ = false;
    bitrate_ = 0;
    e_.st.encBitrate.store(0, std::memory_order_relaxed);
  } else {
    // Keeps the last two closed frames, oldest first, by moving the newer one down before storing.
    if (preN_ == 2) {
      pre_[0] = pre_[1];
      preN_ = 1;
    }
    preFrame& p = pre_[static_cast<std::size_t>(preN_++)];
    std::copy_n(f.samples.begin(), kFrame, p.pcm.begin());
    p.captured = f.captured;
    p.pos = f.pos;
  }
  notifySelf();
}

// Without an active spurt no packet is made, but held pre-roll, bit rate and meter flags are still
// cleared.
void transmitter::endSpurt(const Config& cfg, std::uint64_t readPos) {
  preN_ = 0;
  if (active_) {
    scratch_.fill(0);
    addFrame(cfg, scratch_, e_.nowNs(), readPos, false, true);
  }
  active_ = false;
  bitrate_ = 0;
  e_.st.encBitrate.store(0, std::memory_order_relaxed);
  notifySelf();
  Levels l = e_.meter.Load();
  l.GateOpen = false;
  l.Transmitting = false;
  e_.meter.Store(l);
}

void transmitter::close() {
  if (enc_) base::IgnoreError(enc_->Close());
  enc_.reset();
}

void transmitter::addFrame(const Config& cfg, std::span<const float> s, std::int64_t captured,
                           std::uint64_t pos, bool start, bool end) {
  const int size = frameSamples(cfg);
  const int n = static_cast<int>(std::min<std::size_t>(s.size(), kFrame));
  // Happens when FrameMs drops in mid-packet: with 480 samples held and a size now of 480, the
  // held ones leave first as their own packet.
  if (pktN_ > 0 && pktN_ + n > size) flush(false);
  if (pktN_ == 0) {
    pktStart_ = start;
    pktCaptured_ = captured;
    pktPos_ = pos;
  }
  const int take = std::min(n, kMaxPacket - pktN_);
  std::copy_n(s.begin(), take, pkt_.begin() + pktN_);
  pktN_ += take;
  if (end || pktN_ >= size) flush(end);
}

// The packet state is cleared before anything can fail, so samples that cannot be encoded are
// dropped and not sent later.
void transmitter::flush(bool end) {
  const int n = pktN_;
  const bool start = pktStart_;
  pktN_ = 0;
  pktStart_ = false;
  if (!enc_ || n == 0) return;

  const std::int64_t t0 = TimeSinceStart();
  auto r = enc_->EncodeFloat(std::span<const float>(pkt_.data(), static_cast<std::size_t>(n)), encBuf_);
  double secs = static_cast<double>(TimeSinceStart() - t0) / 1e9;
  if (costHook) secs = costHook(secs);
  trackEncodeCost(secs, n);
  if (!r.ok()) {
    logOnce("audio: opus encode failed", r.error());
    return;
  }
  // The one allocation per packet: the payload handed over to its receiver.
  std::vector<std::uint8_t> payload(encBuf_.begin(), encBuf_.begin() + *r);

  // Bytes times 8 bits times 48000 samples per second: 120 bytes for 960 samples give 48000 bit/s.
  // A bitrate_ of 0 means no average yet, so the first packet sets it directly.
  const double rate = static_cast<double>(*r) * 384000.0 / n;
  bitrate_ = bitrate_ == 0 ? rate : bitrate_ + 0.1 * (rate - bitrate_);
  e_.st.encBitrate.store(static_cast<std::int64_t>(bitrate_), std::memory_order_relaxed);

  if (rt_.loop) {
    if (loop_) {
      loop_(Packet{.Speaker = 0,
                   .Seq = loopSeq_,
                   .Timestamp = static_cast<std::uint32_t>(pktPos_),
                   .Payload = std::move(payload),
                   .TalkStart = start,
                   .TalkEnd = end,
                   .Whisper = rt_.whisper,
                   .Arrival = e_.clock->Now()});
    }
    ++loopSeq_;
    return;
  }
  if (e_.cb.OnFrame) {
    e_.cb.OnFrame(Frame{.Payload = std::move(payload),
                        .Samples = n,
                        .TalkStart = start,
                        .TalkEnd = end,
                        .Whisper = rt_.whisper,
                        .WhisperList = rt_.list,
                        .Captured = e_.fromNs(pktCaptured_)});
  }
}

void transmitter::trackEncodeCost(double seconds, int n) {
  // Cost is the share of real time spent encoding: 5 ms for 480 samples is 0.5. Each packet moves
  // the average by 5 %, so one slow packet hardly counts.
  encCost_ += 0.05 * (seconds * 48000.0 / n - encCost_);
  int target = complexity_;
  // The gap between 0.2 and 0.04 keeps the complexity from switching back and forth.
  if (encCost_ > 0.2 && complexity_ > 5) {
    target = 5;
  } else if (encCost_ < 0.04 && complexity_ < 10) {
    target = 10;
  }
  if (target != complexity_ && enc_ && !enc_->SetComplexity(target)) complexity_ = target;
}

// Called once at the end of transmit, so a change from plain to whisper reports (true, true)
// without a false in between. rt_ outlives its spurt, hence the test of active_ first.
void transmitter::notifySelf() {
  const bool tx = active_ && !rt_.loop;
  const bool wh = tx && rt_.whisper;
  if (tx == notTx_ && wh == notWhisper_) return;
  notTx_ = tx;
  notWhisper_ = wh;
  if (e_.cb.OnSelfTalking) e_.cb.OnSelfTalking(tx, wh);
}

}  // namespace voxharbor::audio
