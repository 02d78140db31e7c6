/*
 * Checks the failure rules and the JSON form of the connection records. A table runs each kind of
 * error through both Classify and Retryable, which keeps the two in agreement. The delay test uses
 * exact values where the result is fixed and ranges where jitter is involved. The JSON test
 * compares whole strings, so member order and omitted members count too.
 */
#include "client/core/session/conn_state.h"

#include <gtest/gtest.h>

#include "client/signal/address.h"
#include "client/signal/cert.h"
#include "client/signal/conn.h"
#include "proto/messages.h"

namespace voxharbor::core {
namespace {

using namespace std::chrono_literals;

TEST(ConnState, ClassifyAndRetryable) {
  // The space makes the address invalid, which yields a real error for the table below.
  auto invalidAddr = signal::NormalizeAddress("a b:1");
  ASSERT_FALSE(invalidAddr.ok());
  struct Row {
    const char* name;
    base::Error err;
    const char* code;
    const char* text;
    bool retry;
  };
  // A null text means that the error's own message is expected. The wrapped row shows that the
  // code is found through the wrap and that "login" stays out of the text.
  const Row rows[] = {
      {"bad password", proto::NewError("bad_password"), "bad_password", "bad_password", false},
      {"banned with message", proto::NewError("banned", "spam"), "banned", "banned: spam", false},
      {"wrapped final code", base::Wrap("login", proto::NewError("unsupported_version", "v2")),
       "unsupported_version", "unsupported_version: v2", false},
      {"other server code", proto::NewError("server_full"), "server_full", "server_full", true},
      {"rate limited", proto::NewError("rate_limited", "", 100), "rate_limited", "rate_limited", true},
      {"changed certificate",
       base::MakeError<signal::CertChangedError>("h:1", std::string(64, 'a'), std::string(64, 'b')),
       "cert_changed", nullptr, false},
      {"server ended it", base::MakeError<EndError>("kicked", "Kicked from the server", std::nullopt),
       "kicked", "Kicked from the server", false},
      {"invalid address", invalidAddr.error(), "", nullptr, false},
      {"lost link", signal::ErrServerStopped, "", "server stopped responding", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto [code, text] = Classify(row.err);
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(text, row.text ? std::string(row.text) : row.err.Message());
    EXPECT_EQ(Retryable(row.err), row.retry);
  }
  EXPECT_EQ(Classify(base::Error()), (std::pair<std::string, std::string>{}));
}

TEST(ConnState, BackoffJitterAndRetryDelay) {
  // The index is the attempt number, so attempts 0 and 1 both wait 500 ms and 10 s starts at
  // attempt 6.
  const base::Duration want[] = {500ms, 500ms, 1s, 2s, 4s, 8s, 10s, 10s};
  for (int n = 0; n < 8; ++n) EXPECT_EQ(DefaultBackoff(n), want[n]) << n;
  // Jitter is random, so many draws are held against its bounds: 10 s * 0.8 = 8 s, included, and
  // 10 s * 1.2 = 12 s, excluded.
  for (int i = 0; i < 1000; ++i) {
    base::Duration d = Jitter(10s);
    ASSERT_GE(d, 8s);
    ASSERT_LT(d, 12s);
  }
  EXPECT_EQ(RetryAfter(proto::NewError("rate_limited", "", 3000)), 3s);
  EXPECT_EQ(RetryAfter(proto::NewError("rate_limited", "", 90000)), 60s);
  // This many milliseconds would overflow if turned into nanoseconds before the cap was applied.
  EXPECT_EQ(RetryAfter(proto::NewError("rate_limited", "", INT64_MAX)), 60s);
  EXPECT_EQ(RetryAfter(proto::NewError("rate_limited", "", -5)), 0s);
  EXPECT_EQ(RetryAfter(proto::NewError("server_full", "", 3000)), 0s);
  // The larger of the two wins.
  auto none = [](int) { return base::Duration::zero(); };
  // Jitter leaves a zero backoff at zero, so the result is exactly the server's 3 s.
  EXPECT_EQ(ReconnectDelay(none, 2, proto::NewError("rate_limited", "", 3000)), 3s);
  // A null backoff falls back to DefaultBackoff: 500 ms for attempt 1, spread to 400 ms up to 600
  // ms.
  base::Duration d = ReconnectDelay(nullptr, 1, signal::ErrServerStopped);
  EXPECT_GE(d, 400ms);
  EXPECT_LT(d, 600ms);
}

TEST(ConnState, JSONOmitsEmptyMembers) {
  ConnState st;
  auto j = base::json::Marshal(st);
  ASSERT_TRUE(j.ok());
  // An empty address and a false mediaUp are still written; the other empty members are not.
  EXPECT_EQ(*j, R"({"status":"disconnected","address":"","mediaUp":false})");
  st.Ended = std::make_shared<const EndInfo>(EndInfo{"ban", "mod", "", 5});
  st.Attempt = 2;
  j = base::json::Marshal(st);
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(*j, R"({"status":"disconnected","address":"","attempt":2,"mediaUp":false,)"
                R"("ended":{"reason":"ban","by":"mod","expires":5}})");
  // The empty password and the channel 0 must not appear in the output.
  ConnectRequest r{"h:1", "n", "", 0, "bm"};
  j = base::json::Marshal(r);
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(*j, R"({"address":"h:1","nick":"n","bookmarkId":"bm"})");
}

}  // namespace
}  // namespace voxharbor::core
