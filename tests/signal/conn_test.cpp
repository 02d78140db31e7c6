/*
 * Exercises the signaling client connection against a fake server running in the test process,
 * from dialing and certificate checks through requests and events to keep-alive and limits. A
 * typical test dials, accepts the matching server session and then scripts that session by hand,
 * so the test decides the order of messages. Go returns at once and its result is collected later,
 * which lets one thread play both sides, while the blocking Request needs a second thread when an
 * answer is expected. Events arrive on another thread after StartEvents. The client reads its
 * messages in order, so a reply sent after events proves those were read.
 */
#include "client/signal/conn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "client/signal/address.h"
#include "client/signal/auth.h"
#include "client/signal/errcode.h"
#include "proto/messages.h"
#include "tests/signal/helpers.h"

namespace voxharbor::signal {
namespace {

using namespace testing;
using fakeserver::Behavior;
using fakeserver::FakeServer;

// Records events handed to the handler.
struct EventLog {
  // Guards types, which the connection's handler thread appends to while the test thread reads it.
  std::mutex mu;
  // An entry is the event type, followed by a space and the raw payload if there is one, as in "e1
  // {\"n\":1}". Drained calls go into the same list, so a test can check their order relative to
  // the events.
  std::vector<std::string> types;
  base::Kick changed;
  // The returned closure keeps a pointer to this log, so the log has to outlive the connection;
  // the tests declare it before conn for that reason.
  Handler handler() {
    return [this](const proto::Envelope& e) {
      {
        std::lock_guard lk(mu);
        types.push_back(e.T + (e.D.empty() ? "" : " " + e.D.text));
      }
      // Notified after the lock is released, so the woken waiter does not run straight into a held
      // mutex.
      changed.Notify();
    };
  }
  // drained records Config::Drained's calls as "drained".
  std::function<void()> drained() {
    return [this] {
      {
        std::lock_guard lk(mu);
        types.push_back("drained");
      }
      changed.Notify();
    };
  }
  // waitFor waits until n events were handled.
  bool waitFor(size_t n) {
    // Gives up after 5 s and returns false. It returns true for more than n entries too, so
    // callers compare get() afterwards to catch a surplus event.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      {
        std::lock_guard lk(mu);
        if (types.size() >= n) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Waiting in slices of 100 ms means that a missed wake-up delays the next look at the count
      // by one slice at most.
      changed.WaitFor(100ms);
    }
  }
  // Returns a copy made under the lock, so the caller can compare it while further events arrive.
  std::vector<std::string> get() {
    std::lock_guard lk(mu);
    return types;
  }
};

TEST(Dial, DefaultsAndWhatTheServerSees) {
  FakeServer server;
  Config cfg;  // real default timings
  cfg.Address = server.Address();
  cfg.UserAgent = "voxharbor-desktop/test";
  cfg.Logger = base::Logger(std::make_shared<base::CaptureHandler>());
  auto conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  EXPECT_EQ(conn->Address(), server.Address());
  EXPECT_EQ(conn->Host(), "127.0.0.1");
  EXPECT_EQ(conn->RemoteAddr(), server.Address());
  EXPECT_EQ(conn->Verified(), "new");
  EXPECT_EQ(conn->CertFP(), server.Certificate().fingerprint);
  // The client's copy of the server hello must carry the nonce of this very session, since the
  // login signature is built on it.
  EXPECT_EQ(conn->ServerHello().Nonce, session->Nonce());
  EXPECT_EQ(conn->ServerHello().Version, 1);
  EXPECT_EQ(session->Path(), "/ws");
  EXPECT_EQ(session->UserAgent(), "voxharbor-desktop/test");
  EXPECT_EQ(server.LastSNI(), "");  // no SNI for an IP address
  EXPECT_EQ(server.LastALPN(), std::vector<std::string>{"http/1.1"});
  EXPECT_FALSE(conn->Err());
  // The test has answered no ping yet, so there is no round trip to report and the value is still
  // zero.
  EXPECT_EQ(conn->RTT(), base::Duration::zero());

  // The first request carries call number 1, the next 2.
  auto c1 = conn->Go("a");
  // A typed payload is serialized into "d", while the call without one above reaches the server
  // with an empty d.
  auto c2 = conn->Go("b", proto::Ping{7});
  auto e1 = session->NextEnvelope();
  auto e2 = session->NextEnvelope();
  ASSERT_TRUE(e1 && e2);
  EXPECT_EQ(e1->t, "a");
  EXPECT_EQ(e1->id, 1u);
  EXPECT_EQ(e1->d, "");
  EXPECT_EQ(e2->id, 2u);
  EXPECT_EQ(e2->d, R"({"ts":7})");
  // Close performs the WebSocket closing handshake with 1000, the code for a normal closure,
  // instead of just dropping the socket.
  conn->Close();
  EXPECT_TRUE(session->WaitClosed());
  EXPECT_EQ(session->CloseCode(), 1000);
}

// An empty agent must leave the header out altogether, not send it blank. The host is given in
// upper case to show that both the reported address and the TLS server name are lowercased.
TEST(Dial, NoUserAgentWhenEmptyAndSNIForNames) {
  FakeServer server;
  Config cfg = fastConfig(server);
  cfg.UserAgent = "";
  cfg.Address = "LOCALHOST:" + std::to_string(server.Port());
  auto conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->HadUserAgent());
  EXPECT_EQ(server.LastSNI(), "localhost");
  EXPECT_EQ(conn->Address(), "localhost:" + std::to_string(server.Port()));
}

