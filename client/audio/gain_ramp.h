// Linear gain ramps: a gain change spreads evenly over one block, so that
// no block boundary clicks.
//
//   gainRamp vol;                 // starts at unity
//   vol.apply(frame, 0.5f);       // fades from 1 to 0.5 across the frame
//   vol.applyStereo(out, 0.5f);   // constant 0.5 from now on
//
// A gainRamp belongs to one task; it neither locks nor allocates.
#pragma once

#include <span>

namespace voxharbor::audio {

// gainRamp: cur is the gain reached at the end of the last block.
struct gainRamp {
  float cur = 1;

  // apply multiplies a mono block by a gain moving from cur to target:
  // sample i (of n) gets cur + (i+1)·(target−cur)/n. Without a change the
  // block is multiplied by target, or left untouched when target is 1.
  void apply(std::span<float> buf, float target);

  // applyStereo is apply for interleaved stereo: both samples of frame i
  // (of n/2) get the same gain. REQUIRES: an even number of samples.
  void applyStereo(std::span<float> buf, float target);
};

}  // namespace voxharbor::audio
