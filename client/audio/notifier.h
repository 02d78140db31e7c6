// The engine's notifier task: turns the player's talking events into
// OnSpeaker calls, in event order, and guarantees that every talking-on it
// reports is followed by exactly one talking-off, also when the speaker is
// removed while talking.
//
//   notifier n(talk, rx, callbacks.OnSpeaker);
//   task:        n.run();        // until talk.stop()
//   tests:       n.step();       // one round without a thread
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "client/audio/playback.h"
#include "client/audio/talk_queue.h"

namespace voxharbor::audio {

class notifier {
 public:
  using sink = std::function<void(SpeakerState)>;

  notifier(talkQueue& talk, registry& rx, sink onSpeaker);

  // run waits for wake-ups and handles them until the queue is stopped.
  void run();
  // step handles everything queued now: the events, then the removed
  // speakers.
  void step();

  // talkingCount: speakers currently reported as talking (for tests).
  std::size_t talkingCount() const { return talking_.size(); }

 private:
  talkQueue& talk_;
  registry& rx_;
  sink onSpeaker_;
  std::unordered_set<std::uint64_t> talking_;  // by speaker instance
  std::vector<removedSpeaker> removed_;
};

}  // namespace voxharbor::audio