// Walks one server through three certificates and dials anew after each change, since a verdict
// belongs to a single handshake. The expected verdicts are "ca", "pinned" and "ca" again.
TEST(Dial, CertificateVerdicts) {
  auto ca = fakeserver::MakeCA("test ca");
  auto roots = std::make_shared<CertPool>();
  roots->AddCert(ca.cert.get());
  auto caLeaf = fakeserver::MakeLeaf(fakeserver::Names({"localhost"}, {"127.0.0.1"}), &ca);
  FakeServer server(caLeaf);

  Config cfg = fastConfig(server);
  cfg.Roots = roots;
  // 64 times 'f' has the form of a fingerprint but does not match the leaf, so a client that
  // looked at the pin first would refuse this server.
  cfg.Pin = std::string(64, 'f');  // a chain that is valid wins over any pin
  auto conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Verified(), "ca");

  // Self-signed and pinned, the pin typed in upper case with colons.
  auto self = fakeserver::LoopbackLeaf();
  server.SetCertificate(self);
  std::string typed;
  // Takes the hex digits in pairs, so "ab12" becomes "AB:12". The pin must be normalized before it
  // is compared, or this spelling would count as a changed certificate.
  for (size_t i = 0; i < self.fingerprint.size(); i += 2) {
    if (i) typed += ':';
    typed += char(std::toupper(self.fingerprint[i]));
    typed += char(std::toupper(self.fingerprint[i + 1]));
  }
  cfg.Roots = nullptr;
  cfg.Pin = typed;
  conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Verified(), "pinned");
  EXPECT_EQ(conn->CertFP(), self.fingerprint);

  // An intermediate presented by the server completes the chain.
  auto inter = fakeserver::MakeCA("intermediate", &ca);
  // The client's pool holds the root alone and the leaf is signed by the intermediate, so the
  // chain can be built only if the certificate the server sends along is used.
  server.SetCertificate(fakeserver::MakeLeaf(fakeserver::Names({}, {"127.0.0.1"}), &inter), {inter});
  cfg.Roots = roots;
  // With the pin cleared, the verdict cannot come from the pinned path of the previous step.
  cfg.Pin = "";
  conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Verified(), "ca");
}

TEST(Dial, IPv6Loopback) {
  auto ca = fakeserver::MakeCA("test ca");
  auto roots = std::make_shared<CertPool>();
  roots->AddCert(ca.cert.get());
  FakeServer server(fakeserver::MakeLeaf(fakeserver::Names({}, {"::1"}), &ca), {}, "::1");
  Config cfg = fastConfig(server);
  // A deliberately unusual spelling: scheme, trailing slash and an uncompressed form of ::1. The
  // client must reduce it to "[::1]:port" for the address and to a bare "::1" for the host.
  cfg.Address = "wss://[0:0::1]:" + std::to_string(server.Port()) + "/";
  cfg.Roots = roots;
  auto conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Address(), "[::1]:" + std::to_string(server.Port()));
  EXPECT_EQ(conn->Host(), "::1");
  EXPECT_EQ(conn->RemoteAddr(), conn->Address());
  EXPECT_EQ(conn->Verified(), "ca");  // checked against the IP SAN
  EXPECT_EQ(server.LastSNI(), "");
}

TEST(Dial, ChangedCertificateIsRefusedBeforeAnythingIsSent) {
  FakeServer server;
  Config cfg = fastConfig(server);
  // Well formed but different from the server's fingerprint. The certificate has no trusted chain
  // here, so the pin decides and the dial must fail.
  cfg.Pin = std::string(64, 'a');
  auto [ctx, cancel] = timeout(5s);
  auto r = Conn::Dial(ctx, cfg);
  ASSERT_FALSE(r.ok());
  const auto* changed = base::As<CertChangedError>(r.error());
  ASSERT_NE(changed, nullptr) << r.error().Message();
  EXPECT_EQ(base::As<DialError>(r.error()), nullptr);  // returned unwrapped
  EXPECT_EQ(changed->Address, server.Address());
  EXPECT_EQ(changed->OldFP, std::string(64, 'a'));
  EXPECT_EQ(changed->NewFP, server.Certificate().fingerprint);
  // The message shortens both fingerprints to their first 16 digits, while OldFP and NewFP in the
  // error keep the full values.
  EXPECT_EQ(r.error().Message(), "server certificate of " + server.Address() +
                                     " changed (pinned aaaaaaaaaaaaaaaa\u2026, got " +
                                     server.Certificate().fingerprint.substr(0, 16) + "\u2026)");
  // One connection but no upgrade places the refusal in the TLS handshake, before the HTTP request
  // that would open the WebSocket.
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(server.Upgrades(), 0);  // the handshake really stopped: no request went out
  EXPECT_FALSE(server.Accept(50ms));
  EXPECT_EQ(ErrCode(r.error()), "");  // the core tests for a changed certificate itself
}

