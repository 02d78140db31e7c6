// Chat on its own, behind a recording host: what it asks of the host for
// an inbound direct message, a typing notice and the operations without a
// link.
#include "client/core/chat/chat.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"

namespace voxharbor::core {
namespace {

// recordingHost: a host with a settable session and view that records the
// saves, marks, sounds and tasks asked of it.
class recordingHost final : public ChatHost {
 public:
  const SessionPtr& currentLocked() const override { return sess; }
  const View& viewLocked() const override { return view; }
  const std::string& ownUIDLocked() const override { return uid; }
  const Settings& settingsLocked() const override { return settings; }
  // Filters by the sound setting as it records, so a sound in fx means that it was asked for and
  // is also switched on.
  void soundLocked(Effects& fx, const char* name) const override {
    if (settings.SoundEnabled(name)) fx.sound(name);
  }
  // Looks up without creating, unlike serverStateLocked below, whose operator[] adds an empty
  // record. An empty servers map therefore proves that no state was requested for writing.
  const ServerState* findServerStateLocked(const std::string& address) const override {
    auto it = servers.find(address);
    return it == servers.end() ? nullptr : &it->second;
  }
  ServerState& serverStateLocked(const std::string& address) override { return servers[address]; }
  void saveStateLaterLocked() override { ++saves; }
  void markDirtyLocked() override { ++marks; }
  // Gives an empty pair unless both session and link exist. connect() sets no link, so even a
  // connected fixture counts as having none here.
  std::pair<SessionPtr, LinkPtr> current() const override {
    if (!sess || !sess->link) return {};
    return {sess, sess->link};
  }
  // Counts the request and returns false without running the function, so no background loop ever
  // starts and the tests stay on one thread.
  bool goLoop(std::function<void()>) override {
    ++loops;
    return false;
  }
  void run(Effects fx) override { ran.push_back(std::move(fx)); }

  // Null until connect() fills it; the test without a link relies on that.
  SessionPtr sess;
  View view;
  std::string uid = "me";
  Settings settings;
  std::map<std::string, ServerState> servers;
  int saves = 0;
  int marks = 0;
  int loops = 0;
  std::vector<Effects> ran;
};

class ChatComponentTest : public ::testing::Test {
 protected:
  // Chat receives plain pointers to the fixture's mutex, host and clock, so these must outlive it.
  ChatComponentTest() {
    Chat::Options o;
    o.mu = &mu;
    o.host = &host;
    o.clock = &clock;
    chat = std::make_unique<Chat>(std::move(o));
  }

  // Puts Bob into the view as session 7 beside the own session 5. The typing test depends on 7
  // being known and 9 being absent.
  void connect(const std::string& address) {
    host.sess = std::make_shared<Session>();
    host.sess->address = address;
    proto::User bob;
    bob.Session = 7;
    bob.UID = "bob";
    bob.Nick = "Bob";
    host.view.users[7] = bob;
    host.view.session = 5;
  }

