// The audio engine's settings record, also the "audio" member of the
// user's settings file, and its normalisation.
//
//   Config c = DefaultConfig();
//   c.FrameMs = 40;
//   auto [norm, notes] = normalizeConfig(c);
//   // norm.FrameMs == 10; notes: "audio: frame size 40 ms not supported, using 10 ms"
//
// The engine normalises every configuration it is given, so every reader
// inside the engine can rely on the bounds documented per field.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace voxharbor::audio {

// TransmitMode: "ptt", "vad" or "continuous". A text, so that a stored
// unknown value can be reported as it was written.
using TransmitMode = std::string;
inline constexpr std::string_view kTransmitPTT = "ptt";
inline constexpr std::string_view kTransmitVAD = "vad";
inline constexpr std::string_view kTransmitContinuous = "continuous";

// JitterMode: the receive jitter buffer's policy, "low" (least delay),
// "auto" or "stable" (most delay, fewest gaps).
using JitterMode = std::string;
inline constexpr std::string_view kJitterLow = "low";
inline constexpr std::string_view kJitterAuto = "auto";
inline constexpr std::string_view kJitterStable = "stable";

// Config: the engine's settings. The bounds are those after
// normalizeConfig.
struct Config {
  std::string InputDevice;   // device id, empty for the system default
  std::string OutputDevice;  // device id, empty for the system default
  float InputGainDb = 0;     // [-20, 20] dB before gain control
  float OutputVolume = 1;    // [0, 2] linear, everything played
  float EffectsVolume = 0.5f;  // [0, 1] linear, sounds (times OutputVolume)
  bool NoiseSuppression = true;
  bool AGC = true;
  bool HighPass = true;  // the 80 Hz high-pass of the capture chain
  audio::TransmitMode TransmitMode = std::string(kTransmitVAD);
  float VADThresholdDb = -50;  // [-70, 0] dBFS, when VADAuto is off
  bool VADAuto = true;
  std::chrono::nanoseconds VADHangover = std::chrono::milliseconds(300);  // [0, 5 s]
  std::chrono::nanoseconds PTTRelease = std::chrono::milliseconds(150);   // [0, 5 s]
  int FrameMs = 10;  // 10 or 20 ms per packet
  audio::JitterMode JitterMode = std::string(kJitterAuto);
  bool PlayPTTSound = false;  // "ptt_on"/"ptt_off" in "ptt" mode
  int Bitrate = 48000;        // [6000, 510000] bit/s
  bool Music = false;         // general audio: the voice processing is bypassed
  std::string MicConsent;     // "granted", "denied" or empty; kept for the core
  bool CaptureOff = false;    // set by the core while consent is missing; not stored

  friend bool operator==(const Config&, const Config&) = default;
};

// DefaultConfig returns the defaults.
Config DefaultConfig();

// normalizeConfig returns the normalised copy of c and the notes on what a
// user should know was not honoured (unknown modes, an unsupported frame
// size, undecodable device ids), joined one per line, or a null Error.
// Never fails: out-of-range values are clamped silently.
std::pair<Config, base::Error> normalizeConfig(Config c);

// Values derived for the capture chain.
inline bool useHighPass(const Config& c) { return c.HighPass && !c.Music; }
// useNS: the chain also needs a working denoiser.
inline bool useNS(const Config& c) { return c.NoiseSuppression && !c.Music; }
inline bool useAGC(const Config& c) { return c.AGC && !c.Music; }
// autoVAD: the chain also needs a working denoiser.
inline bool autoVAD(const Config& c) { return c.VADAuto && !c.Music; }
inline int frameSamples(const Config& c) { return c.FrameMs * 48; }

}  // namespace voxharbor::audio
