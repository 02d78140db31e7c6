// The SDP parser. A description that parses writes a text that parses.
#include <string_view>

#include "client/rtc/sdp/sdp.h"
#include "fuzz/fuzz_target.h"

namespace rtc = voxharbor::rtc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto desc = rtc::ParseSDP(text);
  if (desc.ok()) {
    FUZZ_DECODED();
    std::string written = rtc::WriteSDP(*desc);
    FUZZ_CHECK(rtc::ParseSDP(written).ok());
  }
  (void)rtc::FmtpValue(text, "profile-level-id");
  return 0;
}
