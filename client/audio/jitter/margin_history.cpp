/*
 * Keeps windowed minima in a ring of time buckets. add and min both call advance first, which
 * opens and empties the buckets that time has reached, so a quiet spell ages old margins out
 * without any timer.
 */
#include "client/audio/jitter/margin_history.h"

#include <algorithm>

namespace voxharbor::audio::jitter {

void MarginHistory::advance(std::int64_t now) {
  // 240000 frames are all 20 buckets; after such a gap nothing old counts, so one fresh bucket
  // replaces the loop.
  if (now - end_ >= 240000) {
    pos_ = 0;
    n_ = 1;
    end_ = now + kBucket;
    q_[0] = c_[0] = kEmpty;
    return;
  }
  while (end_ <= now) {
    pos_ = (pos_ + 1) % kBuckets;
    q_[pos_] = c_[pos_] = kEmpty;
    n_ = std::min(n_ + 1, kBuckets);
    end_ += kBucket;
  }
}

void MarginHistory::add(std::int64_t now, std::int64_t m, std::int64_t a) {
  advance(now);
  q_[pos_] = std::min(q_[pos_], m);
  c_[pos_] = std::min(c_[pos_], a);
}

MarginHistory::minima MarginHistory::min(std::int64_t now, int k) {
  advance(now);
  minima r;
  int cnt = std::min(n_, k);
  for (int i = 0; i < cnt; ++i) {
    int b = (pos_ - i + kBuckets) % kBuckets;
    r.m1 = std::min(r.m1, q_[b]);
    r.m2 = std::min(r.m2, c_[b]);
  }
  r.valid = r.m1 != kEmpty;
  return r;
}

void MarginHistory::reset(std::int64_t now) {
  n_ = 1;
  pos_ = 0;
  start_ = now;
  end_ = now + kBucket;
  q_[0] = c_[0] = kEmpty;
}

void MarginHistory::shift(std::int64_t d) {
  for (int i = 0; i < n_; ++i) {
    int b = (pos_ - i + kBuckets) % kBuckets;
    // kEmpty is the largest int64, so adding a positive d would overflow.
    if (q_[b] == kEmpty) continue;
    q_[b] += d;
    if (c_[b] != kEmpty) c_[b] += d;
  }
}

}  // namespace voxharbor::audio::jitter
