// Helpers for tests that run real GStreamer pipelines: the encoder rows,
// collecting AUs with a deadline, finding NAL units, and decoding AUs
// through avdec_h264 as a receiver would.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "client/screen/backend.h"
#include "client/screen/pipeline.h"

namespace voxharbor::screen::testing {

// Row: the encoder table's row of factory (the test fails without it).
EncoderSpec Row(const std::string& factory);

// Collect pops AUs until n were taken, the stream's queue closed or the
// time passed.
std::vector<AU> Collect(Stream& s, size_t n, base::Duration limit);

// NalTypes: the types of the NAL units of an Annex-B AU, in order.
std::vector<int> NalTypes(const std::vector<uint8_t>& au);
// FindNal: the first NAL unit of type t (header byte first), empty when none.
std::span<const uint8_t> FindNal(const std::vector<uint8_t>& au, int t);

// Decoded: what the decoder made of a list of AUs.
struct Decoded {
  int frames = 0;
  int w = 0, h = 0;
  std::string error;  // the first bus error, if any
};
// Decode runs the AUs through
// appsrc ! h264parse ! avdec_h264 ! appsink and counts the pictures.
Decoded Decode(const std::vector<AU>& aus);

}  // namespace voxharbor::screen::testing
