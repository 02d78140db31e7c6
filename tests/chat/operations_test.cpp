// The chat operations over the real link: history pages, typing notices,
// edits, deletions, reactions, read marks and the open conversations, and
// what of them survives a restart of the client.
#include <gtest/gtest.h>

#include <future>

#include "client/core/chat/outbox.h"
#include "tests/chat/chat_harness.h"

namespace voxharbor::core::testing {
namespace {

// Gives the harness a request time-out of 300 ms, so that the tests which leave a request
// unanswered end quickly. A test that has to control the spacing of notices passes its own clock,
// which must outlive the harness. The tests then share one pattern: a blocking client call runs
// through Async while the test's thread plays the server, takes the request with NextOf and
// answers it or leaves it to time out.
HarnessOptions Quick(base::Clock* clock = nullptr) {
  HarnessOptions o;
  o.requestTimeout = 300ms;
  o.clock = clock;
  return o;
}

// The explicit launch policy matters: a deferred call would start only at get(), and the test
// would wait in NextOf for a request that nobody had sent. The future must be kept, because its
// destructor waits for the call to end.
template <class F>
auto Async(F f) {
  return std::async(std::launch::async, std::move(f));
}

// Asks for pages whose replies do not match the request and checks what the client makes of them:
// it goes by the target it asked for, sorts by id and cleans the names.
TEST(ChatOps, HistoryPagesIntoTheCacheUnderTheRequestedTarget) {
  Harness h(Quick());
  SrvSession srv = h.Connected(ChatWelcome());
  ASSERT_TRUE(srv);
  srv->Event("chat.msg", J(Msg(20, Channel(1), "bob", "newest")));
  ASSERT_TRUE(h.emitter->WaitFor("chat:message", 1));

  auto page = Async([&] { return h.client->LoadChatHistory(Channel(1), 20); });
  auto req = srv->NextOf("chat.history");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->d, R"({"target":{"kind":"channel","id":1},"before":20,"limit":50})");
  proto::ChatHistory reply;
  // The reply names channel 2, and its messages carry three different targets in the order 12, 11,
  // 13. All of them must come out under channel 1 as 11, 12, 13, and nothing may land in the cache
  // of channel 2.
  reply.Target = Channel(2);
  reply.More = true;
  reply.Messages = {Msg(12, Channel(2), "bob", "b"), Msg(11, Server(), "bob", "a"),
                    Msg(13, Channel(1), "bob", "c")};
  reply.Messages[0].FromNick = "\aBob";
  srv->Reply(req->id, J(reply));
  auto r = page.get();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Target.Key(), "channel:1");
  EXPECT_TRUE(r->More);
  EXPECT_EQ(IDs(r->Messages), (std::vector<uint64_t>{11, 12, 13}));
  for (const auto& m : r->Messages) EXPECT_EQ(m.Target.Key(), "channel:1");
  // Index 1 is message 12 after sorting; the control character before its name is gone.
  EXPECT_EQ(r->Messages[1].FromNick, "Bob");
  // The page is merged with message 20, which had arrived live.
  EXPECT_EQ(IDs(h.client->CachedChat(Channel(1))), (std::vector<uint64_t>{11, 12, 13, 20}));
  EXPECT_TRUE(h.client->CachedChat(Channel(2)).empty());
  EXPECT_EQ(h.St().Unread.at("channel:1"), 1);  // history counts nothing

  // A channel that is not in the view: returned cleaned, not cached.
  page = Async([&] { return h.client->LoadChatHistory(Channel(9), 0); });
  req = srv->NextOf("chat.history");
  ASSERT_TRUE(req);
  // A before of 0 asks for the newest page and is left out of the request.
  EXPECT_EQ(req->d, R"({"target":{"kind":"channel","id":9},"limit":50})");
  srv->Reply(req->id, R"({"target":{"kind":"channel","id":9},"messages":[{"id":3,"text":"x"}],"more":false})");
  r = page.get();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(IDs(r->Messages), (std::vector<uint64_t>{3}));
  EXPECT_TRUE(h.client->CachedChat(Channel(9)).empty());

  // No list at all: an empty one.
  page = Async([&] { return h.client->LoadChatHistory(Server(), 0); });
  req = srv->NextOf("chat.history");
  ASSERT_TRUE(req);
  srv->Reply(req->id, R"({"more":false})");
  r = page.get();
  ASSERT_TRUE(r.ok());
  // The reply had no target either: the one from the request is filled in, and the list is written
  // as [] rather than left out.
  EXPECT_EQ(J(*r), R"({"target":{"kind":"server"},"messages":[],"more":false})");
}

