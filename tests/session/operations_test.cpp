// Own state and server operations: each request's payload, its reply and
// what it leaves behind, the local checks that never reach the server,
// the request limit, and "not connected" without a link.
#include <gtest/gtest.h>

#include "client/signal/conn.h"
#include "tests/session/harness.h"

namespace voxharbor::core::testing {
namespace {

// nextRequest: the next message of the client that is not a keep-alive or
// one of the link's own whisper-list updates.
std::optional<fakeserver::Envelope> nextRequest(const SrvSession& s) {
  // Each skipped message starts a fresh 10s wait, so the limit applies to the gap between messages
  // and not to the whole call. An empty result means nothing arrived in time, which is why callers
  // assert on it before reading the envelope. Skipped messages get no reply here.
  for (;;) {
    auto e = s->NextEnvelope(10s);
    if (!e || (e->t != "ping" && e->t != "whisper.set")) return e;
  }
}

proto::ChannelSpec named(const std::string& name) {
  proto::ChannelSpec s;
  s.Name = name;
  return s;
}

// One client call and the server's side of it. The call runs on a second thread while the test
// thread takes the request, compares it and answers. An empty payload only switches the comparison
// off: "create channel" does send a payload, but its row leaves the field empty. When refuse is
// set, reply is not used.
struct OpRow {
  const char* name;
  std::function<base::Error(Client&)> call;
  const char* type;
  const char* payload;      // what the server must receive ("" for none)
  const char* reply;        // the "ok" payload ("" for none)
  const char* refuse = "";  // an error code to refuse with instead
  // Runs on the test thread after the call has returned, with the error it returned, so it may
  // read variables that the call filled in.
  std::function<void(Harness&, const base::Error&)> check = nullptr;
};

TEST(SessionOperations, EachRequestCarriesItsPayloadAndHandlesItsReply) {
  HarnessOptions o;
  o.requestTimeout = 5s;
  Harness h(o);
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  const std::string addr = h.server.Address();

  // The calls below write these through reference captures on the async thread, and the checks
  // read them only after done.get(), which orders the two.
  proto::Channel created;
  proto::UserDetails details;
  // Starts with one entry so that the empty list expected later must come from the reply and not
  // from the initial value.
  std::vector<proto::Ban> bans{proto::Ban{}};
  proto::Token token;
  proto::Role role;
  const std::string longDesc(9000, 'x');
  std::string longStatus;
  // Places 0, 50, 100 and 150 hold a control character, leaving 196 of the letter. The expected
  // status is 128 letters, so cleaning has to come before cutting: cutting first would keep places
  // 0 to 127, with three control characters among them, and leave only 125 letters.
  for (int i = 0; i < 200; ++i) longStatus += i % 50 == 0 ? '\x01' : 's';

  // The rows share one session and run in order, and some rely on what earlier ones left. The
  // unknown role must leave the "admin" of the row before it, the refused echo test must leave the
  // test switched on, and "unmute" needs the mute and deafen before it. Moving or removing a row
  // can therefore break a later one.
  const OpRow rows[] = {
      {"join with password", [](Client& c) { return c.JoinChannel(2, "pw2"); }, "ch.join",
       R"({"channel":2,"password":"pw2"})", "", "",
       [&](Harness& h, const base::Error&) {
         EXPECT_EQ(SessionPeer::ChannelPasswords(*h.client, addr)[2], "pw2");
       }},
      {"join refused", [](Client& c) { return c.JoinChannel(3, "bad"); }, "ch.join",
       R"({"channel":3,"password":"bad"})", "", "channel_password",
       [&](Harness& h, const base::Error& err) {
         ASSERT_TRUE(base::As<proto::Error>(err));
         // A password is kept only once the server has accepted it, so a refused join leaves no
         // entry for channel 3.
         EXPECT_EQ(SessionPeer::ChannelPasswords(*h.client, addr).count(3), 0u);
       }},
      {"create channel",
       [&](Client& c) {
         proto::ChannelSpec spec;
         spec.Name = " New\x01 room ";
         // At 9000 characters this is too long to spell out as an expected payload, so the row
         // compares none. The cut is measured by a separate request after the loop.
         spec.Description = longDesc;
         spec.Password = "cpw";
         spec.Join = true;
         auto r = c.CreateChannel(spec);
         if (r.ok()) created = *r;
         return r.error();
       },
       "ch.create", "", R"({"id":11,"parent":0,"name":"New room"})", "",
       [&](Harness& h, const base::Error&) {
         EXPECT_EQ(created.ID, 11u);
         // The password is filed under id 11, which the client learns only from the reply.
         EXPECT_EQ(SessionPeer::ChannelPasswords(*h.client, addr)[11], "cpw");
       }},
      {"edit channel",
       [](Client& c) {
         // Only the id and the name are set, and the expected payload has just those two: fields
         // left unset are not sent.
         proto::ChannelEdit e;
         e.ID = 2;
         e.Name = " Renamed ";
         return c.EditChannel(e).error();
       },
       "ch.edit", R"({"id":2,"name":"Renamed"})", R"({"id":2,"name":"Renamed"})"},
      {"delete channel", [](Client& c) { return c.DeleteChannel(2); }, "ch.delete", R"({"id":2})", ""},
      {"user info",
       [&](Client& c) {
         auto r = c.UserInfo(7);
         if (r.ok()) details = *r;
         return r.error();
       },
       "user.info", R"({"sid":7})", R"({"sid":7,"nick":"bob","rttMs":12.5,"ip":"10.0.0.2"})", "",
       [&](Harness&, const base::Error&) {
         EXPECT_EQ(details.Nick, "bob");
         EXPECT_DOUBLE_EQ(details.RTTMs, 12.5);
       }},
      {"poke", [](Client& c) { return c.Poke(7, "  hello there \n"); }, "poke",
       R"({"sid":7,"msg":"hello there"})", ""},
      {"kick", [](Client& c) { return c.Kick(7, true, " bye\x01 "); }, "mod.kick",
       R"({"sid":7,"fromServer":true,"reason":"bye"})", ""},
      {"ban",
       [](Client& c) {
         proto::BanReq b;
         b.Session = 7;
         b.DurationSec = 60;
         b.Reason = "spam\x02";
         return c.Ban(b);
       },
       "mod.ban", R"({"sid":7,"ip":false,"durationSec":60,"reason":"spam"})", ""},
      {"unban", [](Client& c) { return c.Unban(4); }, "mod.unban", R"({"id":4})", ""},
      {"ban list without bans",
       [&](Client& c) {
         // The reply is an object without any list, which has to be read as no bans and not as an
         // error.
         auto r = c.BanList();
         if (r.ok()) bans = *r;
         return r.error();
       },
       "mod.bans", "", "{}", "", [&](Harness&, const base::Error&) { EXPECT_TRUE(bans.empty()); }},
      {"move user", [](Client& c) { return c.MoveUser(7, 2); }, "mod.move", R"({"sid":7,"channel":2})", ""},
      {"server mute", [](Client& c) { return c.ServerMute(7, true); }, "mod.mute",
       R"({"sid":7,"muted":true})", ""},
      {"set role", [](Client& c) { return c.SetRole("uid7", "mod"); }, "mod.role",
       R"({"uid":"uid7","role":"mod"})", ""},
      {"edit server",
       [](Client& c) {
         proto::ServerEdit e;
         e.Name = "New name";
         return c.EditServer(e);
       },
       "server.edit", R"({"name":"New name"})", ""},
      {"redeem a key",
       [&](Client& c) {
         auto r = c.UsePrivilegeKey("  key-1 ");
         if (r.ok()) role = *r;
         return r.error();
       },
       "token.use", R"({"token":"key-1"})", R"("admin")", "",
       [&](Harness& h, const base::Error&) {
         EXPECT_EQ(role, "admin");
         State st = h.St();
         // The test sends no event about the new role, so both the role and the permissions must
         // come from the reply to the request.
         EXPECT_EQ(st.Self.Role, "admin");
         EXPECT_TRUE(st.Self.Perms.Ban);
       }},
      {"redeem gives an unknown role", [](Client& c) { return c.UsePrivilegeKey("key-2").error(); },
       "token.use", R"({"token":"key-2"})", R"("root")", "",
       [&](Harness& h, const base::Error& err) {
         // The server answers "ok" here, and the client itself rejects the role name. The own role
         // stays as the previous row set it.
         EXPECT_EQ(err.Message(), "server returned an unknown role");
         EXPECT_EQ(h.St().Self.Role, "admin");
       }},
      {"create a key",
       [&](Client& c) {
         auto r = c.CreatePrivilegeKey("mod");
         if (r.ok()) token = *r;
         return r.error();
       },
       "token.create", R"({"role":"mod"})", R"({"token":"t-1","role":"mod"})", "",
       [&](Harness&, const base::Error&) { EXPECT_EQ(token.Token, "t-1"); }},
      {"echo test on", [](Client& c) { return c.SetEchoTest(true); }, "echo.test",
       R"({"enabled":true})", "", "",
       [](Harness& h, const base::Error&) { EXPECT_TRUE(h.St().Self.EchoTest); }},
      {"echo test refused changes nothing", [](Client& c) { return c.SetEchoTest(false); },
       "echo.test", R"({"enabled":false})", "", "forbidden",
       [](Harness& h, const base::Error&) { EXPECT_TRUE(h.St().Self.EchoTest); }},
      {"mute", [](Client& c) { return c.SetMuted(true); }, "self.update", R"({"muted":true})", ""},
      {"deafen keeps mute", [](Client& c) { return c.SetDeaf(true); }, "self.update",
       R"({"deaf":true})", ""},
      {"unmute also undeafens", [](Client& c) { return c.SetMuted(false); }, "self.update",
       R"({"muted":false,"deaf":false})", "", "",
       [](Harness& h, const base::Error&) {
         State st = h.St();
         EXPECT_FALSE(st.Self.Muted);
         EXPECT_FALSE(st.Self.Deaf);
       }},
      {"away with message", [](Client& c) { return c.SetAway(true, " lunch\x03 "); },
       "self.update", R"({"away":true,"awayMsg":"lunch"})", ""},
      {"away off drops the message", [](Client& c) { return c.SetAway(false, "gone"); },
       "self.update", R"({"away":false,"awayMsg":""})", ""},
      {"status is cleaned and cut",
       [&](Client& c) { return c.SetStatus(longStatus); }, "self.update", "", "", "",
       [](Harness& h, const base::Error&) { EXPECT_EQ(h.St().Self.Status, std::string(128, 's')); }},
      {"refused status stays", [](Client& c) { return c.SetStatus("other"); }, "self.update",
       R"({"status":"other"})", "", "invalid",
       [](Harness& h, const base::Error& err) {
         EXPECT_TRUE(base::As<proto::Error>(err));
         // Unlike a refused nick, a refused status is not rolled back: the call returns the error,
         // but the new text stays in the own state.
         EXPECT_EQ(h.St().Self.Status, "other");
       }},
      {"refused nick rolls back", [](Client& c) { return c.SetNick(" bob "); }, "self.update",
       R"({"nick":"bob"})", "", "nick_taken",
       [](Harness& h, const base::Error& err) {
         EXPECT_EQ(err.Message(), "nick_taken");
         EXPECT_EQ(h.St().Self.Nick, "alice");
         // Both the shown nick and the one wanted for later logins have to return to the old
         // value, or the next hello would ask for the refused nick again.
         EXPECT_EQ(SessionPeer::WantNick(*h.client), "alice");
       }},
  };
  for (const OpRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The call blocks until its reply comes, so it needs its own thread while this one plays the
    // server. If an assertion leaves the loop early, the future's destructor still waits for the
    // call, which keeps the captured references valid.
    auto done = std::async(std::launch::async, [&] { return row.call(*h.client); });
    auto req = nextRequest(srv);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->t, row.type);
    if (*row.payload) {
      EXPECT_EQ(req->d, row.payload);
    }
    if (*row.refuse) {
      srv->ReplyError(req->id, row.refuse);
    } else {
      srv->Reply(req->id, row.reply);
    }
    base::Error err = done.get();
    // The row's name matters here: a row with "unknown" in it may fail although the server
    // answered "ok". Refused rows are not tested for an error at this point, so a row that cares
    // does it in its check.
    if (!*row.refuse && std::string(row.name).find("unknown") == std::string::npos) {
      EXPECT_FALSE(err) << err.Message();
    }
    if (row.check) row.check(h, err);
  }

