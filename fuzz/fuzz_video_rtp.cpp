// Raw RTP packets of a shared screen as the video receive loop takes them:
// each through ParseRTPHeader, then into the assembler, with its timer
// ticks and keyframe requests. An input is a list of records
//   [milliseconds since the last] [repeat, 2 bytes] [length, 2 bytes] [packet]
// where a record is sent 1 + repeat times, the sequence number counting on
// by one each time, so that small inputs reach the limits of held bytes and
// of one access unit. Every frame out stays within the unit limit.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <vector>

#include "base/clock.h"
#include "client/video/h264_assembler.h"
#include "client/video/limits.h"
#include "client/video/rtp_header.h"
#include "fuzz/fuzz_target.h"

namespace video = voxharbor::video;
namespace base = voxharbor::base;

namespace {

// The packets sent for one input; enough for the held-byte limit with
// packets of a common size, few enough to keep one run short.
constexpr std::size_t kMaxPackets = 20000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  video::Assembler assembler;
  base::MonoTime now{};
  std::size_t sent = 0, frames = 0;
  std::vector<std::uint8_t> pkt;
  std::size_t at = 0;
  auto take = [&](const std::vector<video::Frame>& out) {
    for (const auto& f : out) FUZZ_CHECK(f.Data.size() <= video::kMaxAccessUnit);
    frames += out.size();
  };
  while (size - at >= 5 && sent < kMaxPackets) {
    const std::uint8_t* h = data + at;
    at += 5;
    const std::size_t repeat = std::size_t(h[1]) << 8 | h[2];
    const std::size_t len = std::min<std::size_t>(std::size_t(h[3]) << 8 | h[4], size - at);
    pkt.assign(data + at, data + at + len);
    at += len;
    now += std::chrono::milliseconds(h[0]);
    for (std::size_t i = 0; i <= repeat && sent < kMaxPackets; ++i, ++sent) {
      auto rtp = video::ParseRTPHeader(pkt);
      if (rtp) take(assembler.Push(rtp->sequence, rtp->timestamp, rtp->marker, rtp->payload, now));
      take(assembler.Tick(now));
      (void)assembler.WantKeyframe(now);
      if (pkt.size() >= 4) {  // the next copy: the sequence number one on
        std::uint16_t seq = static_cast<std::uint16_t>((pkt[2] << 8 | pkt[3]) + 1);
        pkt[2] = static_cast<std::uint8_t>(seq >> 8);
        pkt[3] = static_cast<std::uint8_t>(seq);
      }
    }
  }
  if (frames > 0) FUZZ_DECODED();
  return 0;
}
