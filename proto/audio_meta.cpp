/*
 * Packs the two-byte up payload and unpacks the big-endian down payload; both mask the flag byte,
 * so undefined bits neither leave nor enter the program.
 */
#include "proto/audio_meta.h"

namespace voxharbor::proto {

const base::Error ErrBadAudioMeta = base::NewError("proto: bad audio meta length");

void AppendUpMeta(std::vector<std::uint8_t>& out, std::uint8_t flags, std::uint8_t whisperList) {
  out.push_back(static_cast<std::uint8_t>(flags & kMetaFlagMask));
  out.push_back(whisperList);
}

base::Result<DownMeta> ParseDownMeta(std::span<const std::uint8_t> p) {
  if (p.size() < kDownMetaSize) return ErrBadAudioMeta;
  DownMeta m;
  m.Flags = static_cast<std::uint8_t>(p[0] & kMetaFlagMask);
  // Widened before shifting so that a top byte of 0x80 or more cannot reach the sign bit of int.
  m.Speaker = static_cast<std::uint32_t>(p[1]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
              static_cast<std::uint32_t>(p[3]) << 8 | p[4];
  m.Seq = static_cast<std::uint16_t>(p[5] << 8 | p[6]);
  m.TS = static_cast<std::uint32_t>(p[7]) << 24 | static_cast<std::uint32_t>(p[8]) << 16 |
         static_cast<std::uint32_t>(p[9]) << 8 | p[10];
  return m;
}

}  // namespace voxharbor::proto
