// Supervision and reconnection: a lost link is replaced inside the same
// session with the own state restored; final errors and Disconnect stop
// the attempts.
#include <gtest/gtest.h>

#include "tests/session/harness.h"

namespace voxharbor::core::testing {
namespace {

TEST(SessionReconnect, AbruptDropReconnectsWithTheOwnStateRestored) {
  Harness h;
  // Set while disconnected: local only, carried by every hello and install.
  ASSERT_FALSE(h.client->SetMuted(true));
  ASSERT_FALSE(h.client->SetAway(true, "lunch"));
  ASSERT_FALSE(h.client->SetStatus("busy"));
  SrvSession first = h.Connected();
  ASSERT_TRUE(first);
  auto resent = first->NextOf("self.update", 10s);
  ASSERT_TRUE(resent);
  EXPECT_EQ(resent->d, R"({"away":true,"awayMsg":"lunch","status":"busy"})");
  first->Reply(resent->id);
  first->Event("user.move", R"({"sid":5,"from":1,"to":2})");
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Self.Channel == 2; }));

  first->Abort();
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.Status == "reconnecting"; }));
  State mid = h.St();
  EXPECT_EQ(mid.Conn.Attempt, 1);
  EXPECT_GT(mid.Conn.NextTry, 0);
  EXPECT_FALSE(mid.Conn.Error.empty());
  EXPECT_TRUE(mid.Users.empty());
  EXPECT_TRUE(mid.Channels.empty());
  EXPECT_EQ(mid.Self.Nick, "alice");
  EXPECT_TRUE(mid.Self.Away);

  std::string hello;
  SrvSession second = h.AcceptLogin(BasicWelcome(6), &hello);
  ASSERT_TRUE(second);
  base::json::Json j = Parse(hello);
  EXPECT_EQ(j["muted"], true);
  EXPECT_EQ(j["channel"], 2);  // the channel the user was last in
  auto again = second->NextOf("self.update", 10s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->d, R"({"away":true,"awayMsg":"lunch","status":"busy"})");
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.Status == "connected"; }));
  EXPECT_EQ(h.St().Self.Session, 6u);
  EXPECT_EQ(h.capture->Count("connection lost"), 1u);
}

TEST(SessionReconnect, SilentServerIsDroppedAndReplaced) {
  HarnessOptions o;
  o.signalPing = 40ms;  // silence for more than three pings ends the link
  Harness h(o);
  SrvSession first = h.Connected();
  ASSERT_TRUE(first);
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.Status == "reconnecting"; }));
  EXPECT_EQ(h.St().Conn.Error, "server stopped responding");
  // The new server answers; the pings go unanswered again, which is fine
  // for this test: it only asks for one replacement.
  SrvSession second = h.AcceptLogin(BasicWelcome(6));
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->WaitClosed(10s));
}

TEST(SessionReconnect, FinalErrorDuringReconnectionEndsTheSession) {
  Harness h;
  SrvSession first = h.Connected();
  ASSERT_TRUE(first);
  fakeserver::Behavior b;
  b.version = 2;
  h.server.SetBehavior(b);
  first->Abort();
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.Status == "disconnected"; }));
  State st = h.St();
  EXPECT_EQ(st.Conn.ErrCode, "unsupported_version");
  EXPECT_EQ(st.Conn.Error, "unsupported_version: server speaks protocol v2, this client v1");
  const int upgrades = h.server.Upgrades();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(h.server.Upgrades(), upgrades);
  EXPECT_FALSE(SessionPeer::HasSession(*h.client));
}

TEST(SessionReconnect, DisconnectDuringTheBackoffWaitEndsIt) {
  HarnessOptions o;
  o.backoff = [](int) { return std::chrono::seconds(30); };
  Harness h(o);
  const size_t idleTasks = ClientPeer::Tasks(*h.client);  // the core's own loops
  SrvSession first = h.Connected();
  ASSERT_TRUE(first);
  first->Abort();
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.Status == "reconnecting"; }));
  auto t0 = std::chrono::steady_clock::now();
  h.client->Disconnect();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  State st = h.St();
  EXPECT_EQ(st.Conn.Status, "disconnected");
  EXPECT_EQ(st.Conn.Error, "");
  // The reconnect task is gone and no attempt follows.
  EXPECT_TRUE(WaitUntil([&] { return ClientPeer::Tasks(*h.client) == idleTasks; }));
  EXPECT_EQ(h.server.Upgrades(), 1);
}

TEST(SessionReconnect, ConnectToAnotherServerEndsTheFirstCleanly) {
  Harness h;
  SrvSession first = h.Connected();
  ASSERT_TRUE(first);
  FakeServer other;
  ConnectRequest r;
  r.Address = other.Address();
  r.Nick = "alice";
  auto done = std::async(std::launch::async, [&] { return h.client->Connect(r); });
  SrvSession s2 = other.Accept(10s);
  ASSERT_TRUE(s2);
  EXPECT_TRUE(first->WaitClosed(10s));
  EXPECT_EQ(first->CloseCode(), 1000);
  auto hello = s2->NextOf("hello", 10s);
  ASSERT_TRUE(hello);
  s2->Reply(hello->id, J(BasicWelcome(9)));
  EXPECT_FALSE(done.get());
  State st = h.St();
  EXPECT_EQ(st.Conn.Address, other.Address());
  EXPECT_EQ(st.Self.Session, 9u);
  // The first session left quietly: no error and no second attempt there.
  EXPECT_EQ(h.capture->Count("disconnected"), 0u);
  EXPECT_EQ(h.server.Upgrades(), 1);
}

TEST(SessionReconnect, ServerRetryDelayIsHonouredAndCapped) {
  base::FakeClock clock;
  HarnessOptions o;
  o.clock = &clock;
  o.backoff = [](int) { return base::Duration::zero(); };
  Harness h(o);
  SrvSession first = h.Connected();
  ASSERT_TRUE(first);
  first->Abort();

  auto refuse = [&](int64_t retryMs) {
    SrvSession s = h.server.Accept(10s);
    ASSERT_TRUE(s);
    auto hello = s->NextOf("hello", 10s);
    ASSERT_TRUE(hello);
    proto::Error e("rate_limited", "slow down", retryMs);
    s->SendText(std::string(R"({"t":"err","id":)") + std::to_string(hello->id) + R"(,"d":)" + J(e) + "}");
  };
  refuse(3000);
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.Attempt == 2; }));
  State st = h.St();
  EXPECT_EQ(st.Conn.ErrCode, "rate_limited");
  EXPECT_EQ(st.Conn.NextTry - clock.UnixMilli(), 3000);  // more than the backoff

  // The attempt's wait may begin a moment after the status shows it, so
  // time moves on in steps until the next attempt arrives; the exact
  // delays are the ones checked above.
  auto advanceUntilUpgrades = [&](int n) {
    return WaitUntil([&] {
      clock.Advance(500ms);
      return h.server.Upgrades() >= n;
    });
  };
  ASSERT_TRUE(advanceUntilUpgrades(3));
  refuse(90000);
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.Attempt == 3; }));
  EXPECT_EQ(h.St().Conn.NextTry - clock.UnixMilli(), 60000);  // capped

  ASSERT_TRUE(advanceUntilUpgrades(4));
  SrvSession last = h.AcceptLogin(BasicWelcome(7));
  ASSERT_TRUE(last);
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.Status == "connected"; }));
}

}  // namespace
}  // namespace voxharbor::core::testing
