/*
 * Turns packet arrivals into a smoothed and a peak-holding jitter figure, and derives from the
 * held one how much audio to keep. observe updates both figures, begin fixes the start-up target
 * from them, and cushionOf applies the same floor and ceiling but leaves out the frame itself.
 * recordMargin and window feed and query the margin history on the callback's clock.
 */
#include "client/audio/jitter/delay_estimate.h"

#include <algorithm>

#include "client/audio/jitter/in_packet.h"

namespace voxharbor::audio::jitter {

namespace {

constexpr int kMinCushion = kJitterRate / 1000;  // cushions under 1 ms count as none
constexpr std::int64_t kWarmUp = kJitterRate / 2;  // margins count after 0.5 s of playout

}  // namespace

void DelayEstimate::observe(std::int64_t arrival, std::uint32_t ts, std::uint16_t seq,
                            std::uint8_t flags, bool playing) {
  if (flags & kPktEndMarker) return;
  if (havePrev_ && seqDiff(seq, prevSeq_) <= 0) return;
  if (!(flags & kPktTalkStart) && havePrev_ && playing) {
    // Positive when the packet took longer than its predecessor; the signed cast keeps the
    // timestamp step right across the 32-bit wrap.
    double d = static_cast<double>(arrival - prevArr_) / 1e9 -
               static_cast<double>(static_cast<std::int32_t>(ts - prevTs_)) / kJitterRate;
    // Earliness counts as zero. From rest, 5 ms late gives x = 10 ms and raises jit_ by 0.625 ms.
    double x = std::min(2 * std::max(d, 0.0), 3.0 * frame_ / kJitterRate);
    jit_ += (x - jit_) / 16;
    jitHold_ = std::max(jit_, jitHold_ - jitHold_ * frame_ / 96000.0);
  }
  // Talk starts and packets heard while waiting still become the reference for the next
  // measurement.
  prevArr_ = arrival;
  prevTs_ = ts;
  prevSeq_ = seq;
  havePrev_ = true;
}

void DelayEstimate::begin(const callbackCtx& p, int samples) {
  frame_ = samples;
  target_ = targetFor(p, samples);
}

int DelayEstimate::targetFor(const callbackCtx& p, int f) const {
  const jitterRow& r = p.row();
  int minimum = std::max(f, r.minFloor);
  int t = f + static_cast<int>(r.factor * jitHold_ * kJitterRate);
  t = std::max(t, minimum);
  // The ceiling never undercuts the floor, so a frame longer than maxTarget still fits.
  return std::min(t, std::max(r.maxTarget, minimum));
}

int DelayEstimate::targetPackets() const {
  // Rounds up: 2400 frames in packets of 960 need 3.
  return std::max((target_ + frame_ - 1) / std::max(frame_, 1), 1);
}

int DelayEstimate::cushionOf(const jitterRow& r, int frame, double jitHold, bool lossWithFEC) {
  int minimum = std::max(frame, r.minFloor);
  int t = std::max(frame + static_cast<int>(r.factor * jitHold * kJitterRate), minimum);
  int c = std::min(t, std::max(r.maxTarget, minimum)) - frame;
  if (c < kMinCushion) c = 0;
  // Comes after the 1 ms cut, which would otherwise not see the frame kept for FEC.
  if (lossWithFEC) c = std::max(c, frame);
  return c;
}

void DelayEstimate::recordMargin(const callbackCtx& p, int k, int held, std::int64_t arrival) {
  // A late packet counts as minus one frame however late it is, and held is ignored.
  std::int64_t m = k < 0 ? -frame_ : static_cast<std::int64_t>(k) * frame_ + held;
  std::int64_t a = m + p.waitedSince(arrival) * kJitterRate / kNsPerSec;
  hist_.add(p.clock, m, a);
}

MarginHistory::minima DelayEstimate::window(const callbackCtx& p, int k) {
  if (p.clock - hist_.since() >= kWarmUp) return hist_.min(p.clock, k);
  return {};
}

}  // namespace voxharbor::audio::jitter
