// One received voice packet as the jitter buffer queues and stores it, and
// the talk flags it carries.
//
//   inPacket p{payload, arrival, ts, 960, seq, kPktTalkStart};
//
// The payload is kept by reference: its owner keeps it alive until the
// packet is decoded or dropped.
#pragma once

#include <cstdint>
#include <span>

namespace voxharbor::audio::jitter {

// The jitter buffer counts in frames of the 48 kHz clock; arrivals are in ns.
inline constexpr int kJitterRate = 48000;
inline constexpr std::int64_t kNsPerSec = 1'000'000'000;

// Packet flags of inPacket.flags.
inline constexpr std::uint8_t kPktTalkStart = 1;
inline constexpr std::uint8_t kPktTalkEnd = 2;
inline constexpr std::uint8_t kPktWhisper = 4;
inline constexpr std::uint8_t kPktEndMarker = 8;  // a talk end without audio

// inPacket: one received packet.
struct inPacket {
  std::span<const std::uint8_t> payload;  // empty for a bare end marker
  std::int64_t arrival = 0;               // ns since the engine epoch
  std::uint32_t ts = 0;                   // sender's timestamp, 48 kHz units
  std::int32_t samples = 0;               // frames: 120..2880 in steps of 120; 0 for a marker
  std::uint16_t seq = 0;
  std::uint8_t flags = 0;
};

// seqDiff: how far sequence number a is past b, across the wrap.
inline std::int16_t seqDiff(std::uint16_t a, std::uint16_t b) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b));
}

}  // namespace voxharbor::audio::jitter
