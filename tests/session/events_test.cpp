// Server events through the real link into the view and the snapshot.
#include <gtest/gtest.h>

#include "tests/session/harness.h"

namespace voxharbor::core::testing {
namespace {

// Builds the JSON payload of a "user.join" event. With no uid given it derives one from the
// session, so user(7, "bob", 1) carries "uid7" and users with different sessions get different
// ids.
std::string user(uint32_t sid, const std::string& nick, uint64_t ch, const std::string& uid = "") {
  proto::User u;
  u.Session = sid;
  u.Nick = nick;
  u.Channel = ch;
  u.UID = uid.empty() ? "uid" + std::to_string(sid) : uid;
  u.Role = "user";
  return J(u);
}

// The result points into st.Users, so it must not outlive that State: with a temporary snapshot,
// test it for null in the same expression. Null means that no user has this session.
const UserView* findUser(const State& st, uint32_t sid) {
  for (const UserView& u : st.Users) {
    if (u.user.Session == sid) return &u;
  }
  return nullptr;
}

TEST(SessionEvents, ScriptReachesTheViewInOrder) {
  Harness h;
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  srv->Event("user.join", user(7, "bob", 1));
  srv->Event("user.join", user(8, "Carol", 2));
  srv->Event("ch.add", R"({"id":3,"parent":1,"name":"  Sub\u0007room ","sort":1})");
  // The channel names itself as its parent; the count of three channels below shows that it was
  // not added.
  srv->Event("ch.add", R"({"id":4,"parent":4,"name":"self parent"})");  // ignored
  srv->Event("user.move", R"({"sid":8,"from":2,"to":1})");
  srv->Event("user.leave", R"({"sid":7,"reason":"quit"})");
  srv->Event("ch.update", R"({"id":2,"parent":0,"name":"Games","sort":0})");
  srv->Event("server.update", R"({"name":"Renamed","welcome":"hi"})");
  srv->Event("no.such.event", R"({})");
  srv->Event("user.join", R"({"sid":0,"nick":"nobody"})");  // ignored
  // "server.update" goes out after the joins, the move, the leave and the channel events, so with
  // events handled in order the new name means those have been applied.
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Server && st.Server->Name == "Renamed"; }));
  State st = h.St();
  // The Welcome brought alice; bob joined and left again, which leaves her and Carol.
  ASSERT_EQ(st.Users.size(), 2u);
  EXPECT_FALSE(findUser(st, 7));
  ASSERT_TRUE(findUser(st, 8));
  EXPECT_EQ(findUser(st, 8)->user.Channel, 1u);
  EXPECT_FLOAT_EQ(findUser(st, 8)->Volume, 1.0f);
  // Users sorted by channel, then nick without regard to case.
  EXPECT_EQ(st.Users[0].user.Nick, "alice");
  EXPECT_EQ(st.Users[1].user.Nick, "Carol");
  ASSERT_EQ(st.Channels.size(), 3u);
  EXPECT_EQ(st.Channels[2].Name, "Subroom");  // cleaned
  EXPECT_EQ(st.Channels[2].Parent, 1u);
  // This event was sent after "server.update", so the wait on the name does not cover it and the
  // log needs its own wait.
  EXPECT_TRUE(WaitUntil([&] { return h.capture->Count("unhandled event") == 1; }));
}

TEST(SessionEvents, OwnMoveIsRememberedForTheNextHello) {
  Harness h;
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  // Session 5 is the client's own in BasicWelcome, which makes this a move of the user itself.
  srv->Event("user.move", R"({"sid":5,"from":1,"to":2})");
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Self.Channel == 2; }));
  EXPECT_EQ(ClientPeer::Config(*h.client).LastChannels()[h.server.Address()], 2u);
  // The next session to this server asks for that channel.
  h.client->Disconnect();
  std::string hello;
  // The request names no channel and the Welcome says 1, so a 2 in the hello can come only from
  // the remembered move.
  SrvSession again = h.Connected(BasicWelcome(), &hello);
  ASSERT_TRUE(again);
  EXPECT_EQ(Parse(hello)["channel"], 2);
}