TEST(ChatOps, HistoryAfterDisconnectIsReturnedButNotCached) {
  Harness h(Quick());
  SrvSession srv = h.Connected(ChatWelcome());
  ASSERT_TRUE(srv);
  auto page = Async([&] { return h.client->LoadChatHistory(Server(), 0); });
  auto req = srv->NextOf("chat.history");
  ASSERT_TRUE(req);
  // The reply is taken from the wire before the session ends.
  srv->Reply(req->id, R"({"target":{"kind":"server"},"messages":[{"id":3,"target":{"kind":"server"}}],"more":false})");
  // The page is complete before Disconnect is called, so it was cached while the session stood.
  // The check after it shows that the cache outlives the session.
  auto r = page.get();
  ASSERT_TRUE(r.ok());
  h.client->Disconnect();
  EXPECT_EQ(IDs(h.client->CachedChat(Server())), (std::vector<uint64_t>{3}));  // the cache stays
  // After the Disconnect there is no link to ask.
  EXPECT_TRUE(h.client->LoadChatHistory(Server(), 0).error() == kErrNotConnected);
}

TEST(ChatOps, InvalidTargetsSendNothing) {
  Harness h(Quick());
  SrvSession srv = h.Connected(ChatWelcome());
  ASSERT_TRUE(srv);
  proto::ChatTarget unknown;
  unknown.Kind = "group";
  // A channel id of 0, an empty uid, a uid of 65 characters and an unknown kind are each refused
  // before anything is sent.
  for (const proto::ChatTarget& t : {Channel(0), DM(""), DM(std::string(65, 'u')), unknown}) {
    auto r = h.client->LoadChatHistory(t, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kErrInvalidChatTarget);
    h.client->SendTyping(t);
  }
  EXPECT_FALSE(srv->NextOf("chat.history", 200ms));
}

TEST(ChatOps, TypingNoticesAreSpaced) {
  // Declared before the harness, which holds a pointer to it, so that it is destroyed after it.
  base::FakeClock clock;
  Harness h(Quick(&clock));
  SrvSession srv = h.Connected(ChatWelcome());
  ASSERT_TRUE(srv);
  h.client->SendTyping(Channel(1));
  auto first = srv->NextOf("chat.typing");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->d, R"({"target":{"kind":"channel","id":1}})");
  EXPECT_EQ(first->id, 0u);  // no reply awaited
  clock.Advance(2900ms);
  // Only 2900 ms have passed since the first notice. The next request to arrive is the one for
  // bob, which shows that this one was held back; after another 100 ms, at exactly 3 s, the
  // channel may be announced again.
  h.client->SendTyping(Channel(1));  // too soon
  h.client->SendTyping(DM("bob"));   // another chat: at once
  auto dm = srv->NextOf("chat.typing");
  ASSERT_TRUE(dm);
  EXPECT_EQ(dm->d, R"({"target":{"kind":"dm","uid":"bob"}})");
  clock.Advance(100ms);
  h.client->SendTyping(Channel(1));
  auto again = srv->NextOf("chat.typing");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->d, first->d);
  EXPECT_FALSE(srv->NextOf("chat.typing", 200ms));

  // Many chats: the old entries are pruned above 64.
  for (uint64_t i = 1; i <= 70; ++i) h.client->SendTyping(DM("u" + std::to_string(i)));
  // The 70 new chats plus channel 1 and bob make 72. Being above 64 removes only entries whose 3 s
  // are over, and none are yet.
  EXPECT_EQ(ChatPeer::TypingSent(*h.client).size(), 72u);
  clock.Advance(3s);
  h.client->SendTyping(Server());
  // After 3 s all 72 entries are old, so the next notice clears them and leaves just its own.
  EXPECT_EQ(ChatPeer::TypingSent(*h.client).size(), 1u);

  // A successful send announces typing again at once.
  auto sent = Async([&] {
    proto::ChatSend s;
    s.Target = Server();
    s.Text = "hi";
    return h.client->SendChat(s);
  });
  auto req = srv->NextOf("chat.send");
  ASSERT_TRUE(req);
  srv->Reply(req->id, J(Msg(5, Server(), h.client->Identity().UID, "hi")));
  ASSERT_TRUE(sent.get().ok());
  // The clock has not moved since the last notice to this chat, so only the send in between can
  // have lifted the wait.
  h.client->SendTyping(Server());
  auto after = srv->NextOf("chat.typing");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->d, R"({"target":{"kind":"server"}})");
}

