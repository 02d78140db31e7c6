// The receive side around the per-speaker jitter buffers: the registry
// that validates incoming voice packets, makes, limits, retires and frees
// speakers and keeps their volume and mute settings, and the player that
// the playback callback runs: it hands queued packets to the speakers,
// mixes them and the notification sounds with the output volume and a
// limiter, measures the callback timing and passes talking events on to
// the notifier.
//
//   registry rx(shared, talk);
//   player play(shared, rx, talk);
//   link reader:     rx.pushPacket(std::move(packet));   // takes rx.mu
//   device callback: play.pull(out);                    // no lock, no allocation
//   device manager:  rx.reapSpeakers();                 // at every poll
//   engine Close:    rx.closeSpeakers();
//
// Lifetimes. The playback path holds plain pointers (the published list,
// its speakers, their payloads) and never frees anything:
// - A payload stays with its packet: queued in the speaker's inbound
//   queue, then, once the jitter buffer stored it, in the speaker's slot
//   buffer of that sequence slot, until a later packet takes the slot.
//   Buffers the playback path is done with go back through a return queue
//   and are freed under rx.mu by the next push or reap.
// - A replaced list and a retired speaker are freed only when no pull can
//   still hold them (the pull counter rule of config_cell.h), and a
//   speaker only once the notifier has handled every talking event queued
//   before that point.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/audio/fx_mixer.h"
#include "client/audio/internal/ring/ring.h"
#include "client/audio/limiter.h"
#include "client/audio/shared.h"
#include "client/audio/sounds.h"
#include "client/audio/speaker.h"
#include "client/audio/talk_queue.h"

namespace voxharbor::audio {

// Registry limits; each guards against what a server can send.
inline constexpr int kMaxSpeakers = 64;
inline constexpr std::size_t kMaxSettings = 4096;
inline constexpr std::size_t kMaxRemoved = 256;
inline constexpr int kMaxPayload = 4000;
inline constexpr std::int64_t kEvictSilence = 2'000'000'000;  // ns, strictly more

// rxItem: one queued packet and the buffer that holds its payload
// (pkt.payload points into buf; moving the vector keeps its storage).
struct rxItem {
  std::vector<std::uint8_t> buf;
  jitter::inPacket pkt;
};

// rxSpeaker: one registry entry.
struct rxSpeaker {
  rxSpeaker(std::unique_ptr<Speaker> s, std::uint64_t inst);
  rxSpeaker(const rxSpeaker&) = delete;
  rxSpeaker& operator=(const rxSpeaker&) = delete;

  std::unique_ptr<Speaker> spk;
  const std::uint64_t instance;  // unique per registry, never reused
  ring::Queue<rxItem> in{Speaker::kQueue};  // producer: rx.mu holders; consumer: the pull
  // Buffers back from the playback path. At most one per popped item, and
  // every push empties it first, so it never holds more than the inbound
  // queue's capacity.
  ring::Queue<std::vector<std::uint8_t>> ret{2 * Speaker::kQueue};
  std::array<std::vector<std::uint8_t>, jitter::PacketRing::kSlots> held;  // playback path only
  std::atomic<bool> removed{false};

  // Under rx.mu.
  std::uint64_t retireSeq = 0;
  bool seqPassed = false;       // no pull can hold it any more
  std::uint64_t freeAfter = 0;  // talk events posted when seqPassed became true
};

// spkList: the published list that the playback path reads.
struct spkList {
  std::array<rxSpeaker*, kMaxSpeakers> items{};
  int n = 0;
};

// removedSpeaker: a removed speaker as the notifier learns of it.
struct removedSpeaker {
  std::uint64_t instance = 0;
  std::uint32_t id = 0;
};

class registry {
 public:
  registry(engineShared& e, talkQueue& talk);
  ~registry();
  registry(const registry&) = delete;
  registry& operator=(const registry&) = delete;

