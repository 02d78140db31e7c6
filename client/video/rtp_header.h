// ParseRTPHeader: the fields of an RTP packet (RFC 3550) that the receive
// loop needs to reassemble video, without copying the payload.
//
//   if (auto h = ParseRTPHeader(pkt)) asm.Push(h->sequence, h->timestamp, h->marker, h->payload, now);
//
// CSRC lists, a header extension and padding are skipped; a packet that is
// not version 2 or whose lengths do not add up gives none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace voxharbor::video {

struct RTPHeader {
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  std::span<const uint8_t> payload;  // a view into the packet
};

std::optional<RTPHeader> ParseRTPHeader(std::span<const uint8_t> pkt);

}  // namespace voxharbor::video
