// RTP packets (RFC 3550) with header extensions (RFC 8285).
//
// Both the one-byte (0xBEDE) and the two-byte (0x100X) extension forms are
// read; writing picks the one-byte form unless an element needs the
// two-byte one (an id above 14, or data empty or longer than 16 bytes).
//
//   auto pkt = ParseRTP(bytes);
//   if (!pkt.ok()) drop();
//   const RtpExtension* meta = pkt->Extension(audioMetaID);
//   std::vector<uint8_t> out = MarshalRTP(*pkt);
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace voxharbor::rtc {

// kMaxRTPPacket: the largest RTP or RTCP packet we read or write. It is
// above any path MTU, so no real packet is cut.
inline constexpr size_t kMaxRTPPacket = 1500;

// RtpExtension: one header extension element.
struct RtpExtension {
  uint8_t id = 0;
  std::vector<uint8_t> data{};
  friend bool operator==(const RtpExtension&, const RtpExtension&) = default;
};

// RtpPacket: one parsed or to-be-written RTP packet.
struct RtpPacket {
  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint32_t> csrcs{};
  std::vector<RtpExtension> extensions{};
  std::vector<uint8_t> payload{};
  uint8_t padding = 0;  // padding bytes (read; written when set)

  // Extension: the first element with this id, or null.
  const RtpExtension* Extension(uint8_t id) const;
  // SetExtension: replaces or adds an element.
  void SetExtension(uint8_t id, std::vector<uint8_t> data);
  friend bool operator==(const RtpPacket&, const RtpPacket&) = default;
};

// ParseRTP: reads an RTP packet; errors begin with "rtc: rtp: ".
base::Result<RtpPacket> ParseRTP(std::span<const uint8_t> data);
// MarshalRTP / AppendRTP: the packet's bytes. Elements that fit neither
// form (id 0 or 15 in one-byte form, data over 255 bytes) are left out.
std::vector<uint8_t> MarshalRTP(const RtpPacket& p);
void AppendRTP(const RtpPacket& p, std::vector<uint8_t>& out);

// Fast header peeks on a packet already known to be RTP (12+ bytes).
inline uint16_t PeekSequence(std::span<const uint8_t> d) {
  return d.size() >= 4 ? static_cast<uint16_t>(d[2] << 8 | d[3]) : 0;
}
inline uint32_t PeekSSRC(std::span<const uint8_t> d) {
  return d.size() >= 12 ? (uint32_t{d[8]} << 24 | uint32_t{d[9]} << 16 | uint32_t{d[10]} << 8 | d[11])
                        : 0;
}
inline uint32_t PeekTimestamp(std::span<const uint8_t> d) {
  return d.size() >= 8 ? (uint32_t{d[4]} << 24 | uint32_t{d[5]} << 16 | uint32_t{d[6]} << 8 | d[7]) : 0;
}
inline uint8_t PeekPayloadType(std::span<const uint8_t> d) { return d.size() >= 2 ? d[1] & 0x7f : 0; }

// IsRTCP: whether a packet on a muxed RTP/RTCP transport is RTCP (RFC
// 5761: second byte 192..223, i.e. payload types 64..95 with the marker).
inline bool IsRTCP(std::span<const uint8_t> d) { return d.size() >= 2 && d[1] >= 192 && d[1] <= 223; }

// SeqNewer: whether a is after b in 16-bit sequence space.
inline bool SeqNewer(uint16_t a, uint16_t b) { return a != b && static_cast<uint16_t>(a - b) < 0x8000; }

}  // namespace voxharbor::rtc
