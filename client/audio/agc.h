// Automatic gain control of the microphone: brings the speech level to
// -20 dBFS, cutting at most 12 dB and boosting at most 24 dB, rising by
// 8 dB and falling by 40 dB per second of audio.
//
//   agc gc;
//   if (useAGC) gc.process(frame, speech); else gc.bypass(frame);
//
// An agc belongs to one task (the capture worker); it neither locks nor
// allocates.
#pragma once

#include <span>

#include "client/audio/gain_ramp.h"

namespace voxharbor::audio {

// agc: gainDb is the current gain, levelPow the smoothed speech power
// (valid once haveLevel), ramp spreads each gain change over one block.
struct agc {
  float gainDb = 0;
  double levelPow = 0;
  bool haveLevel = false;
  gainRamp ramp;

  // process measures the block when it is speech above about -70 dBFS,
  // moves the gain toward its target and applies the gain in place.
  // Without speech the gain and the level estimate hold.
  void process(std::span<float> buf, bool speech);

  // bypass returns the gain to unity across this block (gain control off
  // or music mode); the level estimate is kept.
  void bypass(std::span<float> buf);
};

}  // namespace voxharbor::audio