// No server is started: the address is rejected while it is parsed, and the error must not be
// dressed up as a failed dial.
TEST(Dial, InvalidAddressDialsNothing) {
  auto [ctx, cancel] = timeout(5s);
  Config cfg;
  cfg.Address = "ws://host1";
  auto r = Conn::Dial(ctx, cfg);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrInvalidAddress));
  EXPECT_EQ(base::As<DialError>(r.error()), nullptr);
}

TEST(Login, SignedHelloVerifiedByTheServer) {
  FakeServer server;
  auto conn = mustDial(fastConfig(server));
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);

  // Ed25519 private key in the 64-byte layout: a 32-byte seed followed by the public key. The seed
  // is the fixed sequence 200, 199, down to 169, which makes the key the same on each run.
  std::vector<uint8_t> key(64);
  for (int i = 0; i < 32; ++i) key[i] = uint8_t(200 - i);
  {
    EVP_PKEY* pk = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.data(), 32);
    size_t len = 32;
    // Derives the public half from the seed and writes it behind it. The two halves must belong
    // together, or the server could not verify the signature. len goes in as the buffer size and
    // comes back as the length written.
    EVP_PKEY_get_raw_public_key(pk, key.data() + 32, &len);
    EVP_PKEY_free(pk);
  }
  proto::Hello hello;
  hello.Version = 1;
  hello.Nick = "ann";
  // Signing has to wait until the dial is done, because the nonce and the certificate fingerprint
  // come from this connection. A hello signed for one connection does not fit another.
  SignHello(hello, key, conn->ServerHello().Nonce, conn->CertFP());

  std::atomic<bool> verified{false};
  // Request blocks until the reply is in, so the server's part must run on its own thread. If the
  // hello never comes, that thread returns without replying and Request ends with the 5 s context.
  std::thread serverSide([&] {
    auto req = session->NextEnvelope();
    if (!req || req->t != "hello") return;
    std::string why = session->VerifyHello(req->d);
    verified = why.empty();
    EXPECT_EQ(why, "");
    session->Reply(req->id, R"({"version":1,"software":"x","name":"Renamed","nonce":"n","passwordRequired":true})");
  });
  proto::ServerHello reply;
  auto [ctx, cancel] = timeout(5s);
  base::Error err = conn->Request(ctx, "hello", hello, &reply);
  // Joined before the checks, so that verified has its final value whether or not the request
  // succeeded.
  serverSide.join();
  EXPECT_FALSE(err) << err.Message();
  EXPECT_TRUE(verified);
  EXPECT_EQ(reply.Name, "Renamed");
  EXPECT_TRUE(reply.PasswordRequired);
}

TEST(Requests, RepliesMatchedByCallNumber) {
  FakeServer server;
  auto conn = mustDial(fastConfig(server));
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  // Two calls are outstanding at once, so that the replies can be sent in the reverse order and
  // must find their call by number rather than by position.
  auto a = conn->Go("a");
  auto b = conn->Go("b");
  auto ea = session->NextEnvelope();
  auto eb = session->NextEnvelope();
  ASSERT_TRUE(ea && eb);
  // Out of order, with noise: id 0, an unknown id, a duplicate.
  session->Reply(0, R"({"ts":0})");
  session->Reply(999, R"({"ts":999})");
  session->Reply(eb->id, R"({"ts":2})");
  session->Reply(ea->id, R"({"ts":1})");
  session->Reply(ea->id, R"({"ts":111})");
  proto::Ping pa, pb;
  EXPECT_FALSE(a->Decode(pa));
  EXPECT_FALSE(b->Decode(pb));
  EXPECT_EQ(pa.TS, 1);
  EXPECT_EQ(pb.TS, 2);
  EXPECT_EQ(a->Reply().T, "ok");
  // Replies that match no waiting call are dropped; they must not count as a protocol error that
  // ends the connection.
  EXPECT_FALSE(conn->Err());

  // A reply that does not fit fails like any wire decode, with its prefix.
  auto c = conn->Go("c");
  auto ec = session->NextEnvelope();
  ASSERT_TRUE(ec);
  // "ts" is a number in Ping, so a string makes the decode fail. The "ok" in the expected message
  // is the type of the reply being decoded, not a verdict.
  session->Reply(ec->id, R"({"ts":"soon"})");
  proto::Ping pc;
  base::Error bad = c->Decode(pc);
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad.Message().starts_with("proto: decode ok: json: ")) << bad.Message();

  // A request without payload but with a reply to fill.
  std::thread serverSide([&] {
    // Replies only if the request really had no payload. Otherwise no reply is sent and the
    // failure shows up as an error from Request.
    auto req = session->NextOf("no.body");
    if (req && req->d.empty()) session->Reply(req->id, R"({"ts":42})");
  });
  proto::Ping filled;
  // A null context sets no limit of its own; the configured RequestTimeout still ends the wait.
  EXPECT_FALSE(conn->Request(nullptr, "no.body", &filled));
  serverSide.join();
  EXPECT_EQ(filled.TS, 42);
}

