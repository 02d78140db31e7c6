/*
 * Moves a start position past the variable-length header parts and an end back over the padding,
 * bounds-checking each step; the payload is the view between them.
 */
#include "client/video/rtp_header.h"

namespace voxharbor::video {

std::optional<RTPHeader> ParseRTPHeader(std::span<const uint8_t> pkt) {
  constexpr size_t kFixed = 12;
  if (pkt.size() < kFixed || pkt[0] >> 6 != 2) return std::nullopt;
  RTPHeader h;
  h.marker = (pkt[1] & 0x80) != 0;
  h.sequence = static_cast<uint16_t>(pkt[2] << 8 | pkt[3]);
  h.timestamp = static_cast<uint32_t>(pkt[4]) << 24 | static_cast<uint32_t>(pkt[5]) << 16 |
                static_cast<uint32_t>(pkt[6]) << 8 | pkt[7];
  size_t pos = kFixed + 4u * (pkt[0] & 0x0F);
  size_t end = pkt.size();
  if (pos > end) return std::nullopt;
  if (pkt[0] & 0x10) {
    if (pos + 4 > end) return std::nullopt;
    size_t words = static_cast<size_t>(pkt[pos + 2] << 8 | pkt[pos + 3]);
    // The length counts 32-bit words after the extension's own 4 bytes, so 2 skips 12 bytes.
    pos += 4 + 4 * words;
    if (pos > end) return std::nullopt;
  }
  if (pkt[0] & 0x20) {
    uint8_t pad = pkt.back();
    // The pad count includes its own byte, so 0 is invalid; a pad equal to end - pos leaves an
    // empty payload.
    if (pad == 0 || pad > end - pos) return std::nullopt;
    end -= pad;
  }
  h.payload = pkt.subspan(pos, end - pos);
  return h;
}

}  // namespace voxharbor::video
