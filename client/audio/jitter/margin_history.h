// MarginHistory: per 250 ms bucket, the smallest insertion and arrival
// margins (frames of audio a packet found ahead of it) of the last 5 s at
// most. The playout decision reads the minima of the newest buckets: a
// standing surplus is what stays above them.
//
//   MarginHistory h;
//   h.reset(clock);                  // playout starts
//   h.add(clock, margin, arrivalMargin);
//   auto w = h.min(clock, 8);        // the last 2 s
//   if (w.valid && w.m1 >= frame) ...
//
// Only the playback path uses it; it neither locks nor allocates.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace voxharbor::audio::jitter {

class MarginHistory {
 public:
  static constexpr std::int64_t kEmpty = std::numeric_limits<std::int64_t>::max();
  static constexpr int kBuckets = 20;
  static constexpr std::int64_t kBucket = 12000;  // frames: 250 ms

  MarginHistory() {
    q_.fill(kEmpty);
    c_.fill(kEmpty);
  }
  // add records one packet's insertion margin m and arrival margin a at now.
  void add(std::int64_t now, std::int64_t m, std::int64_t a);
  // minima: the smallest margins of a window; valid when it holds any.
  struct minima {
    std::int64_t m1 = kEmpty, m2 = kEmpty;
    bool valid = false;
  };
  // min: the minima of the newest k buckets at now.
  minima min(std::int64_t now, int k);
  // reset starts the history anew at now.
  void reset(std::int64_t now);
  // shift moves every recorded margin by d frames (a frame dropped or
  // inserted changes what each packet had ahead of it).
  void shift(std::int64_t d);
  // since: when the history was last reset.
  std::int64_t since() const { return start_; }

 private:
  void advance(std::int64_t now);

  std::array<std::int64_t, kBuckets> q_;  // insertion margins
  std::array<std::int64_t, kBuckets> c_;  // arrival margins
  int n_ = 1;
  int pos_ = 0;
  std::int64_t end_ = kBucket;
  std::int64_t start_ = 0;
};

}  // namespace voxharbor::audio::jitter