TEST(Requests, ErrorReplies) {
  FakeServer server;
  auto conn = mustDial(fastConfig(server));
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  struct Case {
    std::string d;  // "" for no "d"
    // What the caller should see. text is the full message, "code: msg", or the code alone when
    // msg is empty, as in the rate_limited case. An error without a usable code, whether missing,
    // empty, of the wrong type or not an object, turns into "internal".
    std::string code, msg, text;
  };
  const Case cases[] = {
      {R"({"code":"forbidden","msg":"no"})", "forbidden", "no", "forbidden: no"},
      {R"({"code":"rate_limited","retryAfterMs":1500})", "rate_limited", "", "rate_limited"},
      {"", "internal", "malformed error response", "internal: malformed error response"},
      {R"({"code":""})", "internal", "malformed error response", "internal: malformed error response"},
      {R"({"code":5})", "internal", "malformed error response", "internal: malformed error response"},
      {R"("text")", "internal", "malformed error response", "internal: malformed error response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    auto call = conn->Go("x");
    auto req = session->NextEnvelope();
    ASSERT_TRUE(req);
    // The frame is put together by hand so that "d" can be left out or malformed. With id 1 the
    // first case gives {"t":"err","id":1,"d":{"code":"forbidden","msg":"no"}}.
    std::string m = "{\"t\":\"err\",\"id\":" + std::to_string(req->id);
    if (!c.d.empty()) m += ",\"d\":" + c.d;
    session->SendText(m + "}");
    base::Error err = call->Err();
    const auto* perr = base::As<proto::Error>(err);
    ASSERT_NE(perr, nullptr) << err.Message();
    EXPECT_EQ(perr->Code, c.code);
    EXPECT_EQ(perr->Msg, c.msg);
    EXPECT_EQ(err.Message(), c.text);
  }
  // Even malformed error replies fail just their own call and leave the connection open.
  EXPECT_FALSE(conn->Err());
}

TEST(Requests, TimeoutThenLateReplyIgnored) {
  FakeServer server;
  Config cfg = fastConfig(server);
  // Short, so the test does not wait long. The reply is sent after Request has returned, which
  // makes it late by construction and needs no sleep.
  cfg.RequestTimeout = 100ms;
  EventLog log;
  cfg.Handler = log.handler();
  auto conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  conn->StartEvents();
  base::Error err = conn->Request(nullptr, "ping", proto::Ping{1});
  EXPECT_TRUE(base::Is(err, ErrRequestTimeout));
  EXPECT_EQ(err.Message(), "ping: request timed out");
  // The request did go out before the timeout; it is fetched now because the late reply needs its
  // number.
  auto req = session->NextEnvelope();
  ASSERT_TRUE(req);
  session->Reply(req->id, R"({"ts":1})");  // late: ignored
  session->Event("alive");                  // read after the late reply
  ASSERT_TRUE(log.waitFor(1));
  EXPECT_EQ(log.get(), std::vector<std::string>{"alive"});  // the reply was no event
  EXPECT_FALSE(conn->Err());  // the connection stays open
}

TEST(Requests, CallerContextEnds) {
  FakeServer server;
  auto conn = mustDial(fastConfig(server));
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceller([&, c = cancel] {
    // Waiting for the request to reach the server makes sure that the cancellation hits a call in
    // flight and not one that has yet to be sent.
    if (session->NextEnvelope()) c();  // cancel once the request is out
  });
  base::Error err = conn->Request(ctx, "slow");
  canceller.join();
  EXPECT_TRUE(base::Is(err, base::kErrCanceled)) << err.Message();
  // The number can be written as 1 because "slow" was the first call on a fresh connection.
  session->Reply(1);  // late reply to the abandoned call: ignored
  std::thread serverSide([&] {
    if (auto next = session->NextOf("again")) session->Reply(next->id);
  });
  // A second request must still be matched to its own reply after the abandoned one.
  EXPECT_FALSE(conn->Request(nullptr, "again"));
  serverSide.join();
}

TEST(Requests, CallNumbersWrapToOne) {
  FakeServer server;
  auto conn = mustDial(fastConfig(server));
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  // Starts one below the largest 32-bit number, so the three calls get 4294967295, 1 and 2. Zero
  // is skipped because it stands for a message without a call, and a reply to it would match
  // nothing.
  conn->SetLastCallNumberForTesting(4294967294u);
  auto a = conn->Go("a");
  auto b = conn->Go("b");
  auto c = conn->Go("c");
  EXPECT_EQ(a->id, 4294967295u);
  EXPECT_EQ(b->id, 1u);
  EXPECT_EQ(c->id, 2u);
  // Reads the number back on the server's side, to show that the largest value survives the trip
  // through JSON.
  auto ea = session->NextEnvelope();
  ASSERT_TRUE(ea);
  EXPECT_EQ(ea->id, 4294967295u);
}

TEST(Requests, SendCarriesNoCallNumber) {
  FakeServer server;
  auto conn = mustDial(fastConfig(server));
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  EXPECT_FALSE(conn->Send("chat.typing", proto::Ping{3}));
  // Next returns the raw frame, so the comparison shows that the "id" key is missing from the
  // text, not merely zero after parsing.
  auto f = session->Next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data, R"({"t":"chat.typing","d":{"ts":3}})");
}

