// The H.264 RTP assembler fed a packet sequence read from the input. Each
// packet is a 4-byte header and its payload:
//   byte 0: bit 0 the marker, bits 1-7 the milliseconds since the last one
//   byte 1: the sequence number step (signed)
//   byte 2: the timestamp step in 3000ths (signed; 0 keeps the unit)
//   byte 3: the payload length
// No unit delivered is above its stated bound.
#include <chrono>
#include <span>

#include "client/video/h264_assembler.h"
#include "client/video/limits.h"
#include "client/video/sps.h"
#include "fuzz/fuzz_target.h"

namespace video = voxharbor::video;
namespace base = voxharbor::base;

namespace {

void CheckFrames(const std::vector<video::Frame>& frames) {
  if (!frames.empty()) FUZZ_DECODED();
  for (const auto& f : frames) FUZZ_CHECK(f.Data.size() <= video::kMaxAccessUnit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  video::Assembler assembler;
  base::MonoTime now{};
  std::uint16_t seq = 1000;
  std::uint32_t ts = 90000;
  std::size_t pos = 0;
  while (size - pos >= 4) {
    const std::uint8_t* h = data + pos;
    pos += 4;
    std::size_t len = std::min<std::size_t>(h[3], size - pos);
    now += std::chrono::milliseconds(h[0] >> 1);
    seq = static_cast<std::uint16_t>(seq + static_cast<std::int8_t>(h[1]));
    ts += static_cast<std::uint32_t>(static_cast<std::int8_t>(h[2]) * 3000);
    CheckFrames(assembler.Push(seq, ts, h[0] & 1, std::span(data + pos, len), now));
    CheckFrames(assembler.Tick(now));
    (void)assembler.WantKeyframe(now);
    pos += len;
  }
  return 0;
}
