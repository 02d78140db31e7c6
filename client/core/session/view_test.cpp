/*
 * Checks how records from the server are cleaned and cut, and how a View stores them. U and C
 * build the records; the tests pass them to the Sanitize functions or through Fill, PutUser and
 * PutChannel, then read the View's members directly. Three things have to agree after each step:
 * the maps, the change log with its epoch, and the running byte count in descSize. No test shares
 * a View with another, so they may run in any order.
 */
#include "client/core/session/view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxharbor::core {
namespace {

// An empty uid becomes "uid" plus the session, so U(3, "a") gets "uid3", and two sessions belong
// to the same uid only where a test passes it to both.
proto::User U(uint32_t sid, std::string nick, uint64_t ch = 0, std::string uid = "") {
  proto::User u;
  u.Session = sid;
  u.Nick = std::move(nick);
  u.Channel = ch;
  u.UID = uid.empty() ? "uid" + std::to_string(sid) : std::move(uid);
  u.Role = "user";
  return u;
}

proto::Channel C(uint64_t id, uint64_t parent, std::string name, std::string desc = "") {
  proto::Channel c;
  c.ID = id;
  c.Parent = parent;
  c.Name = std::move(name);
  c.Description = std::move(desc);
  return c;
}

TEST(ViewTest, ValidFileID) {
  struct Case {
    std::string id;
    bool ok;
  };
  // The limits are tried from both sides: 128 characters pass and 129 fail, and a dot may end the
  // ID but not start it. "\xc3\xa9" is a single accented letter in UTF-8 and is refused because it
  // lies outside ASCII.
  std::vector<Case> cases = {
      {"abc-DEF_1.png", true}, {"", false},          {".hidden", false},
      {"a/b", false},          {"a b", false},       {"\xc3\xa9", false},
      {std::string(128, 'a'), true}, {std::string(129, 'a'), false}, {"a.", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidFileID(c.id), c.ok) << c.id;
}

TEST(ViewTest, SanitizeUser) {
  // The literal is split because a hex escape takes every hex digit that follows: in "\x07Ann" the
  // A would join the escape and give 0x7A, the letter z.
  proto::User u = U(1, "  \x07" "Ann\u202e\n ");
  u.Status = std::string(200, 's');
  u.AwayMessage = "away\tnow";
  u.Client = std::string(70, 'c');
  u.Platform = "linux\u200f";
  u.UID = std::string(70, 'u');
  // A bad ID becomes empty as a whole; dropping only the slashes would leave an ID that nobody
  // sent.
  u.AvatarID = "../etc/passwd";
  proto::User s = SanitizeUser(u);
  EXPECT_EQ(s.Nick, "Ann");
  EXPECT_EQ(s.Status, std::string(128, 's'));
  EXPECT_EQ(s.AwayMessage, "awaynow");
  EXPECT_EQ(s.Client, std::string(64, 'c'));
  EXPECT_EQ(s.Platform, "linux");
  EXPECT_EQ(s.UID, std::string(64, 'u'));
  EXPECT_EQ(s.AvatarID, "");
  u.AvatarID = "av_1.webp";
  EXPECT_EQ(SanitizeUser(u).AvatarID, "av_1.webp");
}

TEST(ViewTest, SanitizeChannelAndServer) {
  proto::Channel c = C(1, 0, std::string(70, 'n'));
  c.Topic = "\x1btopic";
  c.Description = std::string(9000, 'd');  // cut only, never cleaned
  c.Description[0] = '\n';
  c.Owner = " bob ";
  proto::Channel s = SanitizeChannel(c);
  EXPECT_EQ(s.Name, std::string(64, 'n'));
  EXPECT_EQ(s.Topic, "topic");
  EXPECT_EQ(s.Description.size(), 8192u);
  EXPECT_EQ(s.Description[0], '\n');
  EXPECT_EQ(s.Owner, "bob");

  proto::ServerInfo i;
  i.Name = "\u202eHome ";
  i.WelcomeMessage = "# Hi\n" + std::string(9000, 'w');
  i.Software = std::string(80, 'x');
  i.MaxUsers = -5;
  proto::ServerInfo si = SanitizeServerInfo(i);
  EXPECT_EQ(si.Name, "Home");
  EXPECT_EQ(si.WelcomeMessage.size(), 8192u);
  EXPECT_EQ(si.WelcomeMessage.substr(0, 5), "# Hi\n");
  EXPECT_EQ(si.Software.size(), 64u);
  EXPECT_EQ(si.MaxUsers, -5);
}

TEST(ViewTest, FillFromWelcome) {
  proto::Welcome w;
  w.Session = 2;
  w.Role = "user";
  w.Perms.CreateTempChannel = true;
  w.Server.Name = " Srv\x01";
  w.Limits.MaxChatLen = 500;
  // Channel 0 and the channel that is its own parent are skipped, as is user 0 below, which leaves
  // two of each. The own session 2 sits in channel 4, hence MyChannel's answer.
  w.Channels = {C(1, 0, "Lobby"), C(0, 0, "zero"), C(3, 3, "self-parent"), C(4, 1, "Sub")};
  w.Users = {U(1, "Ann", 1), U(0, "nobody"), U(2, "Me", 4)};
  View v;
  // Fill has to replace the old records, not add to them: with session 99 kept, the user count
  // below would be 3.
  v.users[99] = U(99, "stale");
  v.Fill(w);
  ASSERT_TRUE(v.server);
  EXPECT_EQ(v.server->Name, "Srv");
  EXPECT_EQ(v.limits.MaxChatLen, 500);
  EXPECT_EQ(v.session, 2u);
  EXPECT_TRUE(v.userTemp);
  EXPECT_EQ(v.channels.size(), 2u);
  EXPECT_EQ(v.users.size(), 2u);
  EXPECT_EQ(v.MyChannel(), 4u);
  EXPECT_EQ(v.NickOf(1), "Ann");
  EXPECT_EQ(v.NickOf(7), "");
  v.Reset();
  EXPECT_FALSE(v.server);
  EXPECT_EQ(v.MyChannel(), 0u);
}

TEST(ViewTest, SetRole) {
  View v;
  v.role = "user";
  v.userTemp = true;
  v.perms.Kick = true;  // as the server sent it: kept until the role changes
  EXPECT_FALSE(v.SetRole("user"));
  EXPECT_FALSE(v.SetRole("Admin"));  // unknown spelling
  EXPECT_FALSE(v.SetRole(""));
  EXPECT_TRUE(v.perms.Kick);
  EXPECT_TRUE(v.SetRole("mod"));
  EXPECT_TRUE(v.perms.Kick);
  EXPECT_FALSE(v.perms.Ban);
  EXPECT_TRUE(v.SetRole("admin"));
  EXPECT_TRUE(v.perms.ManageRoles);
  // Kick is gone after this, so a role change rebuilds the permissions instead of adding to the
  // ones held before.
  EXPECT_TRUE(v.SetRole("user"));
  EXPECT_TRUE(v.perms.CreateTempChannel);  // from userTemp
  EXPECT_FALSE(v.perms.Kick);
}

TEST(ViewTest, SessionsOf) {
  View v;
  for (uint32_t s : {9u, 3u, 5u}) v.PutUser(U(s, "n", 0, s == 3 ? "other" : "same"));
  EXPECT_EQ(v.SessionsOf("same"), (std::vector<uint32_t>{5, 9}));
  EXPECT_EQ(v.SessionsOf("SAME"), std::vector<uint32_t>{});
}

TEST(ViewTest, ChangesNameEveryRecordStoredChangedOrErased) {
  View v;
  const uint64_t epoch = v.changes.epoch;
  v.PutUser(U(3, "a", 1));
  v.PutUser(U(4, "b", 1));
  v.PutUser(U(3, "a2", 1));
  v.MoveUser(v.users.find(4), 2);
  v.EraseUser(v.users.find(3));
  v.PutChannel(C(7, 0, "c"));
  v.RemoveChannel(7);
  v.RemoveChannel(8);  // not stored: nothing changed
  EXPECT_EQ(v.users.at(4).Channel, 2u);
  // One entry per change, in call order and with repeats: put 3, put 4, put 3 again, move 4, erase
  // 3.
  EXPECT_EQ(v.changes.users, (std::vector<uint32_t>{3, 4, 3, 4, 3}));
  EXPECT_EQ(v.changes.channels, (std::vector<uint64_t>{7, 7}));
  EXPECT_EQ(v.changes.epoch, epoch);

  // A new Welcome starts a new log with nothing in it.
  proto::Welcome w;
  w.Session = 1;
  w.Users = {U(1, "me")};
  w.Channels = {C(1, 0, "one")};
  v.Fill(w);
  EXPECT_NE(v.changes.epoch, epoch);
  EXPECT_TRUE(v.changes.users.empty());
  EXPECT_TRUE(v.changes.channels.empty());
  const uint64_t filled = v.changes.epoch;
  v.Reset();
  EXPECT_NE(v.changes.epoch, filled);
}

TEST(ViewTest, ChangesStartANewEpochRatherThanGrowPastTheRecords) {
  View v;
  v.PutChannel(C(1, 0, "c"));
  const uint64_t epoch = v.changes.epoch;
  // Rewriting one session fills the log to kMaxViewUsers entries while the map holds a single
  // user, so the log's own length is what reaches the limit.
  for (std::size_t i = 0; i < kMaxViewUsers; ++i) v.PutUser(U(5, std::to_string(i)));
  EXPECT_EQ(v.changes.users.size(), kMaxViewUsers);
  EXPECT_EQ(v.changes.epoch, epoch);
  v.PutUser(U(6, "one more"));
  EXPECT_NE(v.changes.epoch, epoch);
  EXPECT_EQ(v.changes.users, (std::vector<uint32_t>{6}));
  // The entry for channel 1 goes too: both lists belong to one epoch and are emptied together.
  EXPECT_TRUE(v.changes.channels.empty());
}

TEST(ViewTest, UserLimit) {
  View v;
  for (uint32_t s = 1; s <= kMaxViewUsers; ++s) ASSERT_TRUE(v.PutUser(U(s, "n")));
  EXPECT_FALSE(v.PutUser(U(kMaxViewUsers + 1, "late")));
  EXPECT_EQ(v.users.size(), kMaxViewUsers);
  EXPECT_TRUE(v.PutUser(U(7, "renamed")));  // a stored session still updates
  EXPECT_EQ(v.NickOf(7), "renamed");
}

TEST(ViewTest, ChannelLimit) {
  View v;
  for (uint64_t id = 1; id <= kMaxViewChannels; ++id) ASSERT_TRUE(v.PutChannel(C(id, 0, "c")));
  EXPECT_FALSE(v.PutChannel(C(kMaxViewChannels + 1, 0, "late")));
  EXPECT_TRUE(v.PutChannel(C(5, 0, "renamed")));
  EXPECT_EQ(v.channels.at(5).Name, "renamed");
}

TEST(ViewTest, DescriptionBudget) {
  View v;
  // 128 channels of 8192 bytes fill the budget exactly.
  const std::string full(8192, 'd');
  for (uint64_t id = 1; id <= 127; ++id) ASSERT_TRUE(v.PutChannel(C(id, 0, "c", full)));
  EXPECT_EQ(v.descSize, 127 * 8192);
  // The next one has 8192 bytes of room but brings 8191 two-byte
  // characters: cut to 4096 characters, never inside one.
  std::string wide;
  // 8191 characters stay below kDescChars, so the byte budget alone does the cutting: 16382 bytes
  // down to 8192.
  for (int i = 0; i < 8191; ++i) wide += "\xc3\xa9";
  ASSERT_TRUE(v.PutChannel(C(200, 0, "w", wide)));
  EXPECT_EQ(v.channels.at(200).Description.size(), 8192u);
  EXPECT_EQ(v.descSize, kMaxDescBytes);
  // No room left: emptied.
  ASSERT_TRUE(v.PutChannel(C(201, 0, "x", "more")));
  EXPECT_EQ(v.channels.at(201).Description, "");
  // Room left is odd: the cut moves back to the character boundary.
  v.RemoveChannel(1);
  ASSERT_TRUE(v.PutChannel(C(202, 0, "y", "a" + std::string(8191, 'b'))));
  v.RemoveChannel(202);
  ASSERT_TRUE(v.PutChannel(C(203, 0, "z", std::string(8191, 'b'))));
  EXPECT_EQ(v.descSize, kMaxDescBytes - 1);
  // One byte is free and the character needs two, so none of it is stored and descSize stays as it
  // was.
  ASSERT_TRUE(v.PutChannel(C(204, 0, "e", "\xc3\xa9")));
  EXPECT_EQ(v.channels.at(204).Description, "");
  EXPECT_EQ(v.descSize, kMaxDescBytes - 1);
  // Replacing a description frees the old one first.
  ASSERT_TRUE(v.PutChannel(C(203, 0, "z", "short")));
  EXPECT_EQ(v.descSize, kMaxDescBytes - 8191 - 1 + 5);
  // Removing frees the share; removing an unknown channel changes nothing.
  v.RemoveChannel(203);
  v.RemoveChannel(999);
  // Channels 2 to 127 and 200 are left with 8192 bytes each: 127 * 8192 = 1040384.
  EXPECT_EQ(v.descSize, kMaxDescBytes - 8191 - 1);
  // Counting afresh from the stored texts catches a running total that has drifted.
  int64_t sum = 0;
  for (const auto& [id, c] : v.channels) sum += static_cast<int64_t>(c.Description.size());
  EXPECT_EQ(sum, v.descSize);
}

}  // namespace
}  // namespace voxharbor::core