TEST(Events, QueuedUntilStartEventsInOrder) {
  FakeServer server;
  EventLog log;
  Config cfg = fastConfig(server);
  cfg.Handler = log.handler();
  auto conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  session->Event("e1", R"({"n":1})");
  // This and the next three messages must be skipped without ending the connection: a binary
  // frame, text that is not JSON, an envelope with an empty type, and a second server hello.
  session->SendBinary("binary is ignored");
  session->SendText("not json");
  session->SendText(R"({"t":""})");
  session->Event("server.hello", R"({"nonce":"again"})");  // never an event
  session->Event("e2");
  session->Event("e3", R"([1,2])");
  // A reply after the events proves they were all read (and held).
  auto call = conn->Go("sync");
  auto req = session->NextEnvelope();
  ASSERT_TRUE(req);
  session->Reply(req->id);
  EXPECT_FALSE(call->Err());
  EXPECT_TRUE(log.get().empty());
  conn->StartEvents();
  conn->StartEvents();  // once only
  ASSERT_TRUE(log.waitFor(3));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"e1 {\"n\":1}", "e2", "e3 [1,2]"}));
  // The late hello carried the nonce "again". The stored hello must still be the one from the
  // dial.
  EXPECT_EQ(conn->ServerHello().Nonce, session->Nonce());
}

TEST(Events, DrainedOnceTheQueueIsEmpty) {
  FakeServer server;
  EventLog log;
  Config cfg = fastConfig(server);
  cfg.Handler = log.handler();
  cfg.Drained = log.drained();
  auto conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  for (const char* t : {"e1", "e2", "e3"}) session->Event(t);
  // A reply after the events proves they are all held before the start.
  auto call = conn->Go("sync");
  auto req = session->NextEnvelope();
  ASSERT_TRUE(req);
  session->Reply(req->id);
  EXPECT_FALSE(call->Err());
  conn->StartEvents();
  // Four entries for three events: Drained runs once for the whole batch, not after each event.
  ASSERT_TRUE(log.waitFor(4));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"e1", "e2", "e3", "drained"}));
  // Sent after "drained" was logged, so the queue had run empty and e4 must bring a second call of
  // its own.
  session->Event("e4");
  ASSERT_TRUE(log.waitFor(6));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"e1", "e2", "e3", "drained", "e4", "drained"}));
}

TEST(Events, ClosedBeforeStartEventsDiscards) {
  FakeServer server;
  EventLog log;
  Config cfg = fastConfig(server);
  cfg.Handler = log.handler();
  auto conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  session->Event("e1");
  // The round trip proves that e1 has been read and is held by the client, so the test checks
  // discarding and not an event still on its way.
  auto call = conn->Go("sync");
  auto req = session->NextEnvelope();
  ASSERT_TRUE(req);
  session->Reply(req->id);
  EXPECT_FALSE(call->Err());
  conn->Close();
  EXPECT_TRUE(conn->Done().WaitFor(5s));
  // Starting a connection that has already ended must be harmless and deliver nothing from the
  // queue.
  conn->StartEvents();
  EXPECT_TRUE(log.get().empty());
}