  // pushPacket validates one packet and queues it for its speaker; id 0 is
  // the loopback (EngineAPI refuses it from outside). Counts invalid and
  // rxDropped; never fails.
  void pushPacket(Packet p);
  // setGain / setMuted change the remembered settings of an id and its
  // live speaker. gain must already be clamped to [0, 2].
  void setGain(std::uint32_t id, float gain);
  void setMuted(std::uint32_t id, bool muted);
  void endSpeaker(std::uint32_t id);
  void removeSpeaker(std::uint32_t id);
  void resetSpeakers();
  void reapSpeakers();
  void closeSpeakers();
  // takeRemoved moves the removed list into out (cleared first).
  void takeRemoved(std::vector<removedSpeaker>& out);
  // debugSpeakers appends a snapshot of every published speaker.
  void debugSpeakers(std::vector<SpeakerDebug>& dst, std::int64_t clock, std::string_view mode);

  // published: the current list (playback path: one atomic load per pull).
  const spkList* published() const { return list_.load(std::memory_order_seq_cst); }

  // For tests.
  std::size_t liveCount();
  std::size_t retiredCount();
  std::size_t settingsCount();
  // settingsOf: the remembered {gain, muted} of an id, or the defaults.
  std::pair<float, bool> settingsOf(std::uint32_t id);

 private:
  struct settings {
    float gain = 1;
    bool muted = false;
  };
  rxSpeaker* addSpeakerLocked(std::uint32_t id, std::int64_t now);
  void publishLocked();
  void retireLocked(std::unique_ptr<rxSpeaker> s, std::uint64_t seq);
  void reapLocked();
  void freeLocked(rxSpeaker& s);
  static void drainReturns(rxSpeaker& s);

  engineShared& e_;
  talkQueue& talk_;
  std::mutex mu_;
  std::unordered_map<std::uint32_t, std::unique_ptr<rxSpeaker>> byID_;
  std::atomic<spkList*> list_;
  struct oldList {
    spkList* list;
    std::uint64_t seq;
  };
  std::vector<oldList> oldLists_;
  std::unordered_map<std::uint32_t, settings> settings_;
  std::vector<std::unique_ptr<rxSpeaker>> retired_;
  std::vector<removedSpeaker> removed_;
  bool closed_ = false;
  std::uint64_t nextInstance_ = 1;
};

class player {
 public:
  static constexpr int kChunk = 960;  // frames per mix step
  static constexpr int kSoundQueue = 16;

  player(engineShared& e, registry& rx, talkQueue& talk);
  player(const player&) = delete;
  player& operator=(const player&) = delete;

  // setBank gives the synthesized sounds (at engine start).
  void setBank(const SoundBank* bank) { bank_.store(bank, std::memory_order_release); }
  // playSound queues a sound by name; unknown names and a full queue drop it.
  void playSound(std::string_view name);
  // pull fills one playback callback's interleaved stereo buffer.
  void pull(std::span<float> out);

  double jbAvgMs() const { return jbAvg_.load(std::memory_order_relaxed); }
  double cbJitMs() const { return cbJit_.load(std::memory_order_relaxed); }
  // clock: output frames mixed so far; ran: a pull has run.
  std::int64_t clock() const { return clockPub_.load(std::memory_order_relaxed); }
  bool ran() const { return ran_.load(std::memory_order_relaxed); }
  // fx: the sound voices (playback path; for tests).
  const fxMixer& fx() const { return fx_; }

 private:
  void noteWakeup(int frames);
  void deliverEvents(const spkList& list);

  engineShared& e_;
  registry& rx_;
  talkQueue& talk_;
  std::atomic<bool> busy_{false};
  std::atomic<double> jbAvg_{0}, cbJit_{0};
  std::atomic<std::int64_t> clockPub_{0};
  std::atomic<bool> ran_{false};
  std::atomic<const SoundBank*> bank_{nullptr};

  // Playback path only.
  double cbDev_ = 0;
  std::int64_t wakeAt_ = 0;
  bool haveWake_ = false;
  int wakeFrames_ = 0;
  std::int64_t clock_ = 0;
  std::int64_t wall_ = 0, prevWall_ = 0;
  std::array<float, 2 * kChunk> mix_{};
  fxMixer fx_;
  limiter lim_;
  jitter::eventQueue events_;

  std::mutex fxMu_;  // serialises producers of fxq_
  ring::Queue<std::uint8_t> fxq_{kSoundQueue};
};

}  // namespace voxharbor::audio
