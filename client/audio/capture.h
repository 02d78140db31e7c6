// The capture chain: the capture device's callback copies microphone
// samples into a lock-free ring; the capture worker drains it in 10 ms
// frames of 480 mono samples and runs, per frame: input sanitising,
// high-pass filter, noise suppression with speech probability, noise-floor
// tracking, input gain, gain control, limiter, voice detection, the
// transmit gate and the level meter, then hands the frame to the
// transmitter.
//
//   capture cap(shared, loopSink);
//   device thread:  cap.onData(samples);         // never blocks or allocates
//   worker thread:  cap.run();                   // until stop()
//   manager:        cap.requestEnd();            // capture stream closed
//   engine Close:   cap.stop();
//
// The frame harness of the tests drives the same steps without a thread:
// open(), onData(), drain(), finish().
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "client/audio/agc.h"
#include "client/audio/biquad.h"
#include "client/audio/crossfader.h"
#include "client/audio/denoise/denoiser.h"
#include "client/audio/gain_ramp.h"
#include "client/audio/internal/ring/ring.h"
#include "client/audio/limiter.h"
#include "client/audio/shared.h"
#include "client/audio/transmit.h"

namespace voxharbor::audio {

class capture {
 public:
  static constexpr int kFrame = 480;
  static constexpr std::size_t kRing = 16384;      // 341 ms at 48 kHz
  static constexpr std::uint64_t kMaxBacklog = 7680;  // 160 ms: beyond it, skip to the newest frame
  // The denoised signal lags its input by this many whole frames; the
  // gain control reads the speech probability of the frame it is given.
  static constexpr int kNsDelayFrames = static_cast<int>(denoise::kDelaySamples) / kFrame;
  static_assert(denoise::kDelaySamples % kFrame == 0 && kNsDelayFrames < 3);

  capture(engineShared& e, transmitter::loopSink loop);
  capture(const capture&) = delete;
  capture& operator=(const capture&) = delete;

  // onData: the capture device's callback, mono float32 at 48 kHz, any
  // length. Writes the ring, the stamp and the callback counters, then
  // wakes the worker. Never blocks, locks or allocates.
  void onData(std::span<const float> samples);
  // requestEnd asks the worker to end the current talk spurt (one slot).
  void requestEnd();
  // run is the worker's body; it returns after stop().
  void run();
  // stop makes run return (sticky).
  void stop();

  // Steps of run, for the frame harness. open makes the denoiser (logging
  // when it cannot) and the encoder; drain processes every whole frame in
  // the ring; endNow ends a spurt as an end request does; finish ends the
  // spurt and releases the encoder and the denoiser.
  void open();
  void drain();
  void endNow();
  void finish();

  // For tests.
  transmitter& tx() { return tx_; }
  bool hasDenoiser() const { return den_.has_value(); }
  void dropDenoiser() { den_.reset(); }
  bool gateOpen() const { return gateOpen_; }
  float noiseFloorDb() const { return floor_.db; }
  const ring::Floats& ringBuf() const { return ring_; }
  // lastProb: this frame's speech probability.
  float lastProb() const { return probs_[0]; }
  // probHook, when set, replaces the denoiser's speech probability of
  // every frame, so a test can drive the automatic voice detection.
  std::function<float(float measured)> probHook;

 private:
  static constexpr std::uint32_t kWakeData = 1, kWakeEnd = 2, kWakeStop = 4;

  struct gateResult {
    bool gate = false;
    bool whisper = false;
    std::uint8_t list = 0;
  };

  // drainTo processes the whole frames in the ring that end at or before
  // position `end` (drain: all of them).
  void drainTo(std::uint64_t end);
  void processFrame(std::uint64_t p);
  std::int64_t captureTime(std::uint64_t p) const;
  gateResult decide(const Config& cfg, bool voice);

  engineShared& e_;
  ring::Floats ring_{kRing};
  ring::Stamp stamp_;
  // Wake bits, a futex word: the callback, the end request and stop raise
  // bits and notify; the worker sleeps on it while it is 0.
  std::atomic<std::uint32_t> wake_{0};
  // Where the stream of the last end request stopped (samples written by then).
  std::atomic<std::uint64_t> endAt_{0};

  transmitter tx_;
  std::optional<denoise::Denoiser> den_;
  biquad hp_;
  crossfader hpX_, nsX_;
  gainRamp gain_;
  agc agc_;
  limiter lim_;
  struct {
    float db = 0;
    bool ok = false;
  } floor_;
  std::array<float, 3> probs_{};  // newest first
  std::array<float, kFrame> raw_{}, hpOut_{}, nsOut_{}, proc_{};
  int hang_ = 0, pttHold_ = 0, whHold_ = 0;
  std::uint64_t pttSeen_ = 0, whSeen_ = 0;
  std::uint8_t whList_ = 0;
  bool gateOpen_ = false;
  float inDb_ = -100, peakDb_ = -100;
};

// sanitize replaces NaN by 0 and clamps every sample to [-4, 4].
void sanitize(std::span<float> buf);
// rmsOf: root mean square, summed in double precision.
float rmsOf(std::span<const float> buf);
// peakOf: the largest absolute sample.
float peakOf(std::span<const float> buf);

}  // namespace voxharbor::audio
