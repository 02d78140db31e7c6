// The hand-over of talking events from the playback pull to the engine's
// notifier task: a 256-entry single-producer single-consumer queue, a
// futex wake word and the counters that tell the registry when the
// notifier is done with a speaker.
//
//   pull:      q.post({entry, entry->instance, state}); ... q.wake();
//   notifier:  while (auto ev = q.pop()) { ...; q.markHandled(); }
//
// Only one pull runs at a time (the player's busy flag), so the pulls of
// the device callback and the headless pump form one producer.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "client/audio/internal/ring/ring.h"
#include "client/audio/records.h"

namespace voxharbor::audio {

struct rxSpeaker;

// talkEvent: one talking change. spk stays valid until the notifier has
// marked this event handled; instance tells speakers apart whose objects
// share an address.
struct talkEvent {
  const rxSpeaker* spk = nullptr;
  std::uint64_t instance = 0;
  SpeakerState state;
};

class talkQueue {
 public:
  static constexpr std::size_t kCap = 256;
  static constexpr std::uint32_t kWakeEvents = 1, kWakeStop = 4;

  // post (producer): false when the queue is full.
  bool post(const talkEvent& ev) {
    if (!q_.Push(ev)) return false;
    posted_.fetch_add(1, std::memory_order_release);
    return true;
  }
  std::optional<talkEvent> pop() { return q_.Pop(); }
  // markHandled (consumer): the last popped event is done with.
  void markHandled() { handled_.fetch_add(1, std::memory_order_release); }

  void wake() {
    word_.fetch_or(kWakeEvents, std::memory_order_release);
    word_.notify_one();
  }
  void stop() {
    word_.fetch_or(kWakeStop, std::memory_order_release);
    word_.notify_one();
  }
  // waitBits (consumer) sleeps while no bit is raised and returns the
  // raised bits, clearing all but stop.
  std::uint32_t waitBits() {
    for (;;) {
      const std::uint32_t bits = word_.exchange(0, std::memory_order_acquire);
      if (bits != 0) {
        if (bits & kWakeStop) word_.fetch_or(kWakeStop);
        return bits;
      }
      word_.wait(0, std::memory_order_acquire);
    }
  }

  std::uint64_t posted() const { return posted_.load(std::memory_order_acquire); }
  std::uint64_t handled() const { return handled_.load(std::memory_order_acquire); }

 private:
  ring::Queue<talkEvent> q_{kCap};
  std::atomic<std::uint32_t> word_{0};
  std::atomic<std::uint64_t> posted_{0}, handled_{0};
};

}  // namespace voxharbor::audio
