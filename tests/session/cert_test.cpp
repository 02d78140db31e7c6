// Certificates: a changed certificate stops the session and asks the user;
// trusting it pins it and connects again. Certificates accepted by chain
// or on first use are pinned once the login went through, never before.
#include <gtest/gtest.h>

#include "client/signal/cert.h"
#include "tests/fakeserver/testcert.h"
#include "tests/session/harness.h"

namespace voxharbor::core::testing {
namespace {

TEST(SessionCert, ChangedCertificateAsksAndTrustReconnects) {
  Harness h;
  const std::string oldFP = h.server.Certificate().fingerprint;
  ConnectRequest r = h.Request("bob");
  r.Password = "pw";
  SrvSession first = h.Connected(BasicWelcome(5, "bob"), nullptr, r);
  ASSERT_TRUE(first);
  ASSERT_EQ(ClientPeer::Config(*h.client).Known()[h.server.Address()], oldFP);

  fakeserver::TestCert next = fakeserver::LoopbackLeaf();
  h.server.SetCertificate(next);
  first->Abort();
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.Status == "disconnected"; }));
  State st = h.St();
  EXPECT_EQ(st.Conn.ErrCode, "cert_changed");
  EXPECT_EQ(st.Conn.CertFP, next.fingerprint);
  ASSERT_TRUE(h.emitter->WaitFor("cert", 1));
  base::json::Json prompt = h.emitter->Named("cert")[0].payload;
  EXPECT_EQ(prompt["address"], h.server.Address());
  EXPECT_EQ(prompt["oldFp"], oldFP);
  EXPECT_EQ(prompt["newFp"], next.fingerprint);
  ASSERT_TRUE(h.emitter->WaitFor("notify", 1));
  base::json::Json note = h.emitter->Named("notify")[0].payload;
  EXPECT_EQ(note["code"], "cert_changed");
  EXPECT_EQ(note["title"], "Server certificate changed");
  EXPECT_EQ(note["params"]["address"], h.server.Address());

  // Trust for another address only pins; for this one (written
  // differently) it pins and connects with the same request.
  EXPECT_FALSE(h.client->TrustCertificate("other.example:9987", next.fingerprint));
  EXPECT_EQ(h.client->TrustCertificate("x", "not a fingerprint").Message(),
            "invalid certificate fingerprint");
  auto done = std::async(std::launch::async, [&] {
    return h.client->TrustCertificate("wss://" + h.server.Address() + "/", next.fingerprint);
  });
  std::string hello;
  SrvSession again = h.AcceptLogin(BasicWelcome(5, "bob"), &hello);
  ASSERT_TRUE(again);
  EXPECT_FALSE(done.get());
  base::json::Json j = Parse(hello);
  EXPECT_EQ(j["nick"], "bob");
  EXPECT_EQ(j["password"], "pw");
  EXPECT_EQ(j["channel"], 1);
  st = h.St();
  EXPECT_EQ(st.Conn.Status, "connected");
  EXPECT_EQ(st.Conn.Verified, "pinned");
  auto known = ClientPeer::Config(*h.client).Known();
  EXPECT_EQ(known[h.server.Address()], next.fingerprint);
  EXPECT_EQ(known["other.example:9987"], next.fingerprint);
  EXPECT_NE(ReadText(h.dir.file("known_hosts.json")).find(next.fingerprint), std::string::npos);
}

TEST(SessionCert, ChainValidCertificateReplacesThePinOnlyAfterInstall) {
  fakeserver::TestCert ca = fakeserver::MakeCA("session test ca");
  fakeserver::TestCert leaf = fakeserver::MakeLeaf(fakeserver::Names({"localhost"}, {"127.0.0.1"}), &ca);
  auto pool = std::make_shared<signal::CertPool>();
  pool->AddCert(ca.cert.get());
  HarnessOptions o;
  o.roots = pool;
  Harness h(o);
  h.server.SetCertificate(leaf);
  const std::string stale(64, 'a');
  {
    std::lock_guard lk(ClientPeer::Mu(*h.client));
    ClientPeer::Config(*h.client).SetPinLocked(h.server.Address(), stale);
  }

  auto done = h.ConnectAsync();
  SrvSession srv = h.server.Accept(10s);
  ASSERT_TRUE(srv);
  auto hello = srv->NextOf("hello", 10s);
  ASSERT_TRUE(hello);
  // The chain is valid, but nothing is pinned before the login succeeds.
  EXPECT_EQ(ClientPeer::Config(*h.client).Known()[h.server.Address()], stale);
  srv->Reply(hello->id, J(BasicWelcome()));
  ASSERT_FALSE(done.get());
  EXPECT_EQ(h.St().Conn.Verified, "ca");
  EXPECT_EQ(ClientPeer::Config(*h.client).Known()[h.server.Address()], leaf.fingerprint);
}

}  // namespace
}  // namespace voxharbor::core::testing
