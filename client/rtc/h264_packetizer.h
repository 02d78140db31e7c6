// H264Packetizer: RTP payloading of H.264 access units by RFC 6184 in
// packetization mode 1 (single NAL unit packets, STAP-A aggregates of small
// NAL units, FU-A fragments of large ones).
//
//   H264Packetizer pkz(102, 0, randomSeq, randomTS);
//   for (auto& pkt : pkz.Packetize(annexB, 3000)) track.WriteRTP(pkt);
//
// An access unit is given in Annex B form (NAL units behind 00 00 01 or
// 00 00 00 01 start codes). Access unit delimiters and filler data are not
// sent. Every packet, RTP header included, is at most kMaxVideoPacket
// bytes; the marker bit is set on the last packet of each access unit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace voxharbor::rtc {

// kMaxVideoPacket: RTP packet size with header. 1200 bytes leave room for
// SRTP, UDP, IPv6 and a TURN relay header within a 1280-byte IPv6 MTU.
inline constexpr size_t kMaxVideoPacket = 1200;

// SplitAnnexB: the NAL units of an Annex B byte stream (without start codes).
std::vector<std::span<const uint8_t>> SplitAnnexB(std::span<const uint8_t> au);

class H264Packetizer {
 public:
  H264Packetizer(uint8_t payloadType, uint32_t ssrc, uint16_t firstSeq, uint32_t firstTimestamp)
      : pt_(payloadType), ssrc_(ssrc), seq_(firstSeq), ts_(firstTimestamp) {}

  // Packetize: the marshalled RTP packets of one access unit, stamped with
  // the current timestamp, which then grows by `advance` (90 kHz ticks).
  std::vector<std::vector<uint8_t>> Packetize(std::span<const uint8_t> au, uint32_t advance);

  uint16_t NextSequence() const { return seq_; }
  uint32_t NextTimestamp() const { return ts_; }

 private:
  void Emit(std::vector<std::vector<uint8_t>>& out, std::span<const uint8_t> head,
            std::span<const uint8_t> body);
  uint8_t pt_;
  uint32_t ssrc_;
  uint16_t seq_;
  uint32_t ts_;
};

}  // namespace voxharbor::rtc