TEST(SessionEvents, ServerEndingsStopTheSession) {
  struct Row {
    const char* name;
    const char* payload;
    const char* code;
    const char* text;
    const char* reason;
  };
  const Row rows[] = {
      {"kick", R"({"reason":"kick","by":"mod","msg":"behave"})", "kicked",
       "Kicked from the server (mod: behave)", "kick"},
      {"ban", R"({"reason":"ban","by":"mod","expires":1700000000000})", "banned",
       "Banned from the server (by mod)", "ban"},
      {"replaced", R"({"reason":"replaced","by":"x","msg":"y"})", "replaced",
       "Logged in again elsewhere", "replaced"},
  };
  // A new harness for each row keeps the notice and upgrade counts from carrying over.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    SrvSession srv = h.Connected();
    ASSERT_TRUE(srv);
    // All rows use the event type "kicked"; the payload's reason selects the code and text. For
    // "replaced" the text leaves out by and msg.
    srv->Event("kicked", row.payload);
    // The client closes the link itself and does not come back.
    EXPECT_TRUE(srv->WaitClosed(10s));
    ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.Status == "disconnected"; }));
    State st = h.St();
    EXPECT_EQ(st.Conn.ErrCode, row.code);
    EXPECT_EQ(st.Conn.Error, row.text);
    ASSERT_TRUE(st.Conn.Ended);
    EXPECT_EQ(st.Conn.Ended->Reason, row.reason);
    EXPECT_TRUE(st.Users.empty());
    EXPECT_TRUE(h.emitter->WaitFor("notify", 1));
    EXPECT_EQ(h.emitter->Named("notify")[0].payload["code"], row.code);
    // The harness sets a reconnect backoff of 20 ms, so 100 ms gives an unwanted attempt time to
    // show up as a second upgrade.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(h.server.Upgrades(), 1);
  }
}

TEST(SessionEvents, LateEventsOfAnOldLinkAreIgnored) {
  Harness h;
  SrvSession first = h.Connected();
  ASSERT_TRUE(first);
  // Taken before the abort, since afterwards CurrentLink would no longer give this link.
  LinkPtr old = SessionPeer::CurrentLink(*h.client);
  first->Abort();
  proto::Welcome w = BasicWelcome(6);
  // No Connect is called here: the client comes back by itself after the abort. The new session
  // number 6 tells this login from the first.
  SrvSession second = h.AcceptLogin(w);
  ASSERT_TRUE(second);
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.Status == "connected"; }));
  // An event that the old link still delivers changes nothing.
  SessionPeer::Event(*h.client, old, "user.join", user(9, "ghost", 1));
  second->Event("user.join", user(10, "real", 1));
  // The ghost was handed over before this join was sent, so once user 10 shows, a missing user 9
  // was dropped and is not merely late.
  ASSERT_TRUE(h.WaitState([](const State& st) { return findUser(st, 10) != nullptr; }));
  EXPECT_FALSE(findUser(h.St(), 9));
  EXPECT_EQ(h.St().Self.Session, 6u);
}

TEST(SessionEvents, NickIsReclaimedWhenItsHolderLeaves) {
  Harness h;
  // The server granted "alice2" because "Alice" is taken.
  proto::Welcome w = BasicWelcome(5, "alice2");
  proto::User holder;
  holder.Session = 6;
  // Differs from the requested "alice" only in case, and still counts as its holder.
  holder.Nick = "Alice";
  holder.Channel = 1;
  w.Users.push_back(holder);
  SrvSession srv = h.Connected(w);
  ASSERT_TRUE(srv);
  EXPECT_EQ(h.St().Self.Nick, "alice2");
  srv->Event("user.leave", R"({"sid":6})");
  auto upd = srv->NextOf("self.update", 10s);
  ASSERT_TRUE(upd);
  // The client asks for the nick as the request spelled it, not as the holder did.
  EXPECT_EQ(upd->d, R"({"nick":"alice"})");
  srv->Reply(upd->id);
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Self.Nick == "alice"; }));
}

}  // namespace
}  // namespace voxharbor::core::testing
