/*
 * Converts meter levels to and from fixed-point fields of a single 64-bit word, limiting values
 * before rounding so that no field can spill into its neighbour.
 */
#include "client/audio/meter.h"

#include <cmath>

namespace voxharbor::audio {

namespace {

// The dB fields: float32 throughout, then half-away-from-zero rounding
// (roundf) of the hundredths.
std::uint16_t PackDb(float db) {
  if (std::isnan(db)) db = -100.0f;
  db = std::fmin(std::fmax(db, -100.0f), 20.0f);
  const float scaled = db * 100.0f;
  // The signed step comes first because converting a negative float straight to unsigned is
  // undefined. The unsigned step then stops sign extension: -12.5 dB becomes -1250, stored as
  // 0xfb1e.
  return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::roundf(scaled)));
}

float UnpackDb(std::uint64_t bits) {
  // Narrowing to 16 bits drops the higher fields, so callers shift without masking.
  return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(bits))) / 100.0f;
}

}  // namespace

std::uint64_t PackLevels(const Levels& l) {
  float p = l.SpeechProb;
  if (std::isnan(p)) p = 0.0f;
  p = std::fmin(std::fmax(p, 0.0f), 1.0f);
  const auto prob = static_cast<std::uint16_t>(std::roundf(p * 65535.0f));
  // Fields are widened before shifting, since a 16-bit value promotes only to int.
  return static_cast<std::uint64_t>(PackDb(l.InputDb)) |
         static_cast<std::uint64_t>(PackDb(l.PeakDb)) << 16 |
         static_cast<std::uint64_t>(prob) << 32 |
         static_cast<std::uint64_t>(l.GateOpen ? 1 : 0) << 48 |
         static_cast<std::uint64_t>(l.Transmitting ? 1 : 0) << 49;
}

Levels UnpackLevels(std::uint64_t w) {
  return Levels{
      .InputDb = UnpackDb(w),
      .PeakDb = UnpackDb(w >> 16),
      .SpeechProb = static_cast<float>(static_cast<std::uint16_t>(w >> 32)) / 65535.0f,
      .GateOpen = ((w >> 48) & 1) != 0,
      .Transmitting = ((w >> 49) & 1) != 0,
  };
}

}  // namespace voxharbor::audio