  // A long description goes out cut to 8192 characters.
  proto::ChannelSpec spec;
  spec.Name = "x";
  spec.Description = longDesc;
  auto done = std::async(std::launch::async, [&] { return h.client->CreateChannel(spec).error(); });
  auto req = nextRequest(srv);
  ASSERT_TRUE(req);
  // The text is plain ASCII, so its size in bytes equals its number of characters: 9000 go in and
  // 8192 come out.
  EXPECT_EQ(Parse(req->d)["desc"].get<std::string>().size(), 8192u);
  srv->Reply(req->id, R"({"id":12})");
  EXPECT_FALSE(done.get());
}

TEST(SessionOperations, LocalChecksNeverReachTheServer) {
  Harness h;
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  // These calls run on the test thread with nobody answering. One that did send a request would
  // wait for a reply, and its message would arrive ahead of the poke expected at the end.
  EXPECT_EQ(h.client->JoinChannel(0, "").Message(), "invalid channel");
  proto::ChannelSpec spaces;
  spaces.Name = "   ";
  EXPECT_EQ(h.client->CreateChannel(spaces).error().Message(), "channel name must not be empty");
  proto::ChannelEdit edit;
  edit.ID = 2;
  // A lone control character is cleaned away, so this name counts as empty just like the spaces
  // above.
  edit.Name = "\x01";
  EXPECT_EQ(h.client->EditChannel(edit).error().Message(), "channel name must not be empty");
  EXPECT_EQ(h.client->UsePrivilegeKey(" \t ").error().Message(), "empty privilege key");
  EXPECT_EQ(h.client->SetNick("\x02 ").Message(), "nick must not be empty");
  // Changes that change nothing send nothing, and SetNick to the shown
  // nick only makes it the wanted one.
  EXPECT_FALSE(h.client->SetMuted(false));
  EXPECT_FALSE(h.client->SetAway(false, ""));
  EXPECT_FALSE(h.client->SetNick("alice"));
  // The first thing the server gets is the poke after them.
  auto done = std::async(std::launch::async, [&] { return h.client->Poke(7, "x"); });
  auto req = nextRequest(srv);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->t, "poke");
  srv->Reply(req->id);
  EXPECT_FALSE(done.get());
}