TEST(Events, HandlerFailureIsLoggedAndTheNextEventHandled) {
  FakeServer server;
  auto capture = std::make_shared<base::CaptureHandler>();
  EventLog log;
  Config cfg = fastConfig(server, capture);
  auto inner = log.handler();
  // The exception leaves the handler on the connection's own thread, where it would end the
  // process if the client did not catch it.
  cfg.Handler = [inner](const proto::Envelope& e) {
    if (e.T == "bad") throw std::runtime_error("boom");
    inner(e);
  };
  auto conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  conn->StartEvents();
  session->Event("bad");
  session->Event("good");
  // Events are handled in order, so once "good" is in the log the failure of "bad" has been dealt
  // with and its log line can be counted.
  ASSERT_TRUE(log.waitFor(1));
  EXPECT_EQ(log.get(), std::vector<std::string>{"good"});
  EXPECT_EQ(capture->Count("event handler panicked"), 1u);
  bool found = false;
  // The line must name the event type and the exception's text, or a failing handler could not be
  // traced from the log.
  for (const auto& line : capture->Lines()) {
    if (line.find("event handler panicked") != std::string::npos) {
      EXPECT_NE(line.find("type=bad"), std::string::npos) << line;
      EXPECT_NE(line.find("panic=boom"), std::string::npos) << line;
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST(Events, FullEventQueueHoldsBackReadingButDropsNothing) {
  FakeServer server;
  std::mutex gate;
  gate.lock();  // the handler waits here
  EventLog log;
  Config cfg = fastConfig(server);
  // With "first" stuck in the handler and room for two more, the reader has to stop at e2 at the
  // latest, ahead of the reply.
  cfg.EventQueue = 2;
  cfg.RequestTimeout = 5s;
  auto inner = log.handler();
  cfg.Handler = [&, inner](const proto::Envelope& e) {
    if (e.T == "first") {
      // The gate serves as a one-time barrier: the handler blocks until the test thread unlocks
      // it, then releases it at once.
      gate.lock();
      gate.unlock();
    }
    inner(e);
  };
  auto conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  conn->StartEvents();
  auto call = conn->Go("after");
  // The request is taken before the events are sent because the reply behind them needs its
  // number.
  auto req = session->NextEnvelope();
  ASSERT_TRUE(req);
  session->Event("first");
  for (int i = 0; i < 5; ++i) session->Event("e" + std::to_string(i));
  session->Reply(req->id);
  // The reply sits behind events the queue cannot take yet.
  EXPECT_FALSE(call->Done().WaitFor(100ms));
  gate.unlock();
  // Err waits for the reply, so this shows that it was held up and not lost.
  EXPECT_FALSE(call->Err());
  ASSERT_TRUE(log.waitFor(6));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"first", "e0", "e1", "e2", "e3", "e4"}));
}

TEST(Events, HeldEventsAreBoundedInBytesToo) {
  // 100 events of 64 KiB behind a blocked handler with a 2 MiB budget: at
  // most 32 are held, so the reply sent after them is read only once the
  // handler has worked through the surplus.
  FakeServer server;
  std::mutex gate;
  gate.lock();
  // Guards call and doneAtEvent, which the handler thread and the test thread share.
  std::mutex mu;
  CallPtr call;
  // One entry for each big event, in order: whether the reply had already been read when the
  // handler got that event.
  std::vector<bool> doneAtEvent;
  Config cfg = fastConfig(server);
  cfg.RequestTimeout = 30s;
  // 2 MiB is 2,097,152 bytes. The default queue length stays in place, so the byte budget is the
  // limit that takes effect first.
  cfg.EventBytes = 2 << 20;
  cfg.Handler = [&](const proto::Envelope& e) {
    if (e.T == "first") {
      gate.lock();
      gate.unlock();
      return;
    }
    std::lock_guard lk(mu);
    doneAtEvent.push_back(call->Done().IsClosed());
  };
  auto conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  conn->StartEvents();
  {
    // Events are already enabled, and the handler reads call under the same lock.
    std::lock_guard lk(mu);
    call = conn->Go("after");
  }
  auto req = session->NextEnvelope();
  ASSERT_TRUE(req);
  session->Event("first");
  // 65,528 letters and two quotes give a payload of 65,530 bytes. 32 of them come to 2,096,960
  // bytes, just under the budget, and a 33rd would exceed it.
  const std::string big = "\"" + std::string((64 << 10) - 8, 'x') + "\"";
  for (int i = 0; i < 100; ++i) session->Event("e", big);
  session->Reply(req->id);
  // Without a byte budget all 100 would sit in the 1024-event queue and
  // the reply would arrive while the handler is still blocked.
  EXPECT_FALSE(call->Done().WaitFor(300ms));
  gate.unlock();
  EXPECT_FALSE(call->Err());
  // Bounded at 500 rounds of up to 10 ms, so a stuck handler fails the size check below instead of
  // hanging the test.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lk(mu);
      if (doneAtEvent.size() == 100) break;
    }
    session->NextEnvelope(10ms);  // paced wait for the handler
  }
  std::lock_guard lk(mu);
  ASSERT_EQ(doneAtEvent.size(), 100u);
  // The reply can be read once no more than about 32 events are still held, that is after some 68
  // of the 100 were handled. Checking the first 60 leaves a margin.
  for (int i = 0; i < 60; ++i) EXPECT_FALSE(doneAtEvent[i]) << i;
}

