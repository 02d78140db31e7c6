// The audio-meta RTP header extension ("urn:voxharbor:audio-meta:1") that
// voice packets carry in both directions.
//
//   std::vector<std::uint8_t> ext;
//   proto::AppendUpMeta(ext, proto::kMetaTalkStart, frame.WhisperList);   // 2 bytes
//
//   base::Result<proto::DownMeta> meta = proto::ParseDownMeta(payload);
//   if (!meta.ok()) { /* ErrBadAudioMeta: skip the packet */ }
//
// Up (client to server), exactly 2 bytes: flags, whisper list. Down
// (server to client), at least 11 bytes, big-endian: flags (1), speaker
// session (4), the speaker's own sequence number (2) and timestamp in
// 48 kHz units (4); bytes after the 11th are ignored. The speaker, sequence
// number and timestamp of the extension, not the RTP header's, describe a
// received packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace voxharbor::proto {

// Flag bits, the same in both directions; bits 3 to 7 are sent as 0 and
// ignored when received.
inline constexpr std::uint8_t kMetaWhisper = 0x01;    // a whisper
inline constexpr std::uint8_t kMetaTalkStart = 0x02;  // first packet of a talk spurt
inline constexpr std::uint8_t kMetaTalkEnd = 0x04;    // last packet of a talk spurt
inline constexpr std::uint8_t kMetaFlagMask = 0x07;

inline constexpr std::size_t kUpMetaSize = 2;
inline constexpr std::size_t kDownMetaSize = 11;

// ErrBadAudioMeta: "proto: bad audio meta length", for a down payload
// shorter than 11 bytes (or none).
extern const base::Error ErrBadAudioMeta;

// DownMeta: what a received voice packet's extension says.
struct DownMeta {
  std::uint8_t Flags = 0;     // kMeta* bits, unknown bits cleared
  std::uint32_t Speaker = 0;  // the talking user's session id
  std::uint16_t Seq = 0;      // sequence number of the speaker's stream
  std::uint32_t TS = 0;       // timestamp of the speaker's stream, 48 kHz
};

// AppendUpMeta appends the 2-byte up payload: the flags (bits 3 to 7
// cleared) and the whisper list number unchanged.
void AppendUpMeta(std::vector<std::uint8_t>& out, std::uint8_t flags, std::uint8_t whisperList);

// ParseDownMeta reads a down payload, or fails with ErrBadAudioMeta when
// it has fewer than 11 bytes.
base::Result<DownMeta> ParseDownMeta(std::span<const std::uint8_t> payload);

}  // namespace voxharbor::proto
