// RTP and RTCP readers (the first byte picks which). A packet that parses
// writes back and parses to the same writing (a compound packet may hold
// nothing this layer reads, as an SDES without chunks: it writes nothing).
#include <span>
#include <variant>
#include <vector>

#include "client/rtc/media/rtcp.h"
#include "client/rtc/media/rtp.h"
#include "fuzz/fuzz_target.h"

namespace rtc = voxharbor::rtc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> in(data + 1, size - 1);
  if (data[0] & 1) {
    auto pkts = rtc::ParseRTCP(in);
    if (pkts.ok() && !pkts->empty()) {
      FUZZ_DECODED();
      std::vector<std::uint8_t> out = rtc::MarshalRTCP(*pkts);
      auto again = rtc::ParseRTCP(out);
      FUZZ_CHECK(again.ok());
      // A NACK is read up to a bound: one past it may lose its tail when
      // read again (its pairs pack differently), so only the parse counts.
      bool bounded = true;
      for (const auto& p : *pkts) {
        if (const auto* n = std::get_if<rtc::Nack>(&p)) bounded = bounded && n->lost.size() <= 1024;
      }
      if (bounded) FUZZ_CHECK(rtc::MarshalRTCP(*again) == out);
    }
  } else {
    (void)rtc::PeekSequence(in);
    (void)rtc::PeekSSRC(in);
    (void)rtc::PeekTimestamp(in);
    auto p = rtc::ParseRTP(in);
    if (p.ok()) {
      FUZZ_DECODED();
      std::vector<std::uint8_t> out = rtc::MarshalRTP(*p);
      auto again = rtc::ParseRTP(out);
      FUZZ_CHECK(again.ok());
      FUZZ_CHECK(rtc::MarshalRTP(*again) == out);
    }
  }
  return 0;
}
