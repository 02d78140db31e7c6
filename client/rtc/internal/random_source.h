// The random source of connections: SSRCs, the CNAME, the SDP session id
// and the ICE tie-breaker. A failing source fails the creation of what
// needs the value; nothing falls back to a predictable number.
//
//   auto ssrc = RandomSSRC();
//   if (!ssrc.ok()) return ssrc.error();   // "rtc: random source failed"
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace voxharbor::rtc {

extern const base::Error kErrRandomSource;  // "rtc: random source failed"

// RandomFill: fills out from the system's secure source; kErrRandomSource
// when it fails.
[[nodiscard]] base::Error RandomFill(std::span<uint8_t> out);
// RandomSSRC: a non-zero 32-bit number.
base::Result<uint32_t> RandomSSRC();
// RandomU62: a number below 2^62 (the SDP session id, CNAMEs).
base::Result<uint64_t> RandomU62();

// SetRandomSourceForTest: replaces the system source (null restores it),
// so tests can make it fail. Not for concurrent use with connections
// being made.
using RandomSourceFn = base::Error (*)(std::span<uint8_t> out);
void SetRandomSourceForTest(RandomSourceFn fn);

}  // namespace voxharbor::rtc
