// RTP and RTCP readers (the first byte picks which). A packet that parses
// writes back and parses to the same writing.
#include <span>
#include <vector>

#include "client/rtc/rtcp.h"
#include "client/rtc/rtp.h"
#include "fuzz/fuzz_target.h"

namespace rtc = voxharbor::rtc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> in(data + 1, size - 1);
  if (data[0] & 1) {
    auto pkts = rtc::ParseRTCP(in);
    if (pkts.ok()) {
      std::vector<std::uint8_t> out = rtc::MarshalRTCP(*pkts);
      auto again = rtc::ParseRTCP(out);
      FUZZ_CHECK(again.ok());
      FUZZ_CHECK(rtc::MarshalRTCP(*again) == out);
    }
  } else {
    (void)rtc::PeekSequence(in);
    (void)rtc::PeekSSRC(in);
    (void)rtc::PeekTimestamp(in);
    auto p = rtc::ParseRTP(in);
    if (p.ok()) {
      std::vector<std::uint8_t> out = rtc::MarshalRTP(*p);
      auto again = rtc::ParseRTP(out);
      FUZZ_CHECK(again.ok());
      FUZZ_CHECK(rtc::MarshalRTP(*again) == out);
    }
  }
  return 0;
}
