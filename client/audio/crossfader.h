// Click-free switch between two versions of a signal, for stages of the
// capture chain that are turned on and off while audio runs (high-pass,
// denoiser).
//
//   crossfader fade;              // starts on the first input
//   fade.mix(dry, wet, useNS, dry);  // dry now holds the blend
//
// A crossfader belongs to one task; it neither locks nor allocates.
#pragma once

#include <span>

namespace voxharbor::audio {

// crossfader: pos is 0 on the first input, 1 on the second.
struct crossfader {
  float pos = 0;

  // mix writes into out (n = out.size() samples) a blend of a and b: b when
  // on, else a. A change of input moves the weight linearly across exactly
  // this block and ends exactly on the new input; otherwise the chosen
  // input is copied (nothing is copied when out is that very buffer).
  // out may be the same buffer as a or b. REQUIRES: a and b hold at least
  // out.size() samples (a shorter input shortens the block).
  void mix(std::span<const float> a, std::span<const float> b, bool on, std::span<float> out);
};

}  // namespace voxharbor::audio
