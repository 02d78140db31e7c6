// Level conversion of the audio engine: linear amplitude to dBFS.
//
//   float db = toDb(rms);  // -100 for silence, 0 for full scale
#pragma once

namespace voxharbor::audio {

// kSilenceDb is the floor of every level in dBFS.
inline constexpr float kSilenceDb = -100.0f;

// toDb returns 20·log10(x) for x above 0.00001 (the float nearest to 1e-5)
// and kSilenceDb otherwise, NaN included.
float toDb(float x);

}  // namespace voxharbor::audio
