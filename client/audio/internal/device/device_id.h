// Device ids: the text form of a sound system's raw 256-byte device id, as
// shown to the UI and kept in the settings.
//
//   std::string id = EncodeID(raw);            // trailing zero bytes dropped, URL-safe Base64
//   base::Result<RawID> back = DecodeID(id);   // 256 bytes again
//   if (!back.ok()) ...                        // ErrMalformedDeviceID
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "client/audio/internal/device/records.h"

namespace voxharbor::audio::device {

// kRawIDSize is the size of a raw device id in bytes.
inline constexpr size_t kRawIDSize = 256;

// RawID: a raw device id, zero-padded.
using RawID = std::array<uint8_t, kRawIDSize>;

// EncodeID drops trailing zero bytes of raw (keeping at least one byte, so
// an id of only zero bytes becomes "AA") and encodes the rest in unpadded
// URL-safe Base64 ("-" and "_").
std::string EncodeID(std::span<const uint8_t> raw);

// DecodeID returns the 256 bytes of an id: the decoded bytes followed by
// zeros. ErrMalformedDeviceID when id is empty, would decode to more than
// 256 bytes (refused before decoding), is not the canonical unpadded
// URL-safe Base64 of some bytes (line breaks included), or decodes to
// nothing.
base::Result<RawID> DecodeID(std::string_view id);

}  // namespace voxharbor::audio::device
