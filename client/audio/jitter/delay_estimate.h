// DelayEstimate: how much audio the jitter buffer should hold. It measures
// the arrival jitter of the stream (and holds its peaks), keeps the margin
// history that shows a standing surplus, sets the start-up target and the
// safety cushion the playout decision keeps, and follows the smoothed depth
// that diagnostics show.
//
//   DelayEstimate d;
//   d.observe(arrival, ts, seq, flags, playing);   // each packet as it arrives
//   d.begin(ctx, 960);                             // first packet of a wait
//   int cu = d.cushion(ctx.row(), lossWithFEC);
//
// Only the playback path uses it; it neither locks nor allocates.
#pragma once

#include <cstdint>

#include "client/audio/jitter/callback_ctx.h"
#include "client/audio/jitter/margin_history.h"

namespace voxharbor::audio::jitter {

class DelayEstimate {
 public:
  // observe measures the jitter from one arriving packet against the
  // previous in-order one while playing; end markers, old packets and talk
  // starts measure nothing.
  void observe(std::int64_t arrival, std::uint32_t ts, std::uint16_t seq, std::uint8_t flags,
               bool playing);
  // begin takes the frame size of a wait's first packet and sets the
  // start-up target from it.
  void begin(const callbackCtx& p, int samples);
  // targetFor: the start-up target for frames of f under the mode's row.
  int targetFor(const callbackCtx& p, int f) const;
  // targetPackets: packets of the current frame that cover the target.
  int targetPackets() const;
  // cushion: the safety margin in frames the playout keeps above one frame
  // (lossWithFEC: recent losses that the next packet's FEC can repair, for
  // which one frame is kept).
  int cushion(const jitterRow& r, bool lossWithFEC) const {
    return cushionOf(r, frame_, jitHold_, lossWithFEC);
  }
  static int cushionOf(const jitterRow& r, int frame, double jitHold, bool lossWithFEC);

  // recordMargin adds a packet's margin: k packets past the next one due
  // (negative: late) with held frames decoded ahead of them.
  void recordMargin(const callbackCtx& p, int k, int held, std::int64_t arrival);
  // window: the margin minima of the newest k buckets, once playout ran
  // for 0.5 s.
  MarginHistory::minima window(const callbackCtx& p, int k);
  MarginHistory& margins() { return hist_; }
  const MarginHistory& margins() const { return hist_; }

  // followDepth moves the smoothed depth towards have over n frames;
  // seedDepth gives it its first value.
  void followDepth(double have, int n) { depth_ += (have - depth_) * n / 24000.0; }
  void seedDepth(double have) {
    if (depth_ == 0) depth_ = have;
  }

  void setFrame(int n) { frame_ = n; }
  // setJitterHold presets the held jitter (s), as a long-jittery stream leaves it.
  void setJitterHold(double s) { jitHold_ = s; }

  int frame() const { return frame_; }    // the stream's current frame size
  int target() const { return target_; }  // the start-up target, frames
  double jitter() const { return jit_; }  // smoothed jitter, s
  double jitterHold() const { return jitHold_; }  // jitter with its peaks held, s
  double depth() const { return depth_; }  // smoothed depth, frames

 private:
  int frame_ = 480;
  int target_ = 480;
  double jit_ = 0;
  double jitHold_ = 0;
  std::int64_t prevArr_ = 0;
  std::uint32_t prevTs_ = 0;
  std::uint16_t prevSeq_ = 0;
  bool havePrev_ = false;
  MarginHistory hist_;
  double depth_ = 0;
};

}  // namespace voxharbor::audio::jitter
