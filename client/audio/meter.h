// The input meter in one 64-bit word, so that the UI's meter loop can read
// it at any rate without disturbing the audio path.
//
//   MeterWord meter;                       // silent levels until the first store
//   meter.Store(levels);                   // capture worker, once per frame
//   Levels now = meter.Load();             // any task
//
// Layout: bits 0-15 InputDb and 16-31 PeakDb, each clamped to [-100, 20]
// (NaN as -100), times 100, rounded half away from zero, signed 16 bits;
// bits 32-47 SpeechProb clamped to [0, 1] (NaN as 0), times 65535, rounded,
// unsigned; bit 48 GateOpen, bit 49 Transmitting. All arithmetic is float32,
// so the rounding matches what the capture worker computed (-0.005f reads
// back as -0.01).
#pragma once

#include <atomic>
#include <cstdint>

#include "client/audio/records.h"

namespace voxharbor::audio {

// PackLevels packs the levels into one word.
std::uint64_t PackLevels(const Levels& l);
// UnpackLevels reverses PackLevels (to 0.01 dB and 1/65535).
Levels UnpackLevels(std::uint64_t w);

// The capture worker stores the meter without a lock on every frame.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// MeterWord: the atomic meter. One store per capture frame, so a reader
// always sees one frame's consistent set of values.
class MeterWord {
 public:
  MeterWord() : w_(PackLevels(Levels{})) {}
  void Store(const Levels& l) { w_.store(PackLevels(l), std::memory_order_relaxed); }
  Levels Load() const { return UnpackLevels(w_.load(std::memory_order_relaxed)); }

 private:
  std::atomic<std::uint64_t> w_;
};

}  // namespace voxharbor::audio
