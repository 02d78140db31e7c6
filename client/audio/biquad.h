// Second-order IIR filter (transposed direct form II, float64 state) and
// the high-pass design the capture chain uses against rumble and hum.
//
//   biquad hp = highPass(80, 0.7071);
//   hp.process(frame, frame);  // in place
//
// A biquad belongs to one task; it neither locks nor allocates.
#pragma once

#include <span>

namespace voxharbor::audio {

// kDspRate is the sample rate every block of the engine works at.
inline constexpr double kDspRate = 48000.0;

// biquad: coefficients normalised by a0, and the filter state.
struct biquad {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;

  // process filters in into out. The two may be the same buffer; only
  // min(in.size(), out.size()) samples are filtered. After the block a
  // state value below 1e-30 in magnitude becomes 0, so that silence never
  // leaves the filter running on denormals.
  void process(std::span<const float> in, std::span<float> out);
};

// highPass designs the cookbook second-order high-pass at freq Hz with
// quality q for 48 kHz, with zero state.
biquad highPass(double freq, double q);

}  // namespace voxharbor::audio
