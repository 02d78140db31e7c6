// Durations and times that a server sends as plain numbers (any signed
// 64-bit value can arrive). A base::Duration counts nanoseconds and holds
// only about 292 years, so each value is bounded in its own unit before it
// becomes one.
#pragma once

#include <cstdint>

#include "base/clock.h"

namespace voxharbor::core {

// RateLimitWait: how long a chat send refused with "rate_limited" waits
// before its next attempt: retryAfterMs, at least 1 ms, at most 60 s.
base::Duration RateLimitWait(int64_t retryAfterMs);

// AFKDue: a user idle for `idle` has reached the server's away limit of
// afkAfterSec seconds (a limit of 0 or less is never reached).
bool AFKDue(int64_t afkAfterSec, base::Duration idle);

// TokenReusable: a file token that expires at expiresAtMs (Unix time in
// milliseconds) still has more than margin left at nowMs.
bool TokenReusable(int64_t expiresAtMs, int64_t nowMs, base::Duration margin);

}  // namespace voxharbor::core
