// Inbound chat: server events through the real link into the chat cache,
// the counts, the snapshot and the page's events.
#include <gtest/gtest.h>

#include "client/core/chat/chat_rules.h"
#include "tests/chat/chat_harness.h"

namespace voxharbor::core::testing {
namespace {

// Sends six messages over the link and follows them into the cache, the counts, the page's events
// and the notifications. Four of them get through: the repeated id and the message for a channel
// that does not exist leave no event, no cache entry and no count.
TEST(ChatInbound, MessagesAreCachedCountedAndShown) {
  Harness h;
  SrvSession srv = h.Connected(ChatWelcome());
  ASSERT_TRUE(srv);
  const std::string me = h.client->Identity().UID;
  srv->Event("chat.msg", J(Msg(12, Channel(1), "bob", "second")));
  // The lower id arrives second on purpose: the page's events keep the order of arrival, 12 then
  // 10, while the cache is sorted by id, 10 then 12.
  srv->Event("chat.msg", J(Msg(10, Channel(1), "bob", "first")));
  srv->Event("chat.msg", J(Msg(10, Channel(1), "bob", "repeat")));  // cached already: nothing
  proto::ChatMessage mention = Msg(13, Server(), "bob", "hey you");
  mention.Mentions = {me};
  srv->Event("chat.msg", J(mention));
  // A direct message is addressed to the receiver but filed under the sender, so its key is
  // "dm:bob". The odd spacing is there for the preview, which must come out as "psst there".
  srv->Event("chat.msg", J(Msg(14, DM(me), "bob", "  psst\n\nthere ")));
  srv->Event("chat.msg", J(Msg(15, Channel(7), "bob", "nowhere")));  // no channel 7
  // The third key, "dm:bob", appears only with message 14, so the messages before it have been
  // counted by then.
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Unread.size() == 3; }));
  ASSERT_TRUE(h.emitter->WaitFor("chat:message", 4));

  EXPECT_EQ(IDs(Messages(*h.emitter)), (std::vector<uint64_t>{12, 10, 13, 14}));
  EXPECT_EQ(IDs(h.client->CachedChat(Channel(1))), (std::vector<uint64_t>{10, 12}));
  EXPECT_EQ(h.client->CachedChat(Channel(1))[0].Text, "first");
  EXPECT_EQ(IDs(h.client->CachedChat(DM("bob"))), (std::vector<uint64_t>{14}));
  EXPECT_TRUE(h.client->CachedChat(Channel(7)).empty());

  State st = h.St();
  EXPECT_EQ(st.Unread, (std::map<std::string, int>{{"channel:1", 2}, {"server", 1}, {"dm:bob", 1}}));
  EXPECT_EQ(st.Mentions, (std::map<std::string, int>{{"server", 1}}));
  ASSERT_EQ(st.OpenDMs.size(), 1u);
  EXPECT_EQ(st.OpenDMs[0].UID, "bob");
  EXPECT_EQ(st.OpenDMs[0].Nick, "Bob");
  EXPECT_TRUE(st.OpenDMs[0].Online);

  // Notifications: the mention and the direct message, not the channel.
  ASSERT_TRUE(h.emitter->WaitFor("notify", 2));
  std::vector<Notification> notes;
  for (const auto& e : h.emitter->Named("notify")) {
    auto n = Decode<Notification>(e.payload);
    // Other kinds of notification are passed over, so that the indexes below hold whatever else
    // was announced.
    if (n.Kind == "mention" || n.Kind == "dm") notes.push_back(n);
  }
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].Code, "mention");
  EXPECT_EQ(notes[0].Title, "Bob");
  EXPECT_EQ(notes[0].Body, "hey you");
  EXPECT_EQ(notes[0].ChatKey, "server");
  EXPECT_EQ(notes[0].Session, 7u);
  EXPECT_EQ(notes[0].Params,
            (std::map<std::string, std::string>{{"nick", "Bob"}, {"chatKey", "server"}, {"preview", "hey you"}}));
  EXPECT_EQ(notes[1].Code, "dm");
  EXPECT_EQ(notes[1].Body, "psst there");
  EXPECT_EQ(notes[1].ChatKey, "dm:bob");
  EXPECT_EQ(notes[1].Params,
            (std::map<std::string, std::string>{{"nick", "Bob"}, {"uid", "bob"}, {"preview", "psst there"}}));

  // Every id counts as seen, the dropped one too.
  EXPECT_TRUE(WaitUntil([&] {
    return ClientPeer::Config(*h.client).ServerStates()[h.server.Address()].DmSeen == 15;
  }));
}