TEST(SessionOperations, ChannelPasswordsAreRememberedUpTo64PerServer) {
  Harness h;
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  std::atomic<bool> stop{false};
  std::thread answer([&] {
    while (!stop) {
      // The short wait lets the thread look at the stop flag again soon after the last join, even
      // when no further message arrives.
      auto req = srv->NextEnvelope(100ms);
      if (req && req->t == "ch.join") srv->Reply(req->id);
    }
  });
  // Channels 100 to 164 make 65 joins, one more than the limit. The last join still succeeds; only
  // its password is not kept.
  for (uint64_t ch = 100; ch < 165; ++ch) ASSERT_FALSE(h.client->JoinChannel(ch, "p" + std::to_string(ch)));
  // With the store already full, a channel that has an entry can still get a new password, since
  // this replaces a value and adds none.
  EXPECT_FALSE(h.client->JoinChannel(100, "changed"));
  stop = true;
  answer.join();
  auto stored = SessionPeer::ChannelPasswords(*h.client, h.server.Address());
  EXPECT_EQ(stored.size(), 64u);
  EXPECT_EQ(stored.count(164), 0u);  // the 65th is not remembered
  EXPECT_EQ(stored[100], "changed");
  // A reconnect into a remembered channel sends its password.
  srv->Event("user.move", R"({"sid":5,"from":1,"to":100})");
  // The move must show in the client's state before the link breaks, because the next hello takes
  // its channel from there.
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Self.Channel == 100; }));
  // The test makes no new Connect call after this: the client logs in again by itself, and
  // AcceptLogin picks up that attempt.
  srv->Abort();
  std::string hello;
  ASSERT_TRUE(h.AcceptLogin(BasicWelcome(), &hello));
  EXPECT_EQ(Parse(hello)["channel"], 100);
  EXPECT_EQ(Parse(hello)["channelPassword"], "changed");
}

