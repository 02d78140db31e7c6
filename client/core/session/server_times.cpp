#include "client/core/session/server_times.h"

#include <algorithm>
#include <chrono>

#include "client/core/chat/outbox.h"

namespace voxharbor::core {

namespace {

int64_t wholeMillis(base::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

base::Duration RateLimitWait(int64_t retryAfterMs) {
  // Clamped in milliseconds: the bounds fit any Duration, the value may not.
  return std::chrono::milliseconds(
      std::clamp(retryAfterMs, wholeMillis(kRateLimitMin), wholeMillis(kRateLimitMax)));
}

bool AFKDue(int64_t afkAfterSec, base::Duration idle) {
  if (afkAfterSec <= 0) return false;
  // Compared in whole seconds: an idle time reaches n seconds exactly when
  // its whole seconds do, and no count of seconds is turned into
  // nanoseconds.
  return std::chrono::duration_cast<std::chrono::seconds>(idle).count() >= afkAfterSec;
}

bool TokenReusable(int64_t expiresAtMs, int64_t nowMs, base::Duration margin) {
  int64_t left = 0;
  // A difference beyond the 64-bit range is far on one side or the other.
  if (__builtin_sub_overflow(expiresAtMs, nowMs, &left)) return expiresAtMs > nowMs;
  return left > wholeMillis(margin);
}

}  // namespace voxharbor::core
