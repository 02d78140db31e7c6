/*
 * Runs the direct-message memory through a real Client, from a state file on disk to the file
 * written back. ServerStatePeer reaches the chat, session, configuration and publisher parts, so a
 * test can call one step and look at what it changed in the others. The usual path is restore,
 * welcome, save, with the client lock held up to the save, which takes that lock itself. The
 * temporary directory and the fake clock belong to the fixture and outlive the client, which is
 * local to each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/clock.h"
#include "client/core/client.h"
#include "client/core/core_test_util.h"

namespace voxharbor::core {

// ServerStatePeer: the per-server memory of a client as its chat and
// configuration components keep it, through ClientPeer; all but Mu and
// SaveNow need the client lock held.
class ServerStatePeer {
 public:
  static std::mutex& Mu(Client& c) { return ClientPeer::Mu(c); }
  static DMBook& DMs(Client& c) { return ClientPeer::Chat(c).CacheLocked().dm; }
  static View& ViewOf(Client& c) { return ClientPeer::Session(c).ViewLocked(); }
  static uint64_t Rev(Client& c) { return ClientPeer::Publisher(c).RevLocked(); }
  static SaveFlags Dirty(Client& c) { return ClientPeer::Config(c).DirtyLocked(); }
  // Gives a read-only view of the records, so looking at it cannot add one, whereas State creates
  // a missing record.
  static const std::map<std::string, ServerState>& Servers(Client& c) {
    return ClientPeer::Config(c).ServerStatesLocked();
  }
  static ServerState& State(Client& c, const std::string& a) {
    return ClientPeer::Config(c).ServerStateLocked(a);
  }
  static void Restore(Client& c, const std::string& a) { ClientPeer::Chat(c).RestoreDMsLocked(a); }
  static void Save(Client& c, const std::string& a) { ClientPeer::Chat(c).SaveDMsLocked(a); }
  static void Seen(Client& c, const std::string& a, uint64_t id) {
    ClientPeer::Chat(c).NoteSeenLocked(a, id);
  }
  static void Welcome(Client& c, const std::string& a, const proto::Welcome& w, Effects& fx) {
    ClientPeer::Chat(c).WelcomeDMsLocked(a, w, fx);
  }
  static base::Error SaveNow(Client& c) { return ClientPeer::Config(c).SaveNow(kSaveState); }
  static std::string UID(Client& c) { return ClientPeer::Config(c).UIDLocked(); }
};

namespace {

using namespace std::chrono_literals;

class ClientServerStateTest : public ::testing::Test {
 protected:
  // A failed start is recorded by EXPECT and gives null, so callers must assert the pointer before
  // they use it.
  std::unique_ptr<Client> make() {
    Options o;
    o.ConfigDir = dir.path();
    o.Logger = base::Logger(std::make_shared<base::CaptureHandler>());
    o.clock = &clock;
    // Two retries of zero length keep the retry path without any waiting.
    o.readRetries = std::vector<base::Duration>{0ns, 0ns};
    auto r = Client::New(std::move(o));
    EXPECT_TRUE(r.ok());
    return r.ok() ? std::move(*r) : nullptr;
  }

  TempDir dir;
  base::FakeClock clock;
};

TEST_F(ClientServerStateTest, RestoreWelcomeAndSave) {
  // The input holds the awkward cases together: u1 listed twice, u2 without a nick and with a zero
  // count, and a null record for b:1.
  WriteText(dir.file("state.json"), R"({"lastChannels":{"a:1":3},"servers":{
    "a:1":{"dmSeen":5,"openDms":[{"uid":"u1","nick":"Ann"},{"uid":"u1"},{"uid":"u2"}],
           "dmUnread":{"u1":2,"u2":0}},
    "b:1":null}})");
  auto c = make();
  ASSERT_TRUE(c);
  // A unique_lock, because the test has to let go of the mutex before SaveNow.
  std::unique_lock lk(ServerStatePeer::Mu(*c));
  ServerStatePeer::Restore(*c, "a:1");
  DMBook& book = ServerStatePeer::DMs(*c);
  // The second u1 is dropped and the first keeps its nick "Ann"; the zero count of u2 leaves no
  // unread entry.
  EXPECT_EQ(book.open, (std::vector<SavedDM>{{"u1", "Ann"}, {"u2", ""}}));
  EXPECT_EQ(book.unread, (std::map<std::string, int>{{"dm:u1", 2}}));

  // Bob is present: his conversation takes the nick from the view.
  proto::User bob;
  bob.Session = 9;
  bob.UID = "u3";
  bob.Nick = "Bob";
  ServerStatePeer::ViewOf(*c).users[9] = bob;
  proto::Welcome w;
  w.ChatSeq = 40;
  proto::DMSummary s1;
  s1.UID = "u1";
  s1.Unread = 1;
  // LastID 44 lies above both the stored mark 5 and ChatSeq 40, so the saved dmSeen becomes 44.
  s1.LastID = 44;
  s1.Preview = "hello";
  proto::DMSummary s3;
  s3.UID = "u3";
  s3.Unread = 2;
  // A summary under the own uid must be skipped: its 7 unread messages show up in no note,
  // conversation or count.
  proto::DMSummary own;
  own.UID = ServerStatePeer::UID(*c);
  own.Unread = 7;
  w.DMs = {s1, s3, own};
  Effects fx;
  const uint64_t rev = ServerStatePeer::Rev(*c);
  ServerStatePeer::Welcome(*c, "a:1", w, fx);
  EXPECT_GT(ServerStatePeer::Rev(*c), rev);
  EXPECT_NE(ServerStatePeer::Dirty(*c) & kSaveState, 0u);
  ASSERT_EQ(fx.notes.size(), 2u);
  // The note falls back to the uid although the view knows the nick; only the book entry takes
  // "Bob".
  EXPECT_EQ(fx.notes[0].Title, "u3");  // the summary's nick is empty
  EXPECT_EQ(fx.notes[0].Body, "2 new messages");
  // Notes run against the order of the summaries, while the book ends with u1 in front of u3 and
  // the untouched u2 last.
  EXPECT_EQ(fx.notes[1].Title, "u1");
  EXPECT_EQ(fx.notes[1].Body, "hello");
  // Two notes share a single sound.
  EXPECT_EQ(fx.sounds, (std::vector<Sound>{"message"}));
  EXPECT_EQ(book.open, (std::vector<SavedDM>{{"u1", "Ann"}, {"u3", "Bob"}, {"u2", ""}}));

  lk.unlock();  // the save takes the client lock
  ASSERT_FALSE(ServerStatePeer::SaveNow(*c));
  // The welcome adds to the restored count, so u1 has 2 + 1 = 3. The empty nick of u2 and the null
  // record b:1 are left out, and lastChannels passes through unchanged.
  EXPECT_EQ(ReadText(dir.file("state.json")), R"({
  "lastChannels": {
    "a:1": 3
  },
  "servers": {
    "a:1": {
      "dmSeen": 44,
      "openDms": [
        {
          "uid": "u1",
          "nick": "Ann"
        },
        {
          "uid": "u3",
          "nick": "Bob"
        },
        {
          "uid": "u2"
        }
      ],
      "dmUnread": {
        "u1": 3,
        "u3": 2
      },
      "used": 1767225600000
    }
  }
})");
}

TEST_F(ClientServerStateTest, SavingStepsNeedASession) {
  auto c = make();
  ASSERT_TRUE(c);
  std::lock_guard lk(ServerStatePeer::Mu(*c));
  // Gives Save something to store, so that only the empty address can be what stops it.
  ServerStatePeer::DMs(*c).open = {{"u1", ""}};
  ServerStatePeer::Save(*c, "");
  ServerStatePeer::Seen(*c, "", 5);
  ServerStatePeer::Seen(*c, "a:1", 0);
  EXPECT_TRUE(ServerStatePeer::Servers(*c).empty());
  EXPECT_EQ(ServerStatePeer::Dirty(*c) & kSaveState, 0u);

  // The same steps with an address and a nonzero id do create the record and flag the state for
  // saving.
  ServerStatePeer::Seen(*c, "a:1", 5);
  EXPECT_EQ(ServerStatePeer::Servers(*c).at("a:1").DmSeen, 5u);
  EXPECT_NE(ServerStatePeer::Dirty(*c) & kSaveState, 0u);
  ServerStatePeer::Save(*c, "a:1");
  EXPECT_EQ(ServerStatePeer::Servers(*c).at("a:1").OpenDms.size(), 1u);
}

TEST_F(ClientServerStateTest, ANewServerEvictsTheLeastRecentlyUsed) {
  auto c = make();
  ASSERT_TRUE(c);
  std::lock_guard lk(ServerStatePeer::Mu(*c));
  const auto& srv = ServerStatePeer::Servers(*c);
  for (int i = 0; i < 64; ++i) ServerStatePeer::State(*c, "s" + std::to_string(i)).Used = 100 + i;
  // s7 drops below the 100 of s0, so the choice must follow Used and not the order of names or
  // insertion.
  ServerStatePeer::State(*c, "s7").Used = 1;
  // This is the 65th server: s7 makes room, and the new record must not be picked as its own
  // victim.
  ServerStatePeer::Seen(*c, "fresh:1", 3);
  EXPECT_EQ(srv.size(), 64u);
  EXPECT_EQ(srv.count("s7"), 0u);
  EXPECT_EQ(srv.at("fresh:1").DmSeen, 3u);
}

}  // namespace
}  // namespace voxharbor::core