TEST(Shutdown, CloseFailsEverything) {
  FakeServer server;
  auto conn = mustDial(fastConfig(server));
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  // Left unanswered on purpose: Close has to release a caller that is still waiting.
  auto waiting = conn->Go("never answered");
  conn->Close();
  EXPECT_TRUE(conn->Closing().IsClosed());
  // Compared with ==, not Is: a local close yields the plain ErrClosed, without the "connection
  // lost" wrapping used when the other side goes away.
  EXPECT_EQ(waiting->Err(), ErrClosed);
  EXPECT_EQ(conn->Err(), ErrClosed);
  EXPECT_EQ(conn->Err().Message(), "signaling connection closed");
  EXPECT_EQ(conn->Request(nullptr, "x"), ErrClosed);
  EXPECT_EQ(conn->Go("x")->Err(), ErrClosed);
  EXPECT_EQ(conn->Send("x"), ErrClosed);
  conn->Close();  // again: returns at once
  // Closing is already signaled when Close returns, whereas the final end of the connection is
  // waited for separately.
  EXPECT_TRUE(conn->Done().WaitFor(5s));
  EXPECT_TRUE(session->WaitClosed());
  EXPECT_EQ(session->CloseCode(), 1000);
}

TEST(Shutdown, ServerGoneFailsWaitingRequests) {
  // Once with a close frame, code 1001 for "going away", and once with the link cut without one.
  // Callers must see the same kind of error in both cases.
  for (bool graceful : {true, false}) {
    SCOPED_TRACE(graceful);
    FakeServer server;
    auto capture = std::make_shared<base::CaptureHandler>();
    auto conn = mustDial(fastConfig(server, capture));
    ASSERT_TRUE(conn);
    auto session = server.Accept();
    ASSERT_TRUE(session);
    auto waiting = conn->Go("x");
    // Makes sure the request has reached the server, so the loss hits a call that was really sent.
    ASSERT_TRUE(session->NextEnvelope());
    if (graceful) {
      session->Close(1001);
    } else {
      session->Abort();
    }
    base::Error err = waiting->Err();
    EXPECT_TRUE(base::Is(err, ErrConnectionLost)) << err.Message();
    // rfind from position 0 tests for a prefix; the rest of the message depends on how the link
    // ended.
    EXPECT_EQ(err.Message().rfind("connection lost: ", 0), 0u) << err.Message();
    EXPECT_TRUE(conn->Done().WaitFor(5s));
    EXPECT_EQ(conn->Err(), err);
    EXPECT_EQ(ErrCode(err), "");
    // Destroys the connection before the count, so that whatever it logs on its way out is
    // included.
    conn.reset();
    EXPECT_EQ(capture->Count("signaling connection closed"), 1u);
  }
}

TEST(KeepAlive, PingsMeasureRoundTrip) {
  FakeServer server;
  Config cfg = fastConfig(server);
  cfg.PingInterval = 20ms;
  cfg.IdleTimeout = 5s;
  auto conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  auto ping = session->NextOf("ping");
  ASSERT_TRUE(ping);
  base::json::Json d;
  ASSERT_FALSE(base::json::Parse(ping->d, d));
  // The timestamp is in milliseconds since the Unix epoch; a value in seconds, around 1.7 billion,
  // would fail this check.
  EXPECT_GT(d["ts"].get<int64_t>(), 1700000000000);
  session->Reply(ping->id);
  // The first reply may not have been processed yet, so further pings are answered until a round
  // trip shows up, with 500 rounds as the limit.
  for (int i = 0; i < 500 && conn->RTT() == base::Duration::zero(); ++i) {
    auto next = session->NextOf("ping");  // paced by the ticker, not by sleeping
    if (next) session->Reply(next->id);
  }
  EXPECT_GT(conn->RTT(), base::Duration::zero());
}

TEST(KeepAlive, SilentServerIsDropped) {
  // A server that answers nothing, and one that answers only WebSocket pings
  // (the fake server's WebSocket layer always answers them).
  FakeServer server;
  Config cfg = fastConfig(server);
  cfg.PingInterval = 20ms;
  // Fifteen ticks before the drop: a loaded machine that delays the ticker
  // must still let the third one (the first ping frame) happen in time.
  cfg.IdleTimeout = 300ms;
  // Taken before the dial, so the measured span includes the whole idle period and the lower bound
  // of 300 ms holds however slow the machine is.
  auto start = std::chrono::steady_clock::now();
  auto conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  ASSERT_TRUE(conn->Done().WaitFor(5s));
  // The answers to ping frames do not count as life, and the error is a distinct one, not the
  // general connection loss.
  EXPECT_EQ(conn->Err(), ErrServerStopped);
  EXPECT_EQ(conn->Err().Message(), "server stopped responding");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  ASSERT_TRUE(session->WaitClosed());       // the server read all the client sent
  EXPECT_GE(session->PingsReceived(), 1);  // every third tick sends a ping frame
  EXPECT_EQ(ErrCode(conn->Err()), "");
}