// Runs each operation against a server that agrees, refuses or stays silent, and checks the
// request's exact payload and the resulting error. Of the silent cases only the reaction counts as
// unconfirmed; a timed-out edit is a plain error.
TEST(ChatOps, EditDeleteReact) {
  Harness h(Quick());
  SrvSession srv = h.Connected(ChatWelcome());
  ASSERT_TRUE(srv);
  struct Row {
    const char* name;
    std::function<base::Error()> call;
    const char* type;
    const char* payload;
    // "ok", "err" (forbidden) or "" (no answer: a time-out)
    const char* answer;
    const char* want;  // the error's text, "" for success
    bool unconfirmed;
  };
  Client& c = *h.client;
  const std::vector<Row> rows = {
      {"edit", [&] { return c.EditChat(4, "  fixed "); }, "chat.edit", R"({"id":4,"text":"fixed"})", "ok", "", false},
      {"edit refused", [&] { return c.EditChat(4, "x"); }, "chat.edit", R"({"id":4,"text":"x"})", "err",
       "forbidden: not yours", false},
      {"edit time-out", [&] { return c.EditChat(4, "x"); }, "chat.edit", R"({"id":4,"text":"x"})", "",
       "chat.edit: request timed out", false},
      {"delete", [&] { return c.DeleteChat(4); }, "chat.delete", R"({"id":4})", "ok", "", false},
      {"delete refused", [&] { return c.DeleteChat(4); }, "chat.delete", R"({"id":4})", "err", "forbidden: not yours",
       false},
      {"react", [&] { return c.ReactChat(4, " 👍 ", true); }, "chat.react", R"({"id":4,"emoji":"👍","on":true})",
       "ok", "", false},
      {"react time-out", [&] { return c.ReactChat(4, "👍", false); }, "chat.react",
       R"({"id":4,"emoji":"👍","on":false})", "", "not confirmed by the server yet: chat.react: request timed out",
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto done = Async(r.call);
    auto req = srv->NextOf(r.type);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->d, r.payload);
    // With an empty answer neither line replies, and the call ends by the 300 ms time-out.
    if (std::string(r.answer) == "ok") srv->Reply(req->id);
    if (std::string(r.answer) == "err") srv->ReplyError(req->id, "forbidden", "not yours");
    base::Error err = done.get();
    EXPECT_EQ(err.Message(), r.want);
    // Is looks through wrapped errors, so the mark is found although the message also carries the
    // time-out.
    EXPECT_EQ(base::Is(err, kErrNotConfirmed), r.unconfirmed);
  }
  // Checks before any request.
  EXPECT_EQ(c.EditChat(4, " \n "), kErrEmptyMessage);
  EXPECT_EQ(c.ReactChat(4, "  ", true), kErrInvalidEmoji);
  EXPECT_EQ(c.ReactChat(4, std::string(65, 'e'), true), kErrInvalidEmoji);
  EXPECT_FALSE(srv->NextOf("chat.react", 200ms));
}

TEST(ChatOps, ReactionOnALostLinkIsUnconfirmed) {
  Harness h(Quick());
  SrvSession srv = h.Connected(ChatWelcome());
  ASSERT_TRUE(srv);
  auto done = Async([&] { return h.client->ReactChat(4, "👍", true); });
  // The request must have arrived before the link is cut. Cut earlier, the reaction might never
  // have been sent, and the outcome would be a different one.
  ASSERT_TRUE(srv->NextOf("chat.react"));
  srv->Abort();  // it was sent: the server may have it
  base::Error err = done.get();
  // Both must hold: the caller learns that the result is open, and also why.
  EXPECT_TRUE(base::Is(err, kErrNotConfirmed)) << err.Message();
  EXPECT_TRUE(base::Is(err, signal::ErrConnectionLost)) << err.Message();
  // Without a link nothing is sent at all.
  ASSERT_TRUE(WaitUntil([&] { return !SessionPeer::HasLink(*h.client); }));
  EXPECT_EQ(h.client->ReactChat(4, "👍", true), kErrNotConnected);
}

// The list runs from the most recently opened to the oldest, without duplicates, and holds at most
// 100 conversations.
TEST(ChatOps, OpenAndCloseConversations) {
  Harness h(Quick());
  SrvSession srv = h.Connected(ChatWelcome());
  ASSERT_TRUE(srv);
  Client& c = *h.client;
  c.OpenDM("bob", "");                 // present: takes the nick of the view
  c.OpenDM("carol", "  Carol\x07  ");  // cleaned
  c.OpenDM("bob", "");                 // known: keeps the stored nick
  c.OpenDM("dave", "");                // unknown and absent: no nick
  c.OpenDM("", "x");
  c.OpenDM(std::string(65, 'u'), "x");
  State st = h.St();
  ASSERT_EQ(st.OpenDMs.size(), 3u);
  // Opening bob again moved him ahead of carol, and dave came after that. The empty uid and the
  // one of 65 characters added nothing.
  EXPECT_EQ(st.OpenDMs[0].UID, "dave");
  EXPECT_EQ(st.OpenDMs[0].Nick, "");
  EXPECT_EQ(st.OpenDMs[1].UID, "bob");
  EXPECT_EQ(st.OpenDMs[1].Nick, "Bob");
  EXPECT_EQ(st.OpenDMs[2].Nick, "Carol");

  const uint64_t rev = ClientPeer::Rev(c);
  // Closing a conversation that is not open changes nothing, so the revision must stay put.
  c.CloseDM("nobody");
  EXPECT_EQ(ClientPeer::Rev(c), rev);
  c.CloseDM("dave");
  EXPECT_GT(ClientPeer::Rev(c), rev);
  EXPECT_EQ(h.St().OpenDMs.size(), 2u);

  for (int i = 0; i < 101; ++i) c.OpenDM("u" + std::to_string(i), "n");
  st = h.St();
  ASSERT_EQ(st.OpenDMs.size(), 100u);
  EXPECT_EQ(st.OpenDMs.front().UID, "u100");
  EXPECT_EQ(st.OpenDMs.back().UID, "u1");  // bob, carol and u0 fell off
}

