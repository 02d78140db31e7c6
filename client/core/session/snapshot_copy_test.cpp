/*
 * Checks that a snapshot source brought up to date with only the changed records gives the same
 * snapshot as a new source that copies the whole view. The tests change the view, mostly through
 * server events, and then call check, which copies, builds, writes and compares the texts before
 * it hands the lists back to the source. One view, one source and one writer live through a whole
 * test, so a step starts from what the step before left behind. A change to the settings' users
 * needs a higher prefsRev before the next check.
 */
#include "client/core/session/snapshot_copy.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "client/core/session/state_text.h"
#include "client/core/session/view_events.h"

namespace voxharbor::core {
namespace {

// The id repeats every 40 sessions: 1 and 41 are both uid1, so preferences stored under one id
// must reach two records.
proto::User SharedUidUser(uint32_t sid, std::string nick, uint64_t ch) {
  proto::User u;
  u.Session = sid;
  u.UID = "uid" + std::to_string(sid % 40);  // some users share an id
  u.Nick = std::move(nick);
  u.Channel = ch;
  u.Role = "user";
  return u;
}

proto::Channel Chan(uint64_t id, uint64_t parent, int32_t sort, std::string name) {
  proto::Channel c;
  c.ID = id;
  c.Parent = parent;
  c.Sort = sort;
  c.Name = std::move(name);
  return c;
}

// Names that sort by their lower case, with ties and letters beyond ASCII.
const std::vector<std::string> kNames = {"ann", "Ann", "bob", "BOB", "cy", "\u212aelvin", "kelvin",
                                         "\xc3\xa9mile", "\xc3\x89mile", "zed", "_x", "a"};

// Rig: a view changed by the server's events as the client changes it,
// snapshotted after each step twice: by a source that is brought up to
// date from its last snapshot (as the state loop's is) and by a fresh one
// that copies every record. The two must give the same snapshot, byte for
// byte, and the incremental one must have been incremental.
class SnapshotCopyTest : public testing::Test {
 protected:
  void SetUp() override {
    proto::Welcome w;
    w.Session = 1;
    w.UID = "uid1";
    w.Role = "user";
    w.Server.Name = "Home";
    for (uint64_t id = 1; id <= 30; ++id) {
      // Channel 7, for example, gets parent 1 + 7 % 5 = 3 and sort 1; the first five stand at the
      // top level.
      w.Channels.push_back(Chan(id, id <= 5 ? 0 : 1 + id % 5, int32_t(id % 3), kNames[id % kNames.size()]));
    }
    for (uint32_t sid = 1; sid <= 60; ++sid) {
      w.Users.push_back(SharedUidUser(sid, kNames[sid % kNames.size()], 1 + sid % 30));
    }
    view.Fill(w);
    // Only uid0, uid3 and so on up to uid39 get an entry; users with other ids must come out with
    // the defaults that CopyView sets.
    for (int i = 0; i < 40; i += 3) {
      UserPrefs p;
      p.Volume = 0.25f * float(i % 5);
      p.Muted = i % 2 == 0;
      p.Note = i % 4 == 0 ? "note " + std::to_string(i) : "";
      settings.Users["uid" + std::to_string(i)] = p;
    }
    ctx.settings = &settings;
    ctx.speakers = &speakers;
    ctx.dms = &dms;
    ctx.localNick = "me here";
  }

  void event(const std::string& type, const std::string& d) {
    proto::Envelope e;
    e.T = type;
    e.D.text = d;
    Effects fx;
    ApplyEvent(view, ctx, e, fx);
  }
  template <class T>
  static std::string J(const T& v) {
    return base::json::Marshal(v).value_or(std::string());
  }

  // local fills what the client's own state gives a source beside the view.
  void local(SnapshotSource& src) const {
    // Both sources get the same values, so a difference in the texts comes from the copy, the
    // build or the writer. No user has the id uid77, as the ids end at uid39.
    src.rev = 7;
    src.conn.Status = "connected";
    src.connected = true;
    src.uid = "uid1";
    src.nick = ctx.localNick;
    src.away = true;
    src.status = "lunch";
    src.dms = {{"uid3", "old"}, {"uid77", "gone"}};
  }

