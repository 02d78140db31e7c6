#include "client/audio/jitter/playout_decision.h"

#include <algorithm>

#include "client/audio/jitter/in_packet.h"

namespace voxharbor::audio::jitter {

namespace {

constexpr float kLoudDb = -40;  // frames above wait before a drop or an insert

}  // namespace

bool PlayoutDecision::mayStart(const callbackCtx& p, std::int64_t have, int target, int ends) const {
  std::int64_t elapsed = p.waitedSince(firstArr_) * kJitterRate / kNsPerSec;
  return !(have + elapsed < target && ends == 0 && p.clock - waitSince_ < target);
}

void PlayoutDecision::restart() {
  trimWait_ = growWait_ = 0;
  adjDir_ = 0;
  fastTrim_ = false;
  owed_ = 0;
  capped_ = false;
}

void PlayoutDecision::owe(int n) {
  // At most what one run of concealment can play before playout stalls.
  owed_ = std::min(owed_ + n, kMaxOwed);
}

void PlayoutDecision::dropped(int n) { owed_ = std::max(owed_ - n, 0); }

double PlayoutDecision::keptHold(double jitHold) {
  if (!capped_) return jitHold;
  if (jitHold <= cap_) {
    capped_ = false;  // the spike's jitter has decayed
    return jitHold;
  }
  return cap_;
}

bool PlayoutDecision::shouldDrop(const callbackCtx& p, int n, DelayEstimate& delay, const bufferLevel& b) {
  const jitterRow& r = p.row();
  const int frame = delay.frame();
  const int cu = b.cushion;
  int surplus = b.buffered - cu - frame;
  if (surplus >= 3 * frame) {
    fastTrim_ = true;
  } else if (surplus < 0 && fastTrim_) {
    fastTrim_ = false;
    delay.margins().reset(p.clock);
  }
  // Paying back concealment needs only half a second of regular arrivals:
  // that surplus is known not to be jitter.
  const bool paying = owed_ >= n;
  int k = r.buckets;
  if (fastTrim_ || paying) k = 2;
  else if (surplus >= 2 * frame) k = std::min(k, 8);
  auto w = delay.window(p, k);
  if (!w.valid || b.ending || b.queued == 0 || w.m1 < n || w.m2 - n < cu) {
    trimWait_ = 0;
    return false;
  }
  if (!fastTrim_ && adjDir_ == +1 && p.clock - adjAt_ < r.buckets * 6000) {
    trimWait_ = 0;
    return false;
  }
  trimWait_ += n;
  // 1 s near the cushion, else 100 ms; a loud frame owed goes after 100 ms.
  int wait = fastTrim_ ? 2 * n : (w.m2 - n - cu < 4 * frame && !paying ? kJitterRate : kJitterRate / 10);
  if (lastDb_ > kLoudDb && trimWait_ < wait) return false;
  trimWait_ = 0;
  return true;
}

bool PlayoutDecision::shouldGrow(const callbackCtx& p, DelayEstimate& delay, const bufferLevel& b) {
  const jitterRow& r = p.row();
  const int frame = delay.frame();
  const int cu = b.cushion;
  auto w = delay.window(p, r.buckets);
  bool due = w.valid && !fastTrim_ && w.m2 < cu - 48 && b.buffered < cu + frame;
  if (!due) {
    growWait_ = 0;
    return false;
  }
  if (adjDir_ == -1 && p.clock - adjAt_ < r.buckets * 6000) {
    growWait_ = 0;
    return false;
  }
  growWait_ += frame;
  if (lastDb_ > kLoudDb && growWait_ < kJitterRate) return false;  // 1 s, unless quiet
  growWait_ = 0;
  return true;
}

}  // namespace voxharbor::audio::jitter
