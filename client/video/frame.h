// Frame: one H.264 access unit reassembled from a received track, in
// Annex-B form (every NAL unit behind the start code 00 00 00 01).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "client/video/sps.h"

namespace voxharbor::video {

struct Frame {
  std::vector<uint8_t> Data;  // the access unit, Annex-B
  bool Key = false;           // it holds an IDR slice (NAL type 5)
  uint32_t TS = 0;            // RTP timestamp of the unit (90 kHz)
  // PTS: microseconds on the sender's 90 kHz clock, counted from the first
  // unit the assembler delivered (which has 0).
  int64_t PTS = 0;
  // Recv: the time given to the call that completed the unit: the arrival
  // of the packet that completed it, or the time of the tick.
  base::MonoTime Recv{};
  // SPS: the unit's first sequence parameter set, when it has one that
  // parses.
  std::optional<SPSInfo> SPS;
};

}  // namespace voxharbor::video
