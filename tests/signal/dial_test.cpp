// Every dial stage failing for real on loopback, with its DialError and
// its classification.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "client/signal/conn.h"
#include "client/signal/errcode.h"
#include "client/signal/neterror.h"
#include "tests/signal/helpers.h"

namespace voxharbor::signal {
namespace {

using namespace testing;
using fakeserver::Behavior;
using fakeserver::FakeServer;

// What a failed dial must show: the DialError's stage and status, and the string ErrCode gives for
// the error. Status stays 0 when the failure came without an HTTP answer, and an empty code means
// ErrCode puts the error in no class.
struct Failure {
  std::string stage;
  int status = 0;
  std::string code;
};

// Returns void because gtest's ASSERT macros need a void function. They leave only this helper, so
// the calling test goes on to its next line after a failed ASSERT.
void expectFailure(const base::Result<std::shared_ptr<Conn>>& r, const Failure& want) {
  ASSERT_FALSE(r.ok());
  const auto* de = base::As<DialError>(r.error());
  ASSERT_NE(de, nullptr) << r.error().Message();
  EXPECT_EQ(de->Stage, want.stage) << r.error().Message();
  EXPECT_EQ(de->Status, want.status);
  EXPECT_EQ(ErrCode(r.error()), want.code) << r.error().Message();
  EXPECT_EQ(r.error().Message().rfind("connect " + de->Address + ": " + want.stage + ": ", 0), 0u)
      << r.error().Message();
}

// The limit bounds the dial as a whole, on top of the limits in cfg. The default of 5s is above
// each of fastConfig's limits for a single stage, so a test of one stage's timeout is ended by
// that timeout and not by this one.
base::Result<std::shared_ptr<Conn>> dialWith(const Config& cfg, base::Duration limit = 5s) {
  auto [ctx, cancel] = timeout(limit);
  auto r = Conn::Dial(ctx, cfg);
  cancel();
  return r;
}

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port asks the kernel to choose a free port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // bind does not write the chosen port back into a, so it has to be read from the socket. Since
  // listen is never called, the port refuses connections.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

TEST(DialStages, RefusedPort) {
  FakeServer server;  // only for the config
  Config cfg = fastConfig(server);
  cfg.Address = "127.0.0.1:" + std::to_string(closedPort());
  auto r = dialWith(cfg);
  expectFailure(r, {"tcp connect", 0, "refused"});
  EXPECT_NE(r.error().Message().find("connection refused"), std::string::npos) << r.error().Message();
}

TEST(DialStages, PlainTextServerIsATLSFailure) {
  FakeServer server;
  Behavior b;
  b.kind = Behavior::Kind::kPlainText;
  server.SetBehavior(b);
  expectFailure(dialWith(fastConfig(server)), {"tls handshake", 0, "tls"});
}

TEST(DialStages, TLSHandshakeTimeout) {
  FakeServer server;
  Behavior b;
  b.kind = Behavior::Kind::kStallTLS;
  server.SetBehavior(b);
  Config cfg = fastConfig(server);
  // Far below dialWith's 5s, so the handshake's own limit ends the dial. The stage is the same as
  // for a plain-text server, and only the code tells a timeout from a broken handshake.
  cfg.TLSTimeout = 100ms;
  expectFailure(dialWith(cfg), {"tls handshake", 0, "timeout_tls"});
}

TEST(DialStages, UpgradeNeverAnswered) {
  FakeServer server;
  Behavior b;
  b.kind = Behavior::Kind::kStallUpgrade;
  server.SetBehavior(b);
  auto r = dialWith(fastConfig(server), 1s);  // only the caller's limit bounds the upgrade
  // An upgrade that runs out of time shares its code with a server hello that never comes; the
  // stage tells the two apart.
  expectFailure(r, {"websocket upgrade", 0, "timeout_hello"});
  EXPECT_TRUE(base::Is(r.error(), base::kErrDeadlineExceeded));
}

TEST(DialStages, CancelledDialHasNoCode) {
  FakeServer server;
  Behavior b;
  b.kind = Behavior::Kind::kStallUpgrade;
  server.SetBehavior(b);
  // This context has no deadline, so the dial can end as cancelled only through the call to c
  // below.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Dial blocks the test's thread, so the cancel has to come from another one. The init-capture
  // copies cancel because before C++20 a lambda cannot capture a structured binding by its name.
  std::thread canceller([&, c = cancel] {
    server.WaitHandshakes(1);  // the dial is at the upgrade
    c();
  });
  auto r = Conn::Dial(ctx, fastConfig(server));
  // Joined before the checks: the thread uses server, and destroying a std::thread that is still
  // joinable ends the program.
  canceller.join();
  expectFailure(r, {"websocket upgrade", 0, ""});
  EXPECT_TRUE(base::Is(r.error(), base::kErrCanceled));

  // Cancelled before it began: stops at the first stage.
  auto [done, cancelDone] = base::WithCancel(base::Background());
  cancelDone();
  expectFailure(Conn::Dial(done, fastConfig(server)), {"tcp connect", 0, ""});
}

TEST(DialStages, UpgradeStatuses) {
  // The DialError must carry the exact status in each row, also where several statuses share a
  // code: 429 and 503 are both "server_busy", while 404, 302, 500 and a bare 101 are all
  // "bad_handshake".
  const std::pair<int, std::string> cases[] = {
      {403, "forbidden"}, {429, "server_busy"}, {503, "server_busy"},
      {404, "bad_handshake"}, {302, "bad_handshake"}, {500, "bad_handshake"},
      {101, "bad_handshake"},  // switching, but without the upgrade's headers
  };
  FakeServer server;
  for (const auto& [status, code] : cases) {
    // Adds the status to the messages of failures inside expectFailure, which would otherwise not
    // name the row.
    SCOPED_TRACE(status);
    Behavior b;
    b.kind = Behavior::Kind::kUpgradeStatus;
    b.status = status;
    // The dial must report the 302 itself. If it followed the redirect, the error would describe
    // the second address instead.
    if (status == 302) b.location = "wss://elsewhere.example/ws";
    server.SetBehavior(b);
    expectFailure(dialWith(fastConfig(server)), {"websocket upgrade", status, code});
  }
}

TEST(DialStages, NoServerHello) {
  FakeServer server;
  Behavior b;
  b.kind = Behavior::Kind::kNoHello;
  server.SetBehavior(b);
  Config cfg = fastConfig(server);
  // Lowered from fastConfig's 1s to keep the test short; it also lies well below dialWith's 5s.
  cfg.RequestTimeout = 100ms;
  expectFailure(dialWith(cfg), {"waiting for server hello", 0, "timeout_hello"});
}

TEST(DialStages, UnusableServerHello) {
  // The bool says whether the message goes out as binary. The last row has a filled nonce and a
  // version, so its frame type alone must make the dial fail.
  const std::pair<std::string, bool> cases[] = {
      {R"({"t":"ok","id":1})", false},
      {R"({"t":"server.hello","d":{"version":1,"nonce":""}})", false},
      {R"({"t":"server.hello"})", false},
      {R"({"t":"server.hello","d":{"nonce":5}})", false},
      {"not json", false},
      {R"({"t":"server.hello","d":{"version":1,"nonce":"abc"}})", true},  // binary
  };
  FakeServer server;
  for (const auto& [first, binary] : cases) {
    SCOPED_TRACE(first);
    Behavior b;
    b.firstMessage = first;
    b.firstBinary = binary;
    server.SetBehavior(b);
    auto r = dialWith(fastConfig(server));
    expectFailure(r, {"waiting for server hello", 0, "bad_handshake"});
    EXPECT_TRUE(base::Is(r.error(), ErrBadHandshake));
  }
  // The version is not checked here.
  Behavior b;
  // Only the version is set, and the dial must succeed with it. ServerHello hands the 7 on, so
  // judging it is left to the caller.
  b.version = 7;
  server.SetBehavior(b);
  auto r = dialWith(fastConfig(server));
  // An ASSERT, because the next line dereferences the result.
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ((*r)->ServerHello().Version, 7);
}

TEST(DialStages, NoCertificateCheckFailureIsTLS) {
  // A certificate the check refuses for another reason than a changed pin
  // gives a DialError of stage "tls handshake".
  base::Error err = base::MakeError<DialError>("a:1", "tls handshake", 0, ErrNoCertificate);
  EXPECT_EQ(ErrCode(err), "tls");
  EXPECT_EQ(err.Message(), "connect a:1: tls handshake: server sent no certificate");
}

TEST(DialStages, ConnectTimeout) {
  // A listener whose accept queue is full lets further connection
  // attempts hang: the kernel drops their SYNs.
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Linux still queues a connection with a backlog of 0, so the loop below connects until one
  // attempt hangs, with at most 8 tries.
  ASSERT_EQ(::listen(lfd, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  bool hung = false;
  for (int i = 0; i < 8 && !hung; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // 100000 microseconds, or 100ms. On Linux the send timeout also bounds a blocking connect, so
    // a hanging attempt fails here instead of waiting through the kernel's SYN retries.
    timeval tv{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) hung = true;
    // The sockets stay open until the dial is over, since nothing accepts them and they are what
    // keeps the queue full. The one that hung is kept too, so that it gets closed with the rest.
    fillers.push_back(fd);
  }
  if (!hung) {
    // Closed by hand here because GTEST_SKIP returns from the test.
    for (int fd : fillers) ::close(fd);
    ::close(lfd);
    GTEST_SKIP() << "this kernel accepts beyond the backlog";
  }
  FakeServer server;
  Config cfg = fastConfig(server);
  cfg.Address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  // Below fastConfig's 2s and dialWith's 5s, so this limit is the one that must end the attempt
  // and give "timeout_connect".
  cfg.ConnectTimeout = 150ms;
  expectFailure(dialWith(cfg), {"tcp connect", 0, "timeout_connect"});
  for (int fd : fillers) ::close(fd);
  ::close(lfd);
}

}  // namespace
}  // namespace voxharbor::signal
