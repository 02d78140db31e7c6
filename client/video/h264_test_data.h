// Test data for the H.264 code: bytes from hex, a 1920x1080 High profile
// SPS as libx264 writes it with its PPS, and NAL units of a byte pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/codec.h"

namespace voxharbor::video::testdata {

// FromHex: the bytes of a hex text the test itself wrote (never bad).
inline base::Bytes FromHex(std::string_view hex) { return base::HexDecode(hex).value(); }

inline const base::Bytes kSPS = FromHex("67640028acd940780227e584000003000400000300f03c60c658");
inline const base::Bytes kPPS = FromHex("68ebe3cb22c0");

// Nal: a NAL unit with the given header byte and size-1 bytes of pattern.
inline base::Bytes Nal(std::uint8_t header, std::size_t size, std::uint8_t seed = 1) {
  base::Bytes n(size);
  n[0] = header;
  for (std::size_t i = 1; i < size; ++i) n[i] = static_cast<std::uint8_t>(seed + i * 7);
  return n;
}

}  // namespace voxharbor::video::testdata
