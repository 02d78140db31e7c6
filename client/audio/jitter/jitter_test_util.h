// Helpers the jitter parts' tests share: built packets with a payload that
// only needs to exist, and a callback context at a given clock.
#pragma once

#include <cstdint>
#include <string_view>

#include "client/audio/jitter/callback_ctx.h"
#include "client/audio/jitter/in_packet.h"

namespace voxharbor::audio::jitter {

inline constexpr std::uint8_t kDummyPayload[3] = {1, 2, 3};

// packetAt: a packet of seq with flags, samples frames and ts = seq × samples.
inline inPacket packetAt(std::uint16_t seq, std::uint8_t flags = 0, int samples = 960) {
  return inPacket{kDummyPayload, 0, static_cast<std::uint32_t>(seq) * static_cast<std::uint32_t>(samples),
                  samples, seq, flags};
}

// ctxAt: a callback at clock whose wall time matches it (1 s at clock 0)
// and whose previous callback was 10 ms earlier.
inline callbackCtx ctxAt(std::int64_t clock, std::string_view mode = "auto", eventQueue* events = nullptr) {
  callbackCtx c;
  c.clock = clock;
  c.wall = 1'000'000'000 + clock * 1'000'000'000 / 48000;
  c.prevWall = c.wall - 10'000'000;
  c.mode = mode;
  c.events = events;
  return c;
}

}  // namespace voxharbor::audio::jitter
