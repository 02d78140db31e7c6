/*
 * Checks the classification, the exact error texts and the configuration defaults without opening
 * a connection. Small helpers build error chains by hand, shaped like those of a dial: a DialError
 * around an OpError around an ErrnoError. One table runs whole chains through ErrCode, including
 * joins that make two rules compete; the tests after it take the internal predicates, the texts
 * and Config::Defaults on their own.
 */
#include "client/signal/errcode.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/context.h"
#include "client/signal/cert.h"
#include "client/signal/conn.h"
#include "client/signal/neterror.h"

namespace voxharbor::signal {
namespace {

// The upgrade rows with an HTTP status pass it both here and in a StatusError, but ErrCode reads
// only the one stored here. The default 0 stands for a dial that got no HTTP refusal.
base::Error dialErr(std::string_view stage, base::Error cause, int status = 0) {
  return base::MakeError<DialError>("host1:9987", std::string(stage), status, std::move(cause));
}
base::Error sys(int n) { return base::MakeError<ErrnoError>(n); }
// The operation name matters: only "dial" lets an EACCES or EADDRINUSE count as a failed connect.
base::Error op(std::string o, base::Error cause) {
  return base::MakeError<OpError>(std::move(o), "10.1.2.3:9987", std::move(cause));
}

TEST(ErrCode, Rules) {
  const base::Error timeout = base::MakeError<TimeoutError>();
  const base::Error dns = base::MakeError<DNSError>("nowhere.invalid", "no such host");
  const base::Error tls = base::MakeError<TLSError>("certificate verify failed");
  struct Case {
    const char* name;
    base::Error err;
    std::string code;
  };
  // The joins pin the order of the rules: cancelled joined with refused gives "" because
  // cancellation is tested first. EACCES under "read" at the TLS stage is no blocked connect, so
  // the stage rule gives "tls". In the last row the DialError has no time-out below it, yet the
  // one in the other branch turns "tls" into "timeout_tls". The "net down" and "host down" rows
  // carry no DialError, which shows that the errno rules need no stage.
  const Case cases[] = {
      {"no error", base::Error(), ""},
      {"cancelled at any stage", dialErr(kStageUpgrade, base::kErrCanceled), ""},
      {"cancelled wins over refused", base::Join({base::kErrCanceled, op("dial", sys(ECONNREFUSED))}), ""},
      {"dns inside tcp connect", dialErr(kStageTCP, op("dial", dns)), "dns"},
      {"refused", dialErr(kStageTCP, op("dial", sys(ECONNREFUSED))), "refused"},
      {"net unreachable", dialErr(kStageTCP, op("dial", sys(ENETUNREACH))), "unreachable"},
      {"host unreachable", dialErr(kStageTCP, op("dial", sys(EHOSTUNREACH))), "unreachable"},
      {"net down", op("dial", sys(ENETDOWN)), "unreachable"},
      {"host down", op("read", sys(EHOSTDOWN)), "unreachable"},
      {"blocked EACCES", dialErr(kStageTCP, op("dial", sys(EACCES))), "blocked_local"},
      {"blocked EPERM", op("dial", sys(EPERM)), "blocked_local"},
      {"EACCES outside a connect", dialErr(kStageTLS, op("read", sys(EACCES))), "tls"},
      {"EPERM alone", sys(EPERM), ""},
      {"login time-out", dialErr(kStageLogin, base::Wrap("hello", ErrRequestTimeout)), "timeout_hello"},
      {"login refused by server", dialErr(kStageLogin, base::NewError("banned")), ""},
      {"connect time-out", dialErr(kStageTCP, timeout), "timeout_connect"},
      {"connect ETIMEDOUT", dialErr(kStageTCP, op("dial", sys(ETIMEDOUT))), "timeout_connect"},
      {"connect deadline", dialErr(kStageTCP, base::kErrDeadlineExceeded), "timeout_connect"},
      {"connect other failure", dialErr(kStageTCP, base::NewError("odd")), ""},
      {"tls time-out", dialErr(kStageTLS, timeout), "timeout_tls"},
      {"tls other", dialErr(kStageTLS, base::NewError("unexpected EOF")), "tls"},
      {"upgrade time-out", dialErr(kStageUpgrade, base::kErrDeadlineExceeded), "timeout_hello"},
      {"upgrade status 0 no time-out", dialErr(kStageUpgrade, base::NewError("x")), ""},
      {"upgrade 403", dialErr(kStageUpgrade, base::MakeError<StatusError>(403), 403), "forbidden"},
      {"upgrade 429", dialErr(kStageUpgrade, base::MakeError<StatusError>(429), 429), "server_busy"},
      {"upgrade 503", dialErr(kStageUpgrade, base::MakeError<StatusError>(503), 503), "server_busy"},
      {"upgrade 404", dialErr(kStageUpgrade, base::MakeError<StatusError>(404), 404), "bad_handshake"},
      {"upgrade 301", dialErr(kStageUpgrade, base::MakeError<StatusError>(301), 301), "bad_handshake"},
      {"hello time-out", dialErr(kStageHello, timeout), "timeout_hello"},
      {"hello unusable", dialErr(kStageHello, ErrBadHandshake), "bad_handshake"},
      {"bad handshake alone", base::Wrap("x", ErrBadHandshake), "bad_handshake"},
      {"tls error alone", base::Wrap("x", tls), "tls"},
      {"no certificate", ErrNoCertificate, "tls"},
      {"lost after login", base::WrapText("connection lost: EOF", base::Join({ErrConnectionLost, base::NewError("EOF")})), ""},
      {"server stopped", ErrServerStopped, ""},
      {"plain error", base::NewError("something"), ""},
      {"join searched branch by branch", base::Join({base::NewError("a"), base::Wrap("b", op("dial", sys(ECONNREFUSED)))}), "refused"},
      {"first DialError decides", base::Join({dialErr(kStageTLS, base::NewError("x")), dialErr(kStageTCP, base::NewError("y"))}), "tls"},
      {"time-out anywhere counts", base::Join({dialErr(kStageTLS, base::NewError("x")), timeout}), "timeout_tls"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrCode(c.err), c.code) << c.name << ": " << c.err.Message();
  }
}

TEST(ErrCode, ChainTests) {
  using namespace internal;
  EXPECT_TRUE(transientDialErr(op("dial", sys(EADDRINUSE))));
  EXPECT_TRUE(transientDialErr(op("dial", sys(EADDRNOTAVAIL))));
  EXPECT_TRUE(transientDialErr(base::Wrap("x", op("dial", sys(ENOBUFS)))));
  // The same errno passed under "dial" just above; a failed read is not a failed connect, so it
  // must not look transient.
  EXPECT_FALSE(transientDialErr(op("read", sys(ENOBUFS))));
  EXPECT_FALSE(transientDialErr(op("dial", sys(ECONNREFUSED))));
  // Without an OpError nothing in the chain says that a connect failed.
  EXPECT_FALSE(transientDialErr(sys(EADDRINUSE)));
  EXPECT_TRUE(isTimeout(base::Wrap("x", base::kErrDeadlineExceeded)));
  EXPECT_TRUE(isTimeout(base::Join({base::NewError("a"), base::MakeError<TimeoutError>()})));
  EXPECT_FALSE(isTimeout(base::kErrCanceled));
  EXPECT_TRUE(isTLSError(base::Wrap("x", base::MakeError<TLSError>("alert"))));
  // The type decides, not the text.
  EXPECT_FALSE(isTLSError(base::NewError("tls: looks like one")));
  int visited = 0;
  // The test never matches, so the walk cannot stop early and must reach each error once, through
  // both branches of the join.
  EXPECT_FALSE(anyInChain(base::Join({base::NewError("a"), base::Wrap("b", base::NewError("c"))}),
                          [&](const base::Error&) {
                            ++visited;
                            return false;
                          }));
  EXPECT_EQ(visited, 4);  // join, a, b, c
}

TEST(ErrorTexts, Exact) {
  EXPECT_EQ(ErrClosed.Message(), "signaling connection closed");
  EXPECT_EQ(ErrRequestTimeout.Message(), "request timed out");
  EXPECT_EQ(ErrQueueFull.Message(), "signaling write queue full");
  EXPECT_EQ(ErrServerStopped.Message(), "server stopped responding");
  EXPECT_EQ(ErrBadHandshake.Message(), "unexpected server handshake");
  EXPECT_EQ(ErrConnectionLost.Message(), "connection lost");
  // Each layer writes its own part and then its cause's text, so this one string checks three
  // Message methods together.
  EXPECT_EQ(dialErr(kStageTCP, op("dial", sys(ECONNREFUSED))).Message(),
            "connect host1:9987: tcp connect: dial tcp 10.1.2.3:9987: connection refused");
  // held keeps the chain alive while de points into it.
  base::Error held = dialErr(kStageTCP, sys(ECONNREFUSED));
  const auto* de = base::As<DialError>(held);
  ASSERT_NE(de, nullptr);
  // The cause stays reachable by type, not only as text.
  EXPECT_TRUE(base::As<ErrnoError>(de->Err));
}

TEST(Config, Defaults) {
  Config cfg;
  cfg.Defaults();
  EXPECT_EQ(cfg.RequestTimeout, std::chrono::seconds(5));
  EXPECT_EQ(cfg.PingInterval, std::chrono::seconds(5));
  // Derived from the ping interval: 3 x 5 s.
  EXPECT_EQ(cfg.IdleTimeout, std::chrono::seconds(15));
  EXPECT_EQ(cfg.QueueSize, 256);
  EXPECT_EQ(cfg.EventQueue, 1024);
  EXPECT_EQ(cfg.EventBytes, size_t(64) << 20);
  EXPECT_EQ(cfg.ConnectTimeout, std::chrono::seconds(5));
  EXPECT_EQ(cfg.TLSTimeout, std::chrono::seconds(5));
  EXPECT_EQ(cfg.WriteTimeout, std::chrono::seconds(10));
  // Calling an empty std::function throws, so the default has to be a real callable.
  EXPECT_TRUE(cfg.Handler);
  // An unset IdleTimeout follows the interval that was given, 3 x 2 s = 6 s, not the usual 15 s. A
  // negative size is replaced just as a zero one is.
  Config other;
  other.PingInterval = std::chrono::seconds(2);
  other.QueueSize = -3;
  other.Defaults();
  EXPECT_EQ(other.IdleTimeout, std::chrono::seconds(6));
  EXPECT_EQ(other.QueueSize, 256);
}

}  // namespace
}  // namespace voxharbor::signal
