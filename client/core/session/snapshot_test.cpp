/*
 * Checks BuildState and TakeBack on sources filled by hand, with no view or copy involved.
 * BuildState turns a source into a sorted state that shows the client's own state and who is
 * online; TakeBack returns the lists to a source together with each key's place. The tests compare
 * the order with keys worked out separately, and the build that places only the named records with
 * one that sorts them all. Where a source is used again, it is built by move, taken back, changed
 * and built once more.
 */
#include "client/core/session/snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/text.h"

namespace voxharbor::core {
namespace {

proto::Channel ch(uint64_t id, uint64_t parent, int32_t sort, const std::string& name) {
  proto::Channel c;
  c.ID = id;
  c.Parent = parent;
  c.Sort = sort;
  c.Name = name;
  return c;
}

// Volume, local mute and note stay at the defaults of UserView, which the first test relies on
// when it expects volume 1.
UserView user(uint32_t sid, uint64_t channel, const std::string& nick, const std::string& uid) {
  UserView v;
  v.user.Session = sid;
  v.user.Channel = channel;
  v.user.Nick = nick;
  v.user.UID = uid;
  return v;
}

TEST(Snapshot, SortsShowsOwnStateAndPresence) {
  SnapshotSource src;
  src.rev = 9;
  src.connected = true;
  src.session = 2;
  src.role = "mod";
  src.nick = "me-local";
  src.muted = true;
  src.echo = true;
  // Channels 5 and 4 tie on parent, sort and lower-case name, so the id puts 4 first. Channel 3
  // leads its siblings through sort -1, although "zulu" is the last name.
  src.channels = {ch(5, 1, 0, "beta"), ch(4, 1, 0, "Beta"), ch(3, 1, -1, "zulu"),
                  ch(2, 0, 0, "root"), ch(6, 1, 0, "alpha")};
  src.users = {user(3, 1, "bob", "u3"), user(2, 4, "me-server", "u2"), user(1, 1, "Anna", "u1"),
               user(4, 1, "anna", "u4")};
  src.users[0].Volume = 0.5f;
  src.dms = {{"u3", "old nick"}, {"gone", "Gone"}};
  State st = BuildState(src);

  std::vector<uint64_t> ids;
  for (auto& c : st.Channels) ids.push_back(c.ID);
  // parent, then sort order, then the name in lower case, then the id.
  EXPECT_EQ(ids, (std::vector<uint64_t>{2, 3, 6, 4, 5}));
  std::vector<uint32_t> sids;
  for (auto& u : st.Users) sids.push_back(u.user.Session);
  // Channel comes first, then the lower-case nick, then the session: Anna (1) and anna (4) tie on
  // the nick, bob follows, and session 2 is last because it is in channel 4.
  EXPECT_EQ(sids, (std::vector<uint32_t>{1, 4, 3, 2}));
  const UserView& me = st.Users[3];
  // The own record shows the source's nick and mute in place of the server's "me-server" and
  // unmuted.
  EXPECT_EQ(me.user.Nick, "me-local");
  EXPECT_TRUE(me.user.Muted);
  // The source names no own channel; 4 comes from the own user's record.
  EXPECT_EQ(st.Self.Channel, 4u);
  EXPECT_EQ(st.Self.Role, "mod");
  EXPECT_TRUE(st.Self.EchoTest);
  ASSERT_EQ(st.OpenDMs.size(), 2u);
  // Open conversations are matched to users by id: u3 is there, so its current nick replaces the
  // saved one, while "gone" matches nobody and keeps its saved nick.
  EXPECT_TRUE(st.OpenDMs[0].Online);
  EXPECT_EQ(st.OpenDMs[0].Nick, "bob");
  EXPECT_FALSE(st.OpenDMs[1].Online);
  EXPECT_EQ(st.OpenDMs[1].Nick, "Gone");

  base::json::Json j = base::json::Encode(st).value_or(base::json::Json());
  // Indexes count in the sorted list: bob was first in the source and is third here.
  EXPECT_EQ(j["users"][2]["volume"], 0.5);
  EXPECT_EQ(j["users"][0]["volume"], 1);
  EXPECT_EQ(j["users"][0]["localMuted"], false);
  EXPECT_FALSE(j["users"][0].contains("note"));
  EXPECT_FALSE(j.contains("audio"));
  EXPECT_FALSE(j.contains("screenSupported"));
  EXPECT_EQ(j["rev"], 9);
}

TEST(Snapshot, LongListsComeOutInOrderWithEveryRecordOnce) {
  // Many cycles of the reordering, long and short, and records that stay.
  SnapshotSource src;
  for (uint32_t i = 0; i < 500; ++i) {
    // 7919 and 500 have no common factor, so each session from 1 to 500 comes up exactly once: i =
    // 0, 1, 2 give 1, 420, 339.
    const uint32_t sid = (i * 7919) % 500 + 1;  // a scrambled order
    // Sessions 150 apart, such as 1 and 151, share both channel and nick, so only the session
    // decides between them.
    src.users.push_back(user(sid, sid % 3, "n" + std::to_string(sid % 50), "u" + std::to_string(sid)));
    src.channels.push_back(ch(sid, 0, int32_t(sid % 4), "c"));
  }
  src.users.push_back(user(9999, 9, "last", "u9999"));  // already in place
  State st = BuildState(src);
  ASSERT_EQ(st.Users.size(), 501u);
  ASSERT_EQ(st.Channels.size(), 500u);
  // The nick can be compared as it is, because the names here have no capitals. The channel key
  // leaves out parent and name, which are the same for all.
  auto userKey = [](const UserView& u) {
    return std::make_tuple(u.user.Channel, u.user.Nick, u.user.Session);
  };
  auto channelKey = [](const proto::Channel& c) { return std::make_tuple(c.Sort, c.ID); };
  std::set<uint32_t> sids;
  for (size_t i = 0; i < st.Users.size(); ++i) {
    sids.insert(st.Users[i].user.Session);
    // The id is made from the session, so a record whose parts were mixed up while reordering
    // would show here.
    EXPECT_EQ(st.Users[i].user.UID, "u" + std::to_string(st.Users[i].user.Session));
    if (i > 0) {
      // Strictly less, so a record that appears twice fails as well.
      EXPECT_LT(userKey(st.Users[i - 1]), userKey(st.Users[i])) << i;
    }
  }
  EXPECT_EQ(sids.size(), 501u);
  for (size_t i = 1; i < st.Channels.size(); ++i) {
    EXPECT_LT(channelKey(st.Channels[i - 1]), channelKey(st.Channels[i])) << i;
  }
}

TEST(Snapshot, NamesSortByTheirLowerCaseWhetherTheListIsInOrderOrNot) {
  // Pairs in both orders, so the check that a list is already in order
  // and the sort itself both meet each pair: letter case, bytes between
  // the cases, letters beyond ASCII (the Kelvin sign lower-cases to "k"),
  // invalid bytes, prefixes.
  const std::vector<std::string> names = {
      "", "a", "A", "b", "B", "Z", "[", "_", "ab", "aB", "Ab", "abc", "k", "K", "\u212a",
      "\u212ax", "\xc3\xa9", "\xc3\x89", "e", "a\xff", "a\xc3", "\xe2\x84", "zz", "\xce\xa9"};
  for (const std::string& x : names) {
    for (const std::string& y : names) {
      SCOPED_TRACE(x + " / " + y);
      // The 1 and 2 stand for the ids and settle ties, as the build does. "Z" and "[" show why
      // lower case matters: as raw bytes "Z" is first, but "z" comes after "[".
      const bool xFirst = std::make_pair(base::ToLower(x), 1) < std::make_pair(base::ToLower(y), 2);
      SnapshotSource src;
      src.channels = {ch(1, 0, 0, x), ch(2, 0, 0, y)};
      src.users = {user(1, 0, x, "u1"), user(2, 0, y, "u2")};
      State st = BuildState(src);
      EXPECT_EQ(st.Channels[0].ID, xFirst ? 1u : 2u);
      EXPECT_EQ(st.Users[0].user.Session, xFirst ? 1u : 2u);
    }
  }
}

TEST(Snapshot, TakeBackListsThePlacesAscendingByKey) {
  // Short and long lists, keys of 32 bits and wider, keys sharing their
  // high digits: the places are what a plain sort of (key, index) gives.
  for (const uint64_t base : {uint64_t(0), uint64_t(1) << 31, uint64_t(1) << 40}) {
    for (const uint32_t n : {0u, 3u, 255u, 256u, 5000u}) {
      SCOPED_TRACE(std::to_string(base) + " " + std::to_string(n));
      State st;
      for (uint32_t i = 0; i < n; ++i) {
        // The remainders are all different, since 7919 shares no factor with these lengths. For n
        // = 3 the keys are 0, 6002 and 3001, so the expected places in key order are 0, 2, 1. The
        // 1 only avoids a division by zero when n is 0.
        const uint32_t k = (i * 7919u) % (n ? n : 1) * 3001u;  // scrambled, wide
        st.Channels.push_back(ch(base + k, 0, 0, "c"));
        // The base is left out here because a session has 32 bits; only the channel ids get the
        // wider keys.
        st.Users.push_back(user(k, 0, "n", "u"));
      }
      std::vector<std::pair<uint64_t, uint32_t>> channels;
      std::vector<std::pair<uint32_t, uint32_t>> users;
      for (uint32_t i = 0; i < n; ++i) {
        channels.emplace_back(st.Channels[i].ID, i);
        users.emplace_back(st.Users[i].user.Session, i);
      }
      std::sort(channels.begin(), channels.end());
      std::sort(users.begin(), users.end());
      SnapshotSource src;
      // The expected pairs are made before this call, while the state still has its lists.
      TakeBack(st, src);
      EXPECT_EQ(src.channelSlots, channels);
      EXPECT_EQ(src.userSlots, users);
      EXPECT_EQ(src.users.size(), n);
    }
  }
}

TEST(Snapshot, ChangedRecordsNamedByTheCopyArePlacedAsAWholeSortPlacesThem) {
  // A built list in which a few records changed, came or went, as the copy
  // names them: the build that places only those gives what the build of
  // the same records without that word gives.
  std::mt19937 rnd(7);
  auto pick = [&](uint32_t n) { return uint32_t(rnd() % n); };
  const std::vector<std::string> nicks = {"a", "A", "b", "bob", "Bob", "\u212a", "k", "zz"};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    SnapshotSource src;
    const uint32_t n = 1 + pick(40);
    for (uint32_t sid = 1; sid <= n; ++sid) {
      src.users.push_back(user(sid, pick(4), nicks[pick(uint32_t(nicks.size()))], "u"));
      src.channels.push_back(ch(sid, pick(3), int32_t(pick(3)), nicks[pick(uint32_t(nicks.size()))]));
    }
    // After this pair of calls src holds sorted lists with their places, the condition under which
    // the copy may name single records.
    State built = BuildState(std::move(src));
    TakeBack(built, src);
    SnapshotSource::ListState& ul = src.userList;
    SnapshotSource::ListState& cl = src.channelList;
    // Set by hand, as copyChanged does it: the build may now trust the order of all places that
    // are not named.
    ul.inOrder = cl.inOrder = true;
    const uint32_t changes = pick(5);
    for (uint32_t i = 0; i < changes; ++i) {
      // The same place can be drawn again, so it may be named twice, or as both changed and gone.
      // The build must cope with that, and gone wins.
      const uint32_t p = pick(n);
      switch (pick(3)) {
        case 0:  // changed in place
          src.users[p].user.Nick = nicks[pick(uint32_t(nicks.size()))];
          src.users[p].user.Channel = pick(4);
          src.channels[p].Sort = int32_t(pick(3));
          src.channels[p].Name = nicks[pick(uint32_t(nicks.size()))];
          ul.changed.push_back(p);
          cl.changed.push_back(p);
          break;
        case 1:  // gone
          ul.gone.push_back(p);
          cl.gone.push_back(p);
          break;
        default:  // new, at the end
          // The size before push_back is the place the new record is about to take.
          ul.changed.push_back(uint32_t(src.users.size()));
          cl.changed.push_back(uint32_t(src.channels.size()));
          // The list never shrinks in a round, so 100 plus its size is a new session each time,
          // above the at most 40 first ones.
          src.users.push_back(user(100 + uint32_t(src.users.size()), pick(4), "new", "u"));
          src.channels.push_back(ch(100 + src.channels.size(), pick(3), 0, "new"));
      }
    }
    // The same records without the copy's word: the gone ones left out.
    SnapshotSource plain;
    // Must run before src is moved into its build. One index serves both lists, because they grow
    // together and have the same places marked as gone.
    for (uint32_t i = 0; i < src.users.size(); ++i) {
      if (std::find(ul.gone.begin(), ul.gone.end(), i) != ul.gone.end()) continue;
      plain.users.push_back(src.users[i]);
      plain.channels.push_back(src.channels[i]);
    }
    // Turns the users round, so the plain build cannot profit from an order that is already nearly
    // right.
    std::reverse(plain.users.begin(), plain.users.end());
    const State placed = BuildState(std::move(src));
    const State sorted = BuildState(std::move(plain));
    // The two fallbacks differ, so two failed encodings do not pass as equal.
    EXPECT_EQ(base::json::Marshal(placed.Users).value_or("?"),
              base::json::Marshal(sorted.Users).value_or("!"));
    EXPECT_EQ(base::json::Marshal(placed.Channels).value_or("?"),
              base::json::Marshal(sorted.Channels).value_or("!"));
  }
}

TEST(Snapshot, ConnectedOnlyMembersStayZeroOtherwise) {
  SnapshotSource src;
  src.connected = false;  // for example while reconnecting
  src.session = 2;
  src.role = "admin";
  src.echo = true;
  src.away = true;
  src.nick = "n";
  State st = BuildState(src);
  // Session, role and echo test were set in the source and must be dropped without a connection;
  // away and nick are the client's own and stay.
  EXPECT_EQ(st.Self.Session, 0u);
  EXPECT_EQ(st.Self.Role, "");
  EXPECT_FALSE(st.Self.EchoTest);
  EXPECT_TRUE(st.Self.Away);
  EXPECT_EQ(st.Self.Nick, "n");
}

}  // namespace
}  // namespace voxharbor::core
