// DebugCopy: the single-word copies of a jitter buffer's state that other
// tasks read for diagnostics while playback runs. The playback path writes
// them when an insert or a render finishes; a reader gets an advisory
// snapshot (each word by itself, never a lock).
//
//   copy.publish(playing, ring, delay, conceal, spurt, buffered);  // playback path
//   SpeakerDebug d = copy.read(id, clock, "auto");                 // any task
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "client/audio/jitter/concealment.h"
#include "client/audio/jitter/delay_estimate.h"
#include "client/audio/jitter/packet_ring.h"
#include "client/audio/jitter/talk_spurt.h"
#include "client/audio/records.h"

namespace voxharbor::audio::jitter {

class DebugCopy {
 public:
  // publish copies the parts' state; buffered is the speaker's frames held.
  void publish(bool playing, const PacketRing& ring, const DelayEstimate& delay, const Concealment& conceal,
               const TalkSpurt& spurt, int buffered);
  // read: the snapshot of speaker id; the 20 s expiry of the lossy flag
  // applies at clock to its cushion under mode.
  SpeakerDebug read(std::uint32_t id, std::int64_t clock, std::string_view mode) const;

 private:
  std::atomic<bool> playing_{false}, talking_{false}, lossy_{false}, haveFEC_{false};
  std::atomic<int> target_{480}, frame_{480}, count_{0}, buffered_{0};
  std::atomic<double> depth_{0}, jit_{0}, jitHold_{0}, lossAvg_{0};
  std::atomic<std::int64_t> lossAt_{0}, fecAt_{0};
};

}  // namespace voxharbor::audio::jitter
