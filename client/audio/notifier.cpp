#include "client/audio/notifier.h"

namespace voxharbor::audio {

notifier::notifier(talkQueue& talk, registry& rx, sink onSpeaker)
    : talk_(talk), rx_(rx), onSpeaker_(std::move(onSpeaker)) {}

void notifier::run() {
  while (!(talk_.waitBits() & talkQueue::kWakeStop)) step();
}

void notifier::step() {
  while (auto ev = talk_.pop()) {
    // The registry frees a speaker only after this event is marked
    // handled, so ev->spk is still valid here.
    const bool removed = ev->spk->removed.load(std::memory_order_acquire);
    const bool known = talking_.count(ev->instance) > 0;
    if (removed && (ev->state.Talking || !known)) {
      talk_.markHandled();
      continue;
    }
    if (ev->state.Talking) {
      talking_.insert(ev->instance);
    } else {
      talking_.erase(ev->instance);
    }
    talk_.markHandled();
    if (onSpeaker_) onSpeaker_(ev->state);
  }
  rx_.takeRemoved(removed_);
  for (const removedSpeaker& r : removed_) {
    if (talking_.erase(r.instance) > 0 && onSpeaker_) onSpeaker_(SpeakerState{r.id, false, false});
  }
}

}  // namespace voxharbor::audio
