// The SPS parser, given a NAL unit without start code.
#include <span>

#include "client/video/sps.h"
#include "fuzz/fuzz_target.h"

namespace video = voxharbor::video;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (video::ParseSPS(std::span(data, size)).ok()) FUZZ_DECODED();
  return 0;
}
