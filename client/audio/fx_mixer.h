// The sound mixer of the player: overlays up to four notification sounds
// and adds them to both channels of the interleaved stereo output.
//
//   fxMixer fx;
//   fx.start(soundBank()[soundIndex("message")]);
//   fx.mix(out, frames, effectsVolume * outputVolume);
//
// An fxMixer belongs to the playback task; start and mix allocate nothing.
#pragma once

#include <array>
#include <span>

#include "client/audio/gain_ramp.h"

namespace voxharbor::audio {

// fxVoice: one playing sound; buf is empty while the voice is free, pos
// counts the samples already played.
struct fxVoice {
  std::span<const float> buf;
  size_t pos = 0;
};

// fxMixer: the voices, a mono work buffer of one 20 ms block and the
// gain ramp of the effects volume.
class fxMixer {
 public:
  // kMaxFrames is the largest block mix handles in one step.
  static constexpr size_t kMaxFrames = 960;
  static constexpr size_t kVoices = 4;

  // start plays buf (a bank buffer, which must outlive its playing) on the
  // first free voice; when all four play, it replaces the voice that has
  // played the most samples (the lower index on a tie). An empty buffer is
  // ignored.
  void start(std::span<const float> buf);

  // active reports whether any voice is playing.
  bool active() const;

  // mix adds n frames of the playing sounds at gain to the interleaved
  // stereo buffer out. Without a playing voice it only sets the gain, so
  // the next sound starts at the new gain without a ramp. n is cut to
  // out's frames; a block of more than kMaxFrames is mixed in steps, the
  // gain change spreading over the first.
  void mix(std::span<float> out, size_t n, float gain);

  // voices gives read access for diagnostics and tests.
  const std::array<fxVoice, kVoices>& voices() const { return voices_; }

 private:
  void mixStep(std::span<float> out, size_t n, float gain);

  std::array<fxVoice, kVoices> voices_{};
  std::array<float, kMaxFrames> scratch_{};
  gainRamp ramp_;
};

}  // namespace voxharbor::audio
