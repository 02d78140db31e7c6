// Noise suppression for 10 ms mono frames of 480 samples at 48 kHz, with a
// speech probability per frame.
//
//   auto d = denoise::New();
//   if (!d.ok()) { log("audio: noise suppression unavailable", d.error()); ... }
//   auto prob = d->Process(frame, frame);   // in place is fine
//   ...
//   (void)d->Close();
//
// The suppressor is speexdsp's preprocessor with only its noise reduction
// on (its own gain control and dereverberation off); its speech probability
// is the preprocessor's. The noise estimate carries from frame to frame, so
// one stream's frames pass through one Denoiser in time order. A Denoiser is
// used by one task at a time; Process does not allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"

namespace voxharbor::audio::denoise {

// FrameSize: samples per frame (10 ms at 48 kHz).
inline constexpr std::size_t FrameSize = 480;

// kDelaySamples / kDelayMs: how far the output lags the input. The
// preprocessor's overlap-add hands back the previous frame's audio, so the
// cleaned signal is one frame late. The capture chain's latency statistics
// add this when noise suppression runs.
inline constexpr std::size_t kDelaySamples = FrameSize;
inline constexpr int kDelayMs = 10;

// Fixed errors, compared by identity.
extern const base::Error kErrInit;       // "denoise: model initialisation failed"
extern const base::Error kErrFrameSize;  // "denoise: in and out must hold exactly FrameSize samples"
extern const base::Error kErrClosed;     // "denoise: use of closed denoiser"

namespace internal {
// ToSample: one input sample as the suppressor reads it: clamped to -1..1
// (NaN as 0), scaled by 32768 and saturated to 16 bits (1.0 -> 32767).
std::int16_t ToSample(float x);
struct State;
struct StateFree {
  void operator()(State* s) const;
};
}  // namespace internal

class Denoiser;

// New makes a denoiser; kErrInit when the preprocessor cannot be set up.
base::Result<Denoiser> New();

class Denoiser {
 public:
  Denoiser(Denoiser&&) noexcept = default;
  Denoiser& operator=(Denoiser&&) noexcept = default;
  ~Denoiser() = default;

  // Process cleans one frame from in into out (which may be the same
  // buffer) and returns the probability, 0..1, that the frame holds speech.
  // Both must hold exactly FrameSize samples (kErrFrameSize); after Close
  // kErrClosed. The output is kDelaySamples late.
  base::Result<float> Process(std::span<const float> in, std::span<float> out);

  // Close releases the native state; closing again does nothing. Always no
  // error. A Denoiser destroyed without Close releases it too.
  base::Error Close();

 private:
  friend base::Result<Denoiser> New();
  explicit Denoiser(internal::State* s) : st_(s) {}
  std::unique_ptr<internal::State, internal::StateFree> st_;
};

}  // namespace voxharbor::audio::denoise