  // check snapshots the view both ways and compares them.
  void check(const std::string& step, bool wantIncremental = true) {
    SCOPED_TRACE(step);
    CopyView(view, settings, prefsRev, inc);
    local(inc);
    // copyChanged sets inOrder and copyAll resets it, so it tells which way a list was copied. It
    // is read here because the build then moves the source away. With false, only the equality of
    // the texts is asked for.
    if (wantIncremental) {
      EXPECT_TRUE(inc.userList.inOrder);
      EXPECT_TRUE(inc.channelList.inOrder);
    }
    State a = BuildState(std::move(inc));
    std::string kept;
    ASSERT_FALSE(writer.Write(a, kept));

    SnapshotSource fresh;
    CopyView(view, settings, prefsRev, fresh);
    local(fresh);
    EXPECT_FALSE(fresh.userList.inOrder);
    const State b = BuildState(std::move(fresh));
    std::string whole;
    ASSERT_FALSE(base::json::MarshalInto(b, whole));
    EXPECT_EQ(kept, whole);
    // The first text came from the writer that is kept between steps, this one is a plain encoding
    // of the same state. If only the first comparison fails, look at the writer; if both fail, at
    // the copy or the build.
    std::string text;
    ASSERT_FALSE(base::json::MarshalInto(a, text));
    EXPECT_EQ(text, whole);
    // Equal texts would not show a record missing from both snapshots, so the sizes are held
    // against the view itself.
    ASSERT_EQ(a.Users.size(), view.users.size());
    ASSERT_EQ(a.Channels.size(), view.channels.size());
    // Comes last, since the comparisons above still need the lists in a. Without it the next copy
    // could not be incremental.
    TakeBack(a, inc);
  }