  std::mutex mu;
  recordingHost host;
  base::FakeClock clock;
  // Declared last and so destroyed first, while the mutex, host and clock it points to still
  // exist.
  std::unique_ptr<Chat> chat;
};

// The target names the receiver, "me", so the conversation key has to come from the sender:
// "dm:bob", not "dm:me".
proto::ChatMessage dmFromBob(uint64_t id, const std::string& text) {
  proto::ChatMessage m;
  m.ID = id;
  m.Target.Kind = std::string(proto::kChatDM);
  m.Target.UID = "me";
  m.FromUID = "bob";
  m.FromNick = "Bob";
  m.FromSession = 7;
  m.Text = text;
  return m;
}

TEST_F(ChatComponentTest, ADirectMessageIsCountedNoticedAndRemembered) {
  connect("a:1");
  Effects fx;
  // The test holds the mutex itself, as the Locked methods expect of their caller; the mutex is
  // not recursive, so they must not take it again.
  std::lock_guard lk(mu);
  chat->OnMessageLocked(false, fx, dmFromBob(12, "hi"));

  ASSERT_EQ(fx.emits.size(), 1u);
  EXPECT_EQ(fx.emits[0].event, "chat:message");
  ASSERT_EQ(fx.notes.size(), 1u);
  EXPECT_EQ(fx.notes[0].Code, "dm");
  EXPECT_EQ(fx.notes[0].ChatKey, "dm:bob");
  EXPECT_EQ(fx.sounds, (std::vector<Sound>{"message"}));
  // Only the fact of a mark and a save matters, not how many, so extra requests do not fail the
  // test.
  EXPECT_GT(host.marks, 0);
  EXPECT_GT(host.saves, 0);
  // The host's stored state of the session's server holds the seen mark
  // and the open conversation with its count.
  const ServerState& st = host.servers.at("a:1");
  EXPECT_EQ(st.DmSeen, 12u);
  EXPECT_EQ(st.OpenDms, (std::vector<SavedDM>{{"bob", "Bob"}}));
  // Stored counts use the bare uid "bob", while the snapshot below uses the chat key "dm:bob"; the
  // two forms must not be mixed.
  EXPECT_EQ(st.DmUnread, (std::map<std::string, int>{{"bob", 1}}));

  SnapshotSource src;
  chat->SnapshotLocked(src);
  EXPECT_EQ(src.unread, (std::map<std::string, int>{{"dm:bob", 1}}));
  EXPECT_EQ(src.dms, (std::vector<SavedDM>{{"bob", "Bob"}}));
  EXPECT_EQ(chat->CacheLocked().Log("dm:bob").size(), 1u);
}

TEST_F(ChatComponentTest, TypingOfAKnownSessionOnly) {
  connect("a:1");
  proto::Envelope known;
  known.T = std::string(proto::kTypeChatTyping);
  known.D.text = R"({"target":{"kind":"dm"},"sid":7})";
  proto::Envelope unknown = known;
  unknown.D.text = R"({"target":{"kind":"dm"},"sid":9})";
  Effects fx;
  std::lock_guard lk(mu);
  // The unknown session goes first, while fx is still empty. True means that the event was taken,
  // even though it led to no emit.
  EXPECT_TRUE(chat->OnEventLocked(unknown, fx));
  EXPECT_TRUE(fx.emits.empty());
  EXPECT_TRUE(chat->OnEventLocked(known, fx));
  ASSERT_EQ(fx.emits.size(), 1u);
  EXPECT_EQ(fx.emits[0].event, "chat:typing");
}

TEST_F(ChatComponentTest, WithoutALinkNothingIsSentOrStored) {
  proto::ChatSend req;
  req.Target.Kind = std::string(proto::kChatServer);
  req.Text = "hello";
  // No connect() call came before, so current() yields no link. The mutex stays free during these
  // calls and is taken only later, to read the cache.
  auto sent = chat->Send(req);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), kErrNotConnected);
  auto page = chat->LoadHistory(req.Target, 0);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error(), kErrNotConnected);
  EXPECT_EQ(chat->Edit(3, "x"), kErrNotConnected);
  chat->SendTyping(req.Target);
  chat->OpenDM("bob", "Bob");  // kept, but not stored without a session
  EXPECT_EQ(host.loops, 0);
  EXPECT_TRUE(host.ran.empty());
  // Even an empty record would show here, so OpenDM must check for a session before it asks the
  // host for the server's state.
  EXPECT_TRUE(host.servers.empty());
  EXPECT_EQ(host.saves, 0);
  std::lock_guard lk(mu);
  EXPECT_EQ(chat->CacheLocked().dm.open, (std::vector<SavedDM>{{"bob", "Bob"}}));
  // A typing notice that was not sent must leave no time behind for its chat.
  EXPECT_TRUE(chat->CacheLocked().typingSent.empty());
}

}  // namespace
}  // namespace voxharbor::core
