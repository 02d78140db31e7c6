// What the jitter buffer's parts read of one playback callback: its
// clocks, the configured jitter mode with its settings row, and the queue
// the talking events of the callback go to.
//
//   callbackCtx ctx{.clock = c, .wall = w, .prevWall = pw, .mode = "auto", .events = &q};
//   const jitterRow& r = ctx.row();        // looked up once per callback
//   std::int64_t ns = ctx.waitedSince(t);  // at most one callback interval
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "client/audio/records.h"

namespace voxharbor::audio {
class Speaker;
}  // namespace voxharbor::audio

namespace voxharbor::audio::jitter {

// spkEvent: one talking change, delivered after the callback.
struct spkEvent {
  Speaker* spk = nullptr;
  SpeakerState state;
};

// eventQueue: the player's fixed queue of talking events of one callback.
struct eventQueue {
  static constexpr int kCap = 256;
  std::array<spkEvent, kCap> items{};
  int n = 0;
  bool pending = false;  // evPending: an event was queued since the last delivery
};

// jitterRow: the jitter buffer's settings of one JitterMode.
struct jitterRow {
  int maxTarget;
  double factor;
  int minFloor;  // the minimum target is max(frame, minFloor)
  int buckets;   // window buckets B; the adjustment hold is B × 6000
};
// jitterRowFor: the row of "low", "stable" or (any other) "auto".
const jitterRow& jitterRowFor(std::string_view mode);

// callbackCtx: what a speaker reads of the current playback callback.
struct callbackCtx {
  std::int64_t clock = 0;     // output frames rendered since the player started
  std::int64_t wall = 0;      // ns since epoch at the start of this callback
  std::int64_t prevWall = 0;  // the previous callback's wall
  std::string_view mode;      // the configuration's JitterMode
  eventQueue* events = nullptr;

  // waitedSince: ns since t, at most one callback interval.
  std::int64_t waitedSince(std::int64_t t) const;
  // row: the mode's jitter row, looked up once per callback and shared by
  // every decision of every speaker in it.
  const jitterRow& row() const {
    if (row_ == nullptr) row_ = &jitterRowFor(mode);
    return *row_;
  }
  mutable const jitterRow* row_ = nullptr;
};

}  // namespace voxharbor::audio::jitter
