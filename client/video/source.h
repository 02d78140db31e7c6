// Source: the video relay's view of one received screen-share track.
//
//   src.SetReadDeadline(clock.Now() + 40ms);
//   auto n = src.ReadRTP(buf);           // one whole RTP packet
//   if (assembler.WantKeyframe(now)) IgnoreError(src.RequestKeyframe());
//
// The WebRTC video peer's received tracks implement it; the relay reads
// each source from one task only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/clock.h"
#include "base/error.h"

namespace voxharbor::video {

class Source {
 public:
  virtual ~Source() = default;

  // ReadRTP: reads one whole RTP packet into buf and returns its length.
  // After the read deadline it fails with a timeout error.
  virtual base::Result<size_t> ReadRTP(std::span<uint8_t> buf) = 0;

  // RequestKeyframe: asks the sender for a keyframe (a picture loss
  // indication).
  [[nodiscard]] virtual base::Error RequestKeyframe() = 0;

  // SetReadDeadline: reads waiting past t fail with a timeout error.
  [[nodiscard]] virtual base::Error SetReadDeadline(base::MonoTime t) = 0;
};

}  // namespace voxharbor::video
