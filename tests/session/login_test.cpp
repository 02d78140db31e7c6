// Login: what the hello carries, what the first state shows, and how a
// refused first attempt ends the session.
#include <gtest/gtest.h>

#include "base/sync.h"
#include "client/signal/address.h"
#include "client/signal/conn.h"
#include "tests/session/harness.h"

namespace voxharbor::core::testing {
namespace {

TEST(SessionLogin, HelloCarriesEveryFieldAndStateShowsTheServer) {
  Harness h;
  // What the hello takes from the own state and the per-server memory.
  ASSERT_FALSE(h.client->SetMuted(true));
  ASSERT_FALSE(h.client->SetDeaf(true));
  ConnectRequest r = h.Request("  alice\x07 ");
  r.Password = "server-pw";
  r.Channel = 2;
  std::string hello;
  SrvSession srv = h.Connected(BasicWelcome(), &hello, r);
  ASSERT_TRUE(srv);

  base::json::Json j = Parse(hello);
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(j["client"], "voxharbor-desktop/1.2.3");
  EXPECT_EQ(j["platform"], "linux/amd64");
  EXPECT_EQ(j["nick"], "alice");
  EXPECT_EQ(j["password"], "server-pw");
  EXPECT_EQ(j["channel"], 2);
  EXPECT_FALSE(j.contains("channelPassword"));
  EXPECT_EQ(j["muted"], true);
  EXPECT_EQ(j["deaf"], true);
  EXPECT_FALSE(j.contains("dmSince"));
  EXPECT_EQ(j["features"], (base::json::Json{"screen1", "chatnonce1"}));
  EXPECT_EQ(srv->UserAgent(), "voxharbor-desktop/1.2.3");

  State st = h.St();
  EXPECT_EQ(st.Conn.Status, "connected");
  EXPECT_EQ(st.Conn.Address, h.server.Address());
  EXPECT_EQ(st.Conn.Verified, "new");
  EXPECT_EQ(st.Conn.CertFP, h.server.Certificate().fingerprint);
  ASSERT_TRUE(st.Server);
  EXPECT_EQ(st.Server->Name, "Test server");
  ASSERT_EQ(st.Channels.size(), 2u);
  EXPECT_EQ(st.Channels[0].Name, "games");  // "games" < "lobby" in lower case
  EXPECT_EQ(st.Channels[1].Name, "Lobby");
  ASSERT_EQ(st.Users.size(), 1u);
  EXPECT_EQ(st.Self.Session, 5u);
  EXPECT_EQ(st.Self.Channel, 1u);
  EXPECT_TRUE(st.Self.Muted);
  EXPECT_TRUE(st.Users[0].user.Muted);  // the local own state, before the server says so
  EXPECT_TRUE(SessionPeer::Peer(*h.client));

  // The first-seen certificate is pinned once installed.
  EXPECT_EQ(ClientPeer::Config(*h.client).Known()[h.server.Address()], h.server.Certificate().fingerprint);
  // And the user interface got a "state" event saying so.
  EXPECT_TRUE(WaitUntil([&] {
    for (auto& e : h.emitter->Named("state")) {
      if (e.payload["conn"]["status"] == "connected" && e.payload["users"].size() == 1) return true;
    }
    return false;
  }));
  EXPECT_EQ(h.capture->Count("connected"), 1u);
}

TEST(SessionLogin, RefusedFirstAttemptsEndTheSession) {
  struct Row {
    const char* name;
    const char* code;
    const char* msg;
    const char* text;
  };
  const Row rows[] = {
      {"bad password", "bad_password", "", "bad_password"},
      {"banned", "banned", "until tomorrow", "banned: until tomorrow"},
      {"server full", "server_full", "", "server_full"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    auto done = h.ConnectAsync();
    SrvSession srv = h.server.Accept(10s);
    ASSERT_TRUE(srv);
    auto hello = srv->NextOf("hello", 10s);
    ASSERT_TRUE(hello);
    srv->ReplyError(hello->id, row.code, row.msg);
    base::Error err = done.get();
    const auto* pe = base::As<proto::Error>(err);
    ASSERT_TRUE(pe) << err.Message();
    EXPECT_EQ(pe->Code, row.code);
    State st = h.St();
    EXPECT_EQ(st.Conn.Status, "disconnected");
    EXPECT_EQ(st.Conn.ErrCode, row.code);
    EXPECT_EQ(st.Conn.Error, row.text);
    EXPECT_FALSE(SessionPeer::HasSession(*h.client));
    // A first attempt is never retried, and a refused login pins nothing.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(h.server.Upgrades(), 1);
    EXPECT_TRUE(ClientPeer::Config(*h.client).Known().empty());
    EXPECT_EQ(h.capture->Count("disconnected"), 1u);
  }
}

TEST(SessionLogin, UnavailableChannelFallsBackOnceToTheDefault) {
  Harness h;
  ConnectRequest r = h.Request();
  r.Channel = 9;
  auto done = h.ConnectAsync(r);
  SrvSession first = h.server.Accept(10s);
  ASSERT_TRUE(first);
  auto hello = first->NextOf("hello", 10s);
  ASSERT_TRUE(hello);
  EXPECT_EQ(Parse(hello->d)["channel"], 9);
  first->ReplyError(hello->id, "channel_full");
  // Exactly one more hello, without the channel; its refusal is final.
  SrvSession second = h.server.Accept(10s);
  ASSERT_TRUE(second);
  auto again = second->NextOf("hello", 10s);
  ASSERT_TRUE(again);
  EXPECT_FALSE(Parse(again->d).contains("channel"));
  second->ReplyError(again->id, "channel_full");
  base::Error err = done.get();
  ASSERT_TRUE(base::As<proto::Error>(err));
  EXPECT_EQ(h.capture->Count("requested channel unavailable, joining default channel"), 1u);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(h.server.Upgrades(), 2);
}

TEST(SessionLogin, ProtocolVersionTwoIsRefused) {
  Harness h;
  fakeserver::Behavior b;
  b.version = 2;
  h.server.SetBehavior(b);
  base::Error err = h.client->Connect(h.Request());
  const auto* pe = base::As<proto::Error>(err);
  ASSERT_TRUE(pe) << err.Message();
  EXPECT_EQ(pe->Code, "unsupported_version");
  EXPECT_EQ(pe->Msg, "server speaks protocol v2, this client v1");
  EXPECT_EQ(h.St().Conn.ErrCode, "unsupported_version");
  EXPECT_FALSE(Retryable(err));
}

TEST(SessionLogin, WelcomeWithoutSessionIsABadHandshake) {
  Harness h;
  auto done = h.ConnectAsync();
  SrvSession srv = h.server.Accept(10s);
  ASSERT_TRUE(srv);
  auto hello = srv->NextOf("hello", 10s);
  ASSERT_TRUE(hello);
  srv->Reply(hello->id, J(BasicWelcome(0)));
  base::Error err = done.get();
  const auto* de = base::As<signal::DialError>(err);
  ASSERT_TRUE(de) << err.Message();
  EXPECT_EQ(de->Stage, "login");
  EXPECT_TRUE(base::Is(err, signal::ErrBadHandshake));
  EXPECT_EQ(h.St().Conn.ErrCode, "bad_handshake");
}

// A double click, or a trust decision racing a Connect: the later Connect
// replaces the earlier one at once, so the earlier dial is cancelled before
// it can sign a login. Had it gone on, its login could reach the server
// after the wanted one, and a server ends the older session of an identity
// as replaced. The race is two Connects that both have their request
// checked before either makes its session current; the seam holds them
// there: the earlier goes on once the later has arrived, the later once
// the earlier is dialling.
TEST(SessionLogin, LaterConnectCancelsTheEarlierBeforeItsLogin) {
  base::Signal laterChecked, earlierDialling;
  struct Release {
    base::Signal& a;
    base::Signal& b;
    ~Release() {  // no Connect stays held when the test ends early
      a.Close();
      b.Close();
    }
  };
  HarnessOptions o;
  o.connectSeam = [&](const ConnectRequest& r) {
    if (r.Nick == "alice") {
      laterChecked.Wait();
    } else {
      laterChecked.Close();
      earlierDialling.Wait();
    }
  };
  Harness h(o);
  fakeserver::Behavior held;
  held.kind = fakeserver::Behavior::Kind::kNoHello;  // the earlier dial waits for the server hello
  h.server.SetBehavior(held);
  std::future<base::Error> earlier, later;
  Release release{laterChecked, earlierDialling};
  earlier = h.ConnectAsync(h.Request("alice"));
  later = h.ConnectAsync(h.Request("bob"));
  SrvSession earlierSrv = h.server.Accept(10s);
  ASSERT_TRUE(earlierSrv);
  h.server.SetBehavior({});
  earlierDialling.Close();
  std::string hello;
  SrvSession laterSrv = h.AcceptLogin(BasicWelcome(5, "bob"), &hello);
  ASSERT_TRUE(laterSrv);
  EXPECT_FALSE(later.get());
  EXPECT_EQ(Parse(hello)["nick"], "bob");

  // The earlier dial may go on now: no login may come from it.
  earlierSrv->SendText(
      R"({"t":"server.hello","d":{"version":1,"software":"fakeserver","name":"Fake",)"
      R"("nonce":"n0nce-of-the-earlier-dial","passwordRequired":false}})");
  EXPECT_FALSE(earlierSrv->NextOf("hello", 10s)) << "the replaced Connect logged in";
  base::Error err = earlier.get();
  EXPECT_TRUE(base::Is(err, base::kErrCanceled)) << err.Message();
  EXPECT_EQ(h.St().Conn.Status, kStatusConnected);
  EXPECT_EQ(h.St().Self.Nick, "bob");
}

TEST(SessionLogin, ConnectChecksItsInputFirst) {
  Harness h;
  ConnectRequest r;
  r.Address = "bad host name:99999";
  base::Error err = h.client->Connect(r);
  EXPECT_TRUE(base::Is(err, signal::ErrInvalidAddress)) << err.Message();
  EXPECT_EQ(h.client->Reconnect().Message(), "no previous server to reconnect to");
  h.client->Shutdown();
  EXPECT_EQ(h.client->Connect(h.Request()).Message(), "client is shut down");
}

}  // namespace
}  // namespace voxharbor::core::testing