TEST(SessionOperations, UnansweredRequestTimesOutAndNickStays) {
  HarnessOptions o;
  // Nothing answers in this test, so each request runs into the limit. A short one keeps the test
  // quick.
  o.requestTimeout = 200ms;
  Harness h(o);
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  base::Error err = h.client->Unban(3);
  EXPECT_TRUE(base::Is(err, signal::ErrRequestTimeout)) << err.Message();
  // The message names the request type in front, yet the error still matches ErrRequestTimeout
  // through base::Is.
  EXPECT_EQ(err.Message(), "mod.unban: request timed out");
  // A nick change that times out keeps the new nick locally and for the
  // next hello.
  err = h.client->SetNick("carol");
  EXPECT_TRUE(base::Is(err, signal::ErrRequestTimeout)) << err.Message();
  // A refusal rolls the nick back, but a timeout does not, as silence leaves open whether the
  // server took the change.
  EXPECT_EQ(h.St().Self.Nick, "carol");
  EXPECT_EQ(SessionPeer::WantNick(*h.client), "carol");
}

TEST(SessionOperations, WithoutALinkEveryServerOperationFailsAtOnce) {
  Harness h;
  // The arguments are chosen to get past the local checks, such as a channel other than 0, a name
  // and a key that are not empty. The "not connected" result then does not hinge on which check
  // comes first.
  const std::vector<std::pair<const char*, std::function<base::Error(Client&)>>> ops = {
      {"join", [](Client& c) { return c.JoinChannel(1, ""); }},
      {"create", [](Client& c) { return c.CreateChannel(named("n")).error(); }},
      {"edit", [](Client& c) { return c.EditChannel(proto::ChannelEdit{}).error(); }},
      {"delete", [](Client& c) { return c.DeleteChannel(1); }},
      {"info", [](Client& c) { return c.UserInfo(1).error(); }},
      {"poke", [](Client& c) { return c.Poke(1, "x"); }},
      {"kick", [](Client& c) { return c.Kick(1, false, ""); }},
      {"ban", [](Client& c) { return c.Ban({}); }},
      {"unban", [](Client& c) { return c.Unban(1); }},
      {"bans", [](Client& c) { return c.BanList().error(); }},
      {"move", [](Client& c) { return c.MoveUser(1, 1); }},
      {"mute", [](Client& c) { return c.ServerMute(1, true); }},
      {"role", [](Client& c) { return c.SetRole("u", "mod"); }},
      {"server", [](Client& c) { return c.EditServer({}); }},
      {"use key", [](Client& c) { return c.UsePrivilegeKey("k").error(); }},
      {"create key", [](Client& c) { return c.CreatePrivilegeKey("mod").error(); }},
      {"echo", [](Client& c) { return c.SetEchoTest(true); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    EXPECT_EQ(op(*h.client).Message(), "not connected");
  }
  // Own state changes locally and shows at once.
  ASSERT_FALSE(h.client->SetMuted(true));
  EXPECT_TRUE(h.St().Self.Muted);
  // Without a link this returns no error, unlike the operations above, because the own nick can
  // change without the server.
  ASSERT_FALSE(h.client->SetNick("dave"));
  EXPECT_EQ(h.St().Self.Nick, "dave");
}

}  // namespace
}  // namespace voxharbor::core::testing
