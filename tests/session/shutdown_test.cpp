// Shutdown at every stage of a session: during a dial, during a reconnect
// wait and while connected. It returns without waiting out what was in
// progress, leaves no task running and emits nothing once it returned.
#include <gtest/gtest.h>

#include "tests/session/harness.h"

namespace voxharbor::core::testing {
namespace {

// checkQuiet checks what a returned Shutdown leaves: no task running,
// nothing emitted afterwards, no session and no peer.
void checkQuiet(Harness& h) {
  EXPECT_EQ(ClientPeer::Tasks(*h.client), 0u);
  const size_t events = h.emitter->Events().size();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(h.emitter->Events().size(), events);
  EXPECT_FALSE(SessionPeer::HasSession(*h.client));
  EXPECT_FALSE(SessionPeer::Peer(*h.client));
}

// shutdownWithin shuts the client down and checks the bound and what it
// leaves.
void shutdownWithin(Harness& h, std::chrono::milliseconds bound) {
  auto t0 = std::chrono::steady_clock::now();
  h.client->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, bound);
  checkQuiet(h);
}

TEST(SessionShutdown, DuringADial) {
  Harness h;
  fakeserver::Behavior b;
  b.kind = fakeserver::Behavior::Kind::kStallTLS;
  h.server.SetBehavior(b);
  auto done = h.ConnectAsync();
  ASSERT_TRUE(h.server.WaitConnections(1, 10s));
  ASSERT_EQ(h.server.Connections(), 1);
  shutdownWithin(h, 3s);
  base::Error err = done.get();
  EXPECT_TRUE(base::Is(err, base::kErrCanceled)) << err.Message();
  // A cancelled session ends quietly.
  EXPECT_EQ(h.capture->Count("disconnected"), 0u);
}

TEST(SessionShutdown, DuringAReconnectWait) {
  // The wait before the next attempt lasts an hour: a shutdown that waited
  // it out would not return in this run.
  HarnessOptions o;
  o.backoff = [](int) { return std::chrono::hours(1); };
  Harness h(o);
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  srv->Abort();
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.Status == "reconnecting"; }));
  auto down = std::async(std::launch::async, [&h] { h.client->Shutdown(); });
  // The limit only ends the wait on a client that has hung.
  ASSERT_EQ(down.wait_for(60s), std::future_status::ready) << "Shutdown waits for the reconnect";
  checkQuiet(h);
  EXPECT_EQ(h.server.Upgrades(), 1) << "no attempt was made";
}

TEST(SessionShutdown, WhileConnected) {
  Harness h;
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  srv->Event("user.join", R"({"sid":9,"nick":"x","ch":1})");
  shutdownWithin(h, 3s);
  EXPECT_TRUE(srv->WaitClosed(5s));
  EXPECT_EQ(srv->CloseCode(), 1000);
  EXPECT_EQ(h.St().Conn.Status, "disconnected");
}

TEST(SessionShutdown, DisconnectDuringADialEndsTheAttempt) {
  Harness h;
  fakeserver::Behavior b;
  b.kind = fakeserver::Behavior::Kind::kStallUpgrade;
  h.server.SetBehavior(b);
  auto done = h.ConnectAsync();
  ASSERT_TRUE(h.server.WaitHandshakes(1, 10s));
  ASSERT_EQ(h.server.Handshakes(), 1);
  h.client->Disconnect();
  EXPECT_EQ(done.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(base::Is(done.get(), base::kErrCanceled));
  EXPECT_EQ(h.St().Conn.Status, "disconnected");
  EXPECT_EQ(h.St().Conn.Error, "");
}

}  // namespace
}  // namespace voxharbor::core::testing
