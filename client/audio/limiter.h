// Peak limiter with instant attack and exponential release: the output
// never exceeds the threshold.
//
//   limiter lim = newLimiter(-1.0f, 0.08);  // capture: -1 dBFS, 80 ms release
//   lim.processMono(frame);
//   limiter out = newLimiter(-0.5f, 0.1);   // playback, interleaved stereo
//   out.processStereo(mixBuffer);
//
// A limiter belongs to one task; it neither locks nor allocates.
#pragma once

#include <span>

namespace voxharbor::audio {

// limiter: thresh is the linear ceiling, rel the per-sample release factor
// of the envelope env.
struct limiter {
  float thresh = 1;
  float rel = 0;
  float env = 0;

  // processMono limits a mono block in place.
  void processMono(std::span<float> buf);
  // processStereo limits interleaved stereo in place; both samples of a
  // frame get the same gain, driven by the louder of the two. REQUIRES: an
  // even number of samples (a trailing odd sample is left as it is).
  void processStereo(std::span<float> buf);
};

// newLimiter makes a limiter at threshDb dBFS whose envelope falls by 1/e
// in releaseSec seconds at 48 kHz.
limiter newLimiter(float threshDb, double releaseSec);

}  // namespace voxharbor::audio