  View view;
  Settings settings;
  // Must grow with each change to settings.Users: copyUser keeps the preferences of a user who
  // stays at its place while the revision is the same.
  uint64_t prefsRev = 1;
  std::set<uint32_t> speakers;
  std::vector<SavedDM> dms;
  EventContext ctx;
  SnapshotSource inc;
  StateText writer;
};

TEST_F(SnapshotCopyTest, TheChangedRecordsGiveTheSnapshotOfAllRecords) {
  check("first: every record", false);
  // Even with no new log entries copyChanged runs and sets inOrder; the own session is the one key
  // it gets.
  check("nothing changed");
  event("user.join", J(SharedUidUser(100, "Aaron", 3)));
  check("a user joined");
  event("user.join", J(SharedUidUser(101, "zz top", 0)));
  event("user.join", J(SharedUidUser(102, "\xc3\x89mile", 3)));
  check("two joined");
  event("user.leave", R"({"sid":5})");
  check("a user left");
  event("user.leave", R"({"sid":6})");
  event("user.leave", R"({"sid":7})");
  // Session 100 joined after the first snapshot but has been through a build since, so it has a
  // place and goes the same way as 5 and 6.
  event("user.leave", R"({"sid":100})");
  check("three left, one of them new");
  event("user.move", R"({"sid":8,"to":1})");
  check("a user moved to the first channel");
  event("user.move", R"({"sid":9,"to":30})");
  event("user.move", R"({"sid":10,"to":30})");
  event("user.move", R"({"sid":11,"to":2})");
  check("three moved");
  {
    // This is a copy of the record, so the change reaches the view only through the event.
    proto::User u = view.users.at(12);
    u.Nick = "aaa first";
    event("user.update", J(u));
    u = view.users.at(13);
    u.Nick = "ZZZ last";
    event("user.update", J(u));
  }
  check("two renamed");
  {
    proto::User u = view.users.at(14);
    u.Muted = true;
    event("user.update", J(u));
    u = view.users.at(15);
    u.Deaf = true;
    u.Muted = true;
    event("user.update", J(u));
    u = view.users.at(16);
    u.ServerMuted = true;
    event("user.update", J(u));
    u = view.users.at(17);
    u.Status = "away for lunch";
    u.Away = true;
    event("user.update", J(u));
  }
  check("muted, deafened, server-muted, away");
  event("ch.add", J(Chan(200, 0, -5, "lobby")));
  event("ch.add", J(Chan(201, 3, 0, "Zulu")));
  check("channels added");
  event("ch.remove", R"({"id":4})");
  check("a channel removed");
  event("ch.update", J(Chan(2, 0, 9, "renamed")));
  // Parent 4 is the channel removed a step earlier, so this also covers a parent that is not in
  // the list.
  event("ch.update", J(Chan(7, 4, 0, "moved under another")));
  check("a channel renamed and one moved");
  {
    proto::Channel c = view.channels.at(8);
    c.Topic = "a topic";
    event("ch.update", J(c));
  }
  check("a channel's topic");
  // The client changes the own record in place (its role, its avatar).
  view.Me()->Role = "admin";
  view.Me()->AvatarID = "0123456789abcdef0123456789abcdef";
  // CopyView adds the own session to the keys itself, so these writes show up without an event
  // that names the user.
  check("the own record changed in place");
  event("user.move", R"({"sid":1,"to":2})");
  ctx.localNick = "zzz me";
  check("the own user moved and renamed locally");
  // uid20 had no entry, so this creates one, for sessions 20 and 60. Erasing uid3 must bring its
  // users back to the defaults, though their own records did not change.
  settings.Users["uid20"].Volume = 0.75f;
  settings.Users.erase("uid3");
  ++prefsRev;
  check("preferences changed");
  // At the next copy session 18 is both in the map and among the places, so it counts as changed
  // in place, not as gone and new.
  event("user.leave", R"({"sid":18})");
  event("user.join", J(SharedUidUser(18, "back again", 5)));
  check("a user left and came back");
  // Session 103 is then neither in the map nor among the places, and copyChanged must pass over
  // its key.
  event("user.join", J(SharedUidUser(103, "short stay", 5)));
  event("user.leave", R"({"sid":103})");
  check("a user came and went between two snapshots");
  event("ch.remove", R"({"id":200})");
  event("ch.add", J(Chan(200, 0, 0, "lobby again")));
  check("a channel went and came back");
}

TEST_F(SnapshotCopyTest, ManyRandomChangesKeepTheTwoCopiesTheSame) {
  // The fixed seed makes a failing step come up again on the next run.
  std::mt19937 rnd(12345);
  auto pick = [&](std::size_t n) { return std::size_t(rnd() % n); };
  auto anyUser = [&]() -> uint32_t {
    auto it = view.users.begin();
    std::advance(it, pick(view.users.size()));
    return it->first;
  };
  auto anyChannel = [&]() -> uint64_t {
    auto it = view.channels.begin();
    std::advance(it, pick(view.channels.size()));
    return it->first;
  };
  const std::vector<std::function<void()>> changes = {
      [&] { event("user.join", J(SharedUidUser(uint32_t(2 + pick(150)), kNames[pick(kNames.size())], anyChannel()))); },
      [&] { event("user.leave", R"({"sid":)" + std::to_string(anyUser()) + "}"); },
      [&] {
        event("user.move", R"({"sid":)" + std::to_string(anyUser()) + R"(,"to":)" +
                               std::to_string(anyChannel()) + "}");
      },
      [&] {
        proto::User u = view.users.at(anyUser());
        u.Nick = kNames[pick(kNames.size())] + (pick(2) ? "" : " 2");
        event("user.update", J(u));
      },
      [&] {
        proto::User u = view.users.at(anyUser());
        u.Muted = pick(2);
        u.Deaf = pick(2);
        u.ServerMuted = pick(2);
        u.Status = pick(2) ? "" : "s" + std::to_string(pick(3));
        event("user.update", J(u));
      },
      [&] {
        event("ch.add", J(Chan(uint64_t(1 + pick(60)), pick(3) ? 0 : anyChannel(), int32_t(pick(3)),
                            kNames[pick(kNames.size())])));
      },
      [&] {
        // Keeps a few channels in the view, so that anyChannel has something to draw from.
        if (view.channels.size() > 3) event("ch.remove", R"({"id":)" + std::to_string(anyChannel()) + "}");
      },
      [&] {
        settings.Users["uid" + std::to_string(pick(40))].Volume = float(pick(4)) / 2;
        ++prefsRev;
      },
      [&] {
        if (proto::User* me = view.Me()) me->Role = pick(2) ? "user" : "mod";
      },
      [&] { ctx.localNick = kNames[pick(kNames.size())]; },
  };
  check("first: every record", false);
  for (int step = 0; step < 400; ++step) {
    const std::size_t n = 1 + pick(4);  // changes between two snapshots
    for (std::size_t i = 0; i < n; ++i) changes[pick(changes.size())]();
    check("step " + std::to_string(step));
    // A failed ASSERT leaves only check, not this loop. After a failure the source may not have
    // its lists back, and later steps would only add noise.
    if (HasFailure()) return;
  }
}

TEST_F(SnapshotCopyTest, AViewFilledAnewOrALogThatRanOverIsCopiedWhole) {
  check("first: every record", false);
  proto::Welcome w;
  w.Session = 2;
  w.Role = "user";
  w.Users = {SharedUidUser(2, "me again", 1), SharedUidUser(3, "other", 1)};
  w.Channels = {Chan(1, 0, 0, "one")};
  view.Fill(w);
  check("a new welcome", false);
  check("then one record at a time");
  // More changes than a view holds records start a new log.
  for (std::size_t i = 0; i <= kMaxViewUsers; ++i) {
    // Each round writes a new status, so the whole copy must show the last one, not one from
    // before the log started anew.
    proto::User u = view.users.at(3);
    u.Status = std::to_string(i);
    view.PutUser(u);
  }
  check("the log ran over", false);
  check("then one record at a time again");
}

TEST_F(SnapshotCopyTest, ASourceNotTakenBackIsCopiedWhole) {
  check("first: every record", false);
  event("user.move", R"({"sid":8,"to":1})");
  // This copy moves usersLogged past the change to session 8 and names its place in the changed
  // list. A second incremental copy would clear that list and lose the place, so copyChanged
  // leaves sorted false and the next copy takes every record.
  CopyView(view, settings, prefsRev, inc);
  EXPECT_TRUE(inc.userList.inOrder);
  // Copied again without a build and its TakeBack in between.
  event("user.move", R"({"sid":9,"to":1})");
  check("copied twice", false);
}

}  // namespace
}  // namespace voxharbor::core