// Hands messages straight to the handler and looks at the effects it returns, which are not
// carried out. Nothing here depends on timing, and each row can be checked for exactly one
// outcome.
TEST(ChatInbound, SoundsCountsAndNotificationsByKind) {
  Harness h;
  SrvSession srv = h.Connected(ChatWelcome());
  ASSERT_TRUE(srv);
  const std::string me = h.client->Identity().UID;
  struct Row {
    const char* name;
    proto::ChatMessage m;
    bool mention;
    std::vector<Sound> sounds;
    std::string note;  // kind of the notification, "" for none
    std::string key;
  };
  proto::ChatMessage dmMention = Msg(3, DM(me), "bob", "look @me");
  // This message qualifies both as a mention and as a direct message. The row expects the mention
  // to win: one sound and one notification, not two.
  dmMention.Mentions = {me};
  const std::vector<Row> rows = {
      {"channel", Msg(1, Channel(2), "bob", "x"), false, {"message"}, "", "channel:2"},
      {"direct message", Msg(2, DM(me), "bob", "x"), false, {"message"}, "dm", "dm:bob"},
      {"mention in a direct message", dmMention, true, {"mention"}, "mention", "dm:bob"},
      {"own message from elsewhere", Msg(4, Channel(2), me, "mine"), false, {}, "", "channel:2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows share one client and their counts add up, so each row is judged by the difference:
    // "dm:bob" goes from 0 to 1 in the second row and from 1 to 2 in the third.
    const State before = h.St();
    Effects fx = ChatPeer::Inbound(*h.client, r.m);
    EXPECT_EQ(fx.sounds, r.sounds);
    ASSERT_EQ(fx.notes.size(), r.note.empty() ? 0u : 1u);
    if (!r.note.empty()) {
      EXPECT_EQ(fx.notes[0].Kind, r.note);
    }
    // The page is told of every row's message, the user's own included, even where there is no
    // sound, count or notification.
    ASSERT_EQ(fx.emits.size(), 1u);
    EXPECT_EQ(fx.emits[0].event, "chat:message");
    const State after = h.St();
    const bool counted = r.m.FromUID != me;
    // A chat without a count has no entry in the map, which reads as 0 here.
    auto count = [&](const std::map<std::string, int>& m) {
      auto it = m.find(r.key);
      return it == m.end() ? 0 : it->second;
    };
    EXPECT_EQ(count(after.Unread) - count(before.Unread), counted ? 1 : 0);
    EXPECT_EQ(count(after.Mentions) - count(before.Mentions), r.mention ? 1 : 0);
  }
  // A switched-off sound is left out.
  Settings s = h.client->GetSettings();
  s.Notifications.Sounds["message"] = false;
  // An error converts to true, so false means that the settings were taken.
  ASSERT_FALSE(h.client->UpdateSettings(s));
  // The same kind of message gave the "message" sound in the first row, so the empty list comes
  // from the setting.
  EXPECT_TRUE(ChatPeer::Inbound(*h.client, Msg(9, Channel(2), "bob", "quiet")).sounds.empty());
}

// Both updates reach the page, but only the one whose id is cached changes the cache. An update
// for an unknown id must not add a message, or it would appear in the log without its neighbours.
TEST(ChatInbound, UpdatesReplaceOnlyCachedMessages) {
  Harness h;
  SrvSession srv = h.Connected(ChatWelcome());
  ASSERT_TRUE(srv);
  srv->Event("chat.msg", J(Msg(10, Channel(1), "bob", "frist")));
  ASSERT_TRUE(h.emitter->WaitFor("chat:message", 1));
  proto::ChatMessage edit = Msg(10, Channel(1), "bob", "first");
  edit.EditedTS = 1700000001000;
  edit.Reactions["+1"] = {"x"};
  srv->Event("chat.updated", J(edit));
  srv->Event("chat.updated", J(Msg(99, Channel(1), "bob", "never cached")));
  ASSERT_TRUE(h.emitter->WaitFor("chat:updated", 2));
  EXPECT_EQ(IDs(Messages(*h.emitter, "chat:updated")), (std::vector<uint64_t>{10, 99}));
  auto log = h.client->CachedChat(Channel(1));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Text, "first");
  EXPECT_EQ(log[0].EditedTS, 1700000001000);
  EXPECT_EQ(log[0].Reactions.size(), 1u);
  EXPECT_EQ(h.St().Unread.at("channel:1"), 1);  // an update counts nothing
}

