#include "client/core/session/server_times.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace voxharbor::core {
namespace {

using namespace std::chrono_literals;

// Each value is read as all three: a rate limit's "retryAfterMs", the
// server's "afkAfterSec" against a user idle for an hour, and a file
// token's "expiresAt" at a fixed now.
TEST(ServerTimes, ExtremeValuesAreBoundedInTheirOwnUnit) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kNow = 1'700'000'000'000;  // ms since 1970
  constexpr base::Duration kIdle = 1h;
  struct Row {
    const char* name;
    int64_t value;
    base::Duration wait;
    bool afkDue;
    bool tokenReusable;
  };
  const Row rows[] = {
      {"largest", kMax, 60s, false, true},
      {"smallest", kMin, 1ms, false, false},
      {"past the nanosecond range", kMax / 1000, 60s, false, true},
      {"far negative", -(kMax / 1000), 1ms, false, false},
      {"a minute past now", kNow + 60'000, 60s, false, false},
      {"just over a minute past now", kNow + 60'001, 60s, false, true},
      {"zero", 0, 1ms, false, false},
      {"one hour in seconds", 3600, 3600ms, true, false},
      {"just over an hour in seconds", 3601, 3601ms, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(RateLimitWait(r.value), r.wait);
    EXPECT_EQ(AFKDue(r.value, kIdle), r.afkDue);
    EXPECT_EQ(TokenReusable(r.value, kNow, 60s), r.tokenReusable);
  }
}

}  // namespace
}  // namespace voxharbor::core