TEST(KeepAlive, AnyMessageCountsAsLife) {
  FakeServer server;
  Config cfg = fastConfig(server);
  cfg.PingInterval = 20ms;
  cfg.IdleTimeout = 500ms;
  auto conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  // Binary messages only, one per ping: still alive well past IdleTimeout.
  auto until = std::chrono::steady_clock::now() + 1200ms;
  while (std::chrono::steady_clock::now() < until) {
    // Binary messages are ignored as events, yet they must reset the idle clock. The "ping"
    // requests are deliberately left unanswered.
    session->SendBinary("x");
    session->NextOf("ping", 1s);  // paced by the client's ticker
  }
  EXPECT_FALSE(conn->Err()) << conn->Err().Message();
}

TEST(Limits, OneMebibyteAcceptedOneMoreEnds) {
  FakeServer server;
  EventLog log;
  Config cfg = fastConfig(server);
  cfg.Handler = log.handler();
  auto conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  conn->StartEvents();
  const std::string head = R"({"t":"big","d":")";
  const std::string tail = "\"}";
  // The limit applies to the whole message, envelope included: head takes 16 bytes and tail 2, so
  // the filler is 1,048,576 - 18 = 1,048,558 letters.
  std::string exact = head + std::string(kMaxMessageSize - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), kMaxMessageSize);
  session->SendText(exact);
  ASSERT_TRUE(log.waitFor(1));
  EXPECT_FALSE(conn->Err());
  std::string over = head + std::string(kMaxMessageSize + 1 - head.size() - tail.size(), 'x') + tail;
  session->SendText(over);
  ASSERT_TRUE(conn->Done().WaitFor(5s));
  // The error matches both sentinels: the connection is lost, and the wrapped cause says why.
  EXPECT_TRUE(base::Is(conn->Err(), ErrConnectionLost)) << conn->Err().Message();
  EXPECT_TRUE(base::Is(conn->Err(), ErrMessageTooBig)) << conn->Err().Message();
  EXPECT_EQ(conn->Err().Message(), "connection lost: websocket: message over 1 MiB (1048576 bytes)");
  EXPECT_TRUE(session->WaitClosed());
  // 1009 is the WebSocket close code for a message that is too big.
  EXPECT_EQ(session->CloseCode(), 1009);
  EXPECT_EQ(log.get().size(), 1u);
}

TEST(Limits, WriteQueueFullThenWriteTimeout) {
#if defined(__SANITIZE_THREAD__)
  // Filling the queue takes 5,000 requests inside the 2 s write limit,
  // which ThreadSanitizer's slowdown does not allow; the other builds
  // check the limits.
  GTEST_SKIP() << "queue limits are checked in the other builds";
#endif
  FakeServer server;
  Config cfg = fastConfig(server);
  // Long enough that a busy machine fills the queue before the stalled
  // write gives up.
  cfg.WriteTimeout = 2s;
  auto conn = mustDial(cfg);
  ASSERT_TRUE(conn);
  auto session = server.Accept();
  ASSERT_TRUE(session);
  // With nobody reading, the socket buffers fill up, the client's writer stalls and the queue
  // behind it starts to grow.
  session->StopReading();
  base::json::RawJSON big{"\"" + std::string(64 << 10, 'x') + "\""};
  base::Error full;
  int queued = 0;
  for (int i = 0; i < 5000 && !full; ++i) {
    auto call = conn->GoRaw("bulk", big);
    // A refused call comes back already finished, while an accepted one stays open because the
    // server does not answer.
    if (call->Done().IsClosed()) {
      full = call->Err();
      EXPECT_NE(call->id, 0u);  // the number was used up all the same
    } else {
      ++queued;
    }
  }
  EXPECT_EQ(full, ErrQueueFull) << full.Message();
  EXPECT_EQ(full.Message(), "signaling write queue full");
  // A lower bound, since messages that already went into the socket buffers were counted as well.
  EXPECT_GE(queued, 256);
  // Send sees the full queue too (the writer may still free a slot or two
  // before the network stalls for good).
  base::Error sendErr;
  for (int i = 0; i < 1000 && sendErr != ErrQueueFull; ++i) sendErr = conn->Send("chat.typing");
  EXPECT_EQ(sendErr, ErrQueueFull);
  // A full queue refuses the one message and leaves the connection as it is.
  EXPECT_FALSE(conn->Err());  // still open
  // The stalled write ends the link after its limit.
  ASSERT_TRUE(conn->Done().WaitFor(5s));
  EXPECT_TRUE(base::Is(conn->Err(), ErrConnectionLost));
  EXPECT_EQ(conn->Err().Message(), "connection lost: write: i/o timeout");
}

}  // namespace
}  // namespace voxharbor::signal