// Of the seven notices the first four are dropped and the last three pass. The dropped ones are
// sent first, so they have had their turn by the time the third event is seen, and the exact list
// below would show any that slipped through.
TEST(ChatInbound, TypingNoticesOfKnownSessionsOnly) {
  Harness h;
  SrvSession srv = h.Connected(ChatWelcome());
  ASSERT_TRUE(srv);
  const std::string me = h.client->Identity().UID;
  srv->Event("chat.typing", R"({"target":{"kind":"channel","id":1},"sid":5})");   // own session
  srv->Event("chat.typing", R"({"target":{"kind":"channel","id":1}})");           // session 0
  srv->Event("chat.typing", R"({"target":{"kind":"channel","id":1},"sid":42})");  // unknown
  srv->Event("chat.typing", R"({"target":{"kind":"channel","id":9},"sid":7})");   // unknown channel
  // A direct notice is filed under the sender, whether the uid is left out or is the user's own:
  // both this and the next give "dm:bob". In the third the stray uid is ignored and the channel
  // decides.
  srv->Event("chat.typing", R"({"target":{"kind":"dm"},"sid":7})");
  srv->Event("chat.typing", R"({"target":{"kind":"dm","uid":")" + me + R"("},"sid":7})");
  srv->Event("chat.typing", R"({"target":{"kind":"channel","id":1,"uid":"x"},"sid":7})");
  ASSERT_TRUE(h.emitter->WaitFor("chat:typing", 3));
  std::vector<std::string> got;
  for (const auto& e : h.emitter->Named("chat:typing")) got.push_back(J(e.payload));
  EXPECT_EQ(got, (std::vector<std::string>{R"({"chatKey":"dm:bob","session":7,"nick":"Bob"})",
                                           R"({"chatKey":"dm:bob","session":7,"nick":"Bob"})",
                                           R"({"chatKey":"channel:1","session":7,"nick":"Bob"})"}));
}

// The three payloads are valid JSON of the wrong shape. Each must cost one log line that does not
// quote it, since chat text is private, and must not stop the handling of the good message after
// them.
TEST(ChatInbound, MalformedPayloadIsDroppedWithoutItsText) {
  Harness h;
  SrvSession srv = h.Connected(ChatWelcome());
  ASSERT_TRUE(srv);
  srv->Event("chat.msg", R"({"id":"not a number","text":"secret words"})");
  srv->Event("chat.updated", R"([1,2,"secret words"])");
  srv->Event("chat.typing", R"({"target":"secret words"})");
  srv->Event("chat.msg", J(Msg(10, Channel(1), "bob", "after")));
  ASSERT_TRUE(h.emitter->WaitFor("chat:message", 1));
  EXPECT_TRUE(WaitUntil([&] { return h.capture->Count("dropped malformed chat event") == 3; }));
  for (const std::string& line : h.capture->Lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
  EXPECT_EQ(h.emitter->Named("chat:updated").size(), 0u);
  EXPECT_EQ(h.emitter->Named("chat:typing").size(), 0u);
}

TEST(ChatInbound, ServerFloodStaysWithinTheBudgets) {
  Harness h;
  proto::Welcome w = ChatWelcome();
  w.Limits.MaxChatLen = 1 << 20;  // clamped to 16384 characters
  SrvSession srv = h.Connected(w);
  ASSERT_TRUE(srv);
  // 100 messages of 16384 four-byte characters (64 KiB) each into one
  // channel: the byte budget keeps the newest 63. They come from the server
  // as a real flood does, through the connection's event thread: handed in
  // back to back under the client lock instead, they starved the session's
  // threads on a slow machine until the server was dropped as silent.
  // Each is sent one character longer than the clamp: more would only cost
  // decoding time.
  std::string big;
  for (int i = 0; i < 16384 + 1; ++i) big += "\U0001F600";
  for (uint64_t id = 1; id <= 100; ++id) srv->Event("chat.msg", J(Msg(id, Channel(1), "bob", big)));
  // One message at a time, however slowly the machine decodes them.
  for (size_t n = 1; n <= 100; ++n) ASSERT_TRUE(h.emitter->WaitFor("chat:message", n)) << n;
  auto log = h.client->CachedChat(Channel(1));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().ID, 100u);
  // The text was sent with 16385 characters and is kept with 16384, at 4 bytes each 65536 bytes.
  EXPECT_EQ(log.back().Text.size(), 4u * 16384);
  int64_t bytes = 0;
  for (const auto& m : log) bytes += MsgBytes(m);
  EXPECT_LE(bytes, int64_t{4} << 20);
  // The texts of 64 messages alone would fill 4 MiB exactly (64 * 65536 = 4194304), so whatever
  // else MsgBytes counts leaves room for 63. The equality also fails if more is dropped than the
  // budget demands.
  EXPECT_EQ(log.size(), std::size_t((int64_t{4} << 20) / MsgBytes(log.back())));
}

}  // namespace
}  // namespace voxharbor::core::testing
