// PlayoutDecision: when the jitter buffer starts playing and how it follows
// clock drift. It waits for the start-up target, drops a decoded frame when
// a standing surplus sits above the cushion and inserts a concealment frame
// when the audio arrives too close to its playout, each after a wait (short
// for quiet frames, for a fast trim and for concealment owed), and never
// against the direction of the last adjustment too soon.
//
//   PlayoutDecision d;
//   d.waitFrom(ctx.clock, arrival);                     // first packet of a wait
//   if (d.mayStart(ctx, have, target, ends)) d.restart();
//   d.noteLevel(db);                                    // each decoded frame
//   if (d.shouldDrop(ctx, n, delay, level)) { d.dropped(n); d.adjusted(ctx, -1); }
//
// Only the playback path uses it; it neither locks nor allocates.
#pragma once

#include <cstdint>

#include "client/audio/jitter/callback_ctx.h"
#include "client/audio/jitter/delay_estimate.h"

namespace voxharbor::audio::jitter {

// bufferLevel: what the decisions read of the buffer at the moment.
struct bufferLevel {
  int cushion = 0;   // the delay estimate's cushion, frames
  int buffered = 0;  // stored packets times the frame plus decoded frames unread
  int queued = 0;    // stored packets
  bool ending = false;  // the spurt's end is reached
};

class PlayoutDecision {
 public:
  static constexpr int kMaxOwed = 2880;  // concealment stalls playout after 60 ms

  // waitFrom starts the wait for the start-up target at clock, the first
  // packet having arrived at arrival (ns).
  void waitFrom(std::int64_t clock, std::int64_t arrival) {
    waitSince_ = clock;
    firstArr_ = arrival;
  }
  // mayStart: have frames stored (plus the time the first packet waited)
  // reach the target, a spurt's end is stored, or the target's time passed.
  bool mayStart(const callbackCtx& p, std::int64_t have, int target, int ends) const;
  // restart clears the waits and the adjustment state as playout starts.
  void restart();

  // shouldDrop: drop the decoded frame of n? May end a fast trim, which
  // starts the delay's margin history anew.
  bool shouldDrop(const callbackCtx& p, int n, DelayEstimate& delay, const bufferLevel& b);
  // shouldGrow: insert a concealment frame before the next packet?
  bool shouldGrow(const callbackCtx& p, DelayEstimate& delay, const bufferLevel& b);
  // adjusted notes a drop (dir -1) or an insert (+1) at the callback's clock.
  void adjusted(const callbackCtx& p, int dir) {
    adjAt_ = p.clock;
    adjDir_ = dir;
  }

  // owe adds n frames of concealment that stretched the stream while it
  // ran dry and that the held-back packets then put on top of the target;
  // they are paid back by drops as soon as arrivals are regular again.
  void owe(int n);
  // dropped pays n frames back.
  void dropped(int n);
  // ranDry notes the held jitter (s) as playout runs dry. The late
  // arrivals that the concealment then bridges raise it, and with it the
  // cushion; the drift control reckons with no more than this until the
  // held jitter has decayed back to it, so that a single spike, once
  // arrivals are regular again, leaves neither its concealment nor a
  // grown cushion behind. Running dry again while capped keeps the lower
  // value; jitter that grows without the buffer running dry raises the
  // cushion as before.
  void ranDry(double jitHold) {
    if (!capped_ || jitHold < cap_) cap_ = jitHold;
    capped_ = true;
  }
  // keptHold: the held jitter the drift control reckons with (see ranDry).
  double keptHold(double jitHold);
  // forgive: nothing is owed any more (short of the cushion, or emptied).
  void forgive() { owed_ = 0; }
  // noteLevel takes the level (dB) of the last decoded frame: loud frames
  // wait longer before a drop or an insert.
  void noteLevel(float db) { lastDb_ = db; }

  bool fastTrim() const { return fastTrim_; }
  std::int64_t waitingSince() const { return waitSince_; }  // clock the start-up wait began
  int owed() const { return owed_; }

 private:
  std::int64_t waitSince_ = 0;
  std::int64_t firstArr_ = 0;
  int trimWait_ = 0, growWait_ = 0;
  std::int64_t adjAt_ = 0;
  int adjDir_ = 0;
  bool fastTrim_ = false;
  int owed_ = 0;
  double cap_ = 0;  // s
  bool capped_ = false;
  float lastDb_ = -100;
};

}  // namespace voxharbor::audio::jitter
