/*
 * Checks that StateText, which copies unchanged records from kept text, gives exactly what
 * MarshalInto gives for the whole state. Each test feeds one writer a series of snapshots made
 * from sampleState and compares the text with full after each write that succeeds. Reused,
 * KeptUsers and KeptChannels show what the text cannot: how many records were copied and how many
 * entries stay kept. The counts expected below rest on the sample's size, 3 channels and 4 users.
 */
#include "client/core/session/state_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace voxharbor::core {
namespace {

State sampleState() {
  State st;
  st.Rev = 1;
  st.Conn.Status = "connected";
  for (uint64_t id = 1; id <= 3; ++id) {
    proto::Channel c;
    c.ID = id;
    c.Name = "room " + std::to_string(id);
    st.Channels.push_back(c);
  }
  // The channel is 1 + sid % 3, so sessions 1 to 4 sit in rooms 2, 3, 1 and 2, all of them rooms
  // that exist.
  for (uint32_t sid = 1; sid <= 4; ++sid) {
    UserView u;
    u.user.Session = sid;
    u.user.UID = "uid" + std::to_string(sid);
    u.user.Nick = "nick " + std::to_string(sid);
    u.user.Channel = 1 + sid % 3;
    u.user.Role = "user";
    st.Users.push_back(u);
  }
  return st;
}

// The reference text, made with no memory of earlier snapshots. The check inside is an EXPECT
// because gtest's ASSERT macros return void and cannot stand in a function that returns a string.
std::string full(const State& st) {
  std::string text;
  EXPECT_FALSE(base::json::MarshalInto(st, text));
  return text;
}

// Each case changes one member of one record (or the lists) between two
// snapshots; the second text must be what the whole snapshot encodes to,
// with every other record copied.
struct Change {
  const char* name;
  std::function<void(State&)> apply;
  std::size_t reused;  // records copied in the second write
};

TEST(StateText, WritesWhatTheWholeSnapshotEncodesToAfterEachChange) {
  // The spelled-out reference return types matter: without them the lambdas would return copies,
  // and the cases would change a temporary and leave the state as it was.
  auto user2 = [](State& s) -> UserView& { return s.Users[1]; };
  auto chan2 = [](State& s) -> proto::Channel& { return s.Channels[1]; };
  // The sample has 7 records, so a change to one member leaves 6 to copy. A new session or channel
  // id counts the same, since the record is then looked up under a key with no entry. A user who
  // left gives 3 channels + 3 users = 6; one who joined is written while the 7 old records are
  // copied; a reorder still copies 7, because a record not found at its place is found by its key.
  const Change cases[] = {
      {"nothing", [](State&) {}, 7},
      {"revision only", [](State& s) { s.Rev = 2; }, 7},
      {"user session", [&](State& s) { user2(s).user.Session = 9; }, 6},
      {"user uid", [&](State& s) { user2(s).user.UID = "x"; }, 6},
      {"user nick", [&](State& s) { user2(s).user.Nick = "x"; }, 6},
      {"user channel", [&](State& s) { user2(s).user.Channel = 9; }, 6},
      {"user role", [&](State& s) { user2(s).user.Role = "mod"; }, 6},
      {"user muted", [&](State& s) { user2(s).user.Muted = true; }, 6},
      {"user deaf", [&](State& s) { user2(s).user.Deaf = true; }, 6},
      {"user server muted", [&](State& s) { user2(s).user.ServerMuted = true; }, 6},
      {"user away", [&](State& s) { user2(s).user.Away = true; }, 6},
      {"user away message", [&](State& s) { user2(s).user.AwayMessage = "brb"; }, 6},
      {"user status", [&](State& s) { user2(s).user.Status = "busy"; }, 6},
      {"user client", [&](State& s) { user2(s).user.Client = "c/1"; }, 6},
      {"user platform", [&](State& s) { user2(s).user.Platform = "p"; }, 6},
      {"user connected at", [&](State& s) { user2(s).user.ConnectedAt = 5; }, 6},
      {"user avatar", [&](State& s) { user2(s).user.AvatarID = "a1"; }, 6},
      {"user volume", [&](State& s) { user2(s).Volume = 0.5f; }, 6},
      {"user local mute", [&](State& s) { user2(s).LocalMuted = true; }, 6},
      {"user note", [&](State& s) { user2(s).Note = "n"; }, 6},
      {"channel id", [&](State& s) { chan2(s).ID = 7; }, 6},
      {"channel parent", [&](State& s) { chan2(s).Parent = 1; }, 6},
      {"channel name", [&](State& s) { chan2(s).Name = "x"; }, 6},
      {"channel topic", [&](State& s) { chan2(s).Topic = "t"; }, 6},
      {"channel description", [&](State& s) { chan2(s).Description = "d"; }, 6},
      {"channel sort", [&](State& s) { chan2(s).Sort = 3; }, 6},
      {"channel password", [&](State& s) { chan2(s).HasPassword = true; }, 6},
      {"channel max users", [&](State& s) { chan2(s).MaxUsers = 8; }, 6},
      {"channel permanent", [&](State& s) { chan2(s).Permanent = true; }, 6},
      {"channel default", [&](State& s) { chan2(s).Default = true; }, 6},
      {"channel no voice", [&](State& s) { chan2(s).NoVoice = true; }, 6},
      {"channel bitrate", [&](State& s) { chan2(s).Codec.Bitrate = 64000; }, 6},
      {"channel music", [&](State& s) { chan2(s).Codec.Music = true; }, 6},
      {"channel owner", [&](State& s) { chan2(s).Owner = "o"; }, 6},
      {"a user left", [](State& s) { s.Users.erase(s.Users.begin()); }, 6},
      {"users reordered", [](State& s) { std::swap(s.Users[0], s.Users[3]); }, 7},
      {"a user joined", [](State& s) { s.Users.push_back(s.Users[0]), s.Users.back().user.Session = 5; }, 7},
      {"no users", [](State& s) { s.Users.clear(); }, 3},
  };
  for (const Change& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh writer and state for each case keep the counts independent of the cases before.
    StateText writer;
    State st = sampleState();
    std::string text;
    ASSERT_FALSE(writer.Write(st, text));
    EXPECT_EQ(text, full(st));
    // Nothing is kept before the first write, so every record is fresh and none is copied.
    EXPECT_EQ(writer.Reused(), 0u);
    c.apply(st);
    ASSERT_FALSE(writer.Write(st, text));
    EXPECT_EQ(text, full(st));
    EXPECT_EQ(writer.Reused(), c.reused);
    // Entries the second write did not meet must be freed: with no users left, all 4 go and the
    // count is 0.
    EXPECT_EQ(writer.KeptUsers(), st.Users.size());
    EXPECT_EQ(writer.KeptChannels(), st.Channels.size());
  }
}

TEST(StateText, UsersComingAndGoingOverManyWritesGiveTheWholeText) {
  // Each write drops some users, adds others (at the places of those that
  // left, and at the end), moves some and changes one: the kept texts of
  // the users gone are given to new ones.
  StateText writer;
  State st = sampleState();
  std::string text;
  // Sessions are the keys of the kept users. Starting at 10 and only counting up keeps new ones
  // apart from the sample's 1 to 4 and from each other, so the kept count can equal the list's
  // size.
  uint32_t next = 10;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Erasing only from a list of more than 2 leaves at least 2 users, so the index 1, Users[0]
    // and the remainders by the size below stay valid.
    if (round % 3 == 0 && st.Users.size() > 2) st.Users.erase(st.Users.begin() + 1);
    if (round % 2 == 0) {
      UserView u = st.Users[0];
      u.user.Session = next++;
      u.user.Nick = "joined " + std::to_string(u.user.Session);
      st.Users.insert(st.Users.begin() + round % int(st.Users.size()), u);
    }
    if (round % 5 == 0) std::swap(st.Users.front(), st.Users.back());
    // The round number makes each text new, so the touched user and channel cannot match what was
    // kept for them.
    st.Users[std::size_t(round) % st.Users.size()].user.Status = "s" + std::to_string(round);
    st.Channels[std::size_t(round) % st.Channels.size()].Topic = "t" + std::to_string(round);
    ASSERT_FALSE(writer.Write(st, text));
    EXPECT_EQ(text, full(st));
    EXPECT_EQ(writer.KeptUsers(), st.Users.size());
    EXPECT_EQ(writer.KeptChannels(), st.Channels.size());
  }
}

