// RTCP packets: sender and receiver reports (RFC 3550), generic NACK
// (RFC 4585), picture loss indication and full intra request (RFC 5104),
// and the SDES CNAME chunk; compound packets are read and written whole.
//
//   auto pkts = ParseRTCP(bytes);
//   for (const auto& p : *pkts)
//     if (auto* nack = std::get_if<Nack>(&p)) resend(nack->lost);
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

namespace voxharbor::rtc {

// ReceptionReport: one report block.
struct ReceptionReport {
  uint32_t ssrc = 0;
  uint8_t fractionLost = 0;  // fixed point, /256
  int32_t totalLost = 0;     // 24-bit signed
  uint32_t highestSeq = 0;   // extended highest sequence number
  uint32_t jitter = 0;       // in RTP timestamp units
  uint32_t lsr = 0;          // middle 32 bits of the last SR's NTP time
  uint32_t dlsr = 0;         // delay since that SR, 1/65536 s
  friend bool operator==(const ReceptionReport&, const ReceptionReport&) = default;
};

struct SenderReport {
  uint32_t ssrc = 0;
  uint64_t ntpTime = 0;
  uint32_t rtpTime = 0;
  uint32_t packetCount = 0;
  uint32_t octetCount = 0;
  std::vector<ReceptionReport> reports{};
  friend bool operator==(const SenderReport&, const SenderReport&) = default;
};

struct ReceiverReport {
  uint32_t ssrc = 0;
  std::vector<ReceptionReport> reports{};
  friend bool operator==(const ReceiverReport&, const ReceiverReport&) = default;
};

// Nack: a generic NACK; `lost` lists the missing sequence numbers.
struct Nack {
  uint32_t senderSSRC = 0;
  uint32_t mediaSSRC = 0;
  std::vector<uint16_t> lost{};
  friend bool operator==(const Nack&, const Nack&) = default;
};

struct Pli {
  uint32_t senderSSRC = 0;
  uint32_t mediaSSRC = 0;
  friend bool operator==(const Pli&, const Pli&) = default;
};

struct FirEntry {
  uint32_t ssrc = 0;
  uint8_t seq = 0;
  friend bool operator==(const FirEntry&, const FirEntry&) = default;
};
struct Fir {
  uint32_t senderSSRC = 0;
  std::vector<FirEntry> entries{};
  friend bool operator==(const Fir&, const Fir&) = default;
};

// Sdes: one CNAME chunk per source (written); other items are skipped.
struct Sdes {
  uint32_t ssrc = 0;
  std::string cname{};
  friend bool operator==(const Sdes&, const Sdes&) = default;
};

// OtherRTCP: a packet type this layer does not read (BYE, APP, TWCC, ...).
struct OtherRTCP {
  uint8_t type = 0;
  uint8_t count = 0;
  friend bool operator==(const OtherRTCP&, const OtherRTCP&) = default;
};

using RtcpPacket = std::variant<SenderReport, ReceiverReport, Nack, Pli, Fir, Sdes, OtherRTCP>;

// kMaxRTCPPackets: packets read from one compound packet; more are dropped.
inline constexpr size_t kMaxRTCPPackets = 32;

// ParseRTCP: all packets of a compound RTCP packet. Errors begin with
// "rtc: rtcp: ".
base::Result<std::vector<RtcpPacket>> ParseRTCP(std::span<const uint8_t> data);

// AppendRTCP: writes one packet; MarshalRTCP a compound of several.
void AppendRTCP(const RtcpPacket& p, std::vector<uint8_t>& out);
std::vector<uint8_t> MarshalRTCP(const std::vector<RtcpPacket>& pkts);

// NTP time helpers: the 64-bit NTP time of a wall-clock time in
// microseconds since 1970, and the middle 32 bits used by LSR.
uint64_t NTPFromUnixMicros(int64_t micros);
inline uint32_t NTPMiddle(uint64_t ntp) { return static_cast<uint32_t>(ntp >> 16); }

}  // namespace voxharbor::rtc