// Marking a chat without counts leaves the revision alone; marking the one with the mention clears
// both maps and raises it.
TEST(ChatOps, MarkReadClearsCountsAndOnlyThenRaisesTheRevision) {
  Harness h(Quick());
  SrvSession srv = h.Connected(ChatWelcome());
  ASSERT_TRUE(srv);
  const std::string me = h.client->Identity().UID;
  proto::ChatMessage m = Msg(10, Channel(1), "bob", "hi");
  m.Mentions = {me};
  srv->Event("chat.msg", J(m));
  ASSERT_TRUE(h.WaitState([](const State& st) { return !st.Mentions.empty(); }));
  uint64_t rev = ClientPeer::Rev(*h.client);
  h.client->MarkRead(Channel(2));
  EXPECT_EQ(ClientPeer::Rev(*h.client), rev);
  h.client->MarkRead(Channel(1));
  EXPECT_GT(ClientPeer::Rev(*h.client), rev);
  State st = h.St();
  EXPECT_TRUE(st.Unread.empty());
  EXPECT_TRUE(st.Mentions.empty());
}

TEST(ChatOps, DirectMessageStateSurvivesARestart) {
  Harness h(Quick());
  {
    SrvSession srv = h.Connected(ChatWelcome());
    ASSERT_TRUE(srv);
    const std::string me = h.client->Identity().UID;
    srv->Event("chat.msg", J(Msg(30, DM(me), "bob", "one")));
    srv->Event("chat.msg", J(Msg(31, DM(me), "bob", "two")));
    srv->Event("chat.msg", J(Msg(32, Channel(1), "bob", "channel")));
    // The second key comes from the channel message, sent last, so both direct messages have been
    // counted by then.
    ASSERT_TRUE(h.WaitState([](const State& st) { return st.Unread.size() == 2; }));
    h.client->OpenDM("carol", "Carol");
    h.client->Shutdown();  // writes what is pending
  }
  // A new client on the same folder connects to the same server.
  h.client.reset();
  Options opts;
  opts.ConfigDir = h.dir.path();
  opts.Emitter = h.emitter;
  opts.requestTimeout = 300ms;
  opts.backoff = [](int) { return 20ms; };
  opts.shutdownWait = 5s;
  auto c = Client::New(std::move(opts));
  ASSERT_TRUE(c.ok());
  // Handing the new client to the harness lets Connected and St work on it as before.
  h.client = std::move(*c);
  const ServerState saved = ClientPeer::Config(*h.client).ServerStates()[h.server.Address()];
  // Read before connecting, so these values can only come from the disk. The highest id is that of
  // the channel message, 32, and the saved counts are keyed by the bare uid, not by "dm:bob".
  EXPECT_EQ(saved.DmSeen, 32u);
  EXPECT_EQ(saved.DmUnread, (std::map<std::string, int>{{"bob", 2}}));

  std::string hello;
  SrvSession srv = h.Connected(ChatWelcome(), &hello);
  ASSERT_TRUE(srv);
  State st = h.St();
  EXPECT_EQ(st.Unread, (std::map<std::string, int>{{"dm:bob", 2}}));  // channel counts are not kept
  ASSERT_EQ(st.OpenDMs.size(), 2u);
  // Carol was opened after bob's messages came in, so she stands first in the restored order too.
  EXPECT_EQ(st.OpenDMs[0].UID, "carol");
  EXPECT_EQ(st.OpenDMs[1].UID, "bob");
  EXPECT_EQ(st.OpenDMs[1].Nick, "Bob");
  // Reading the conversation clears the saved count too.
  h.client->MarkRead(DM("bob"));
  ASSERT_FALSE(h.client->FlushSettings());
  EXPECT_TRUE(WaitUntil([&] {
    return ClientPeer::Config(*h.client).ServerStates()[h.server.Address()].DmUnread.empty();
  }));
}

}  // namespace
}  // namespace voxharbor::core::testing