// The two zeros compare equal as floats but are written differently. Matched by value, the second
// write would copy the text of 0 for -0; matched by their bits, that one user is written again and
// the other 6 records are copied.
TEST(StateText, ZeroAndMinusZeroVolumesKeepTheirOwnTexts) {
  StateText writer;
  State st = sampleState();
  std::string text;
  st.Users[1].Volume = 0.0f;
  ASSERT_FALSE(writer.Write(st, text));
  st.Users[1].Volume = -0.0f;
  ASSERT_FALSE(writer.Write(st, text));
  EXPECT_EQ(text, full(st));
  EXPECT_EQ(writer.Reused(), 6u);
}

TEST(StateText, AFailedWriteKeepsNothingAndTheNextWriteIsWhole) {
  StateText writer;
  State st = sampleState();
  std::string text;
  ASSERT_FALSE(writer.Write(st, text));
  // JSON has no NaN, so encoding this one user fails and with it the whole write.
  st.Users[2].Volume = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(writer.Write(st, text));
  // The other users were encoded without error, yet their entries go too: a failed write clears
  // both lists.
  EXPECT_EQ(writer.KeptUsers(), 0u);
  st.Users[2].Volume = 1;
  ASSERT_FALSE(writer.Write(st, text));
  EXPECT_EQ(text, full(st));
  // The failed write left no entries, so all 7 records are written anew, including those unchanged
  // since the first write.
  EXPECT_EQ(writer.Reused(), 0u);
}

}  // namespace
}  // namespace voxharbor::core
