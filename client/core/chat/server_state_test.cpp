#include "client/core/chat/server_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace voxharbor::core {
namespace {

proto::DMSummary Sum(std::string uid, std::string nick, int64_t unread, uint64_t lastID = 0,
                     std::string preview = "") {
  proto::DMSummary s;
  s.UID = std::move(uid);
  s.Nick = std::move(nick);
  s.Unread = unread;
  s.LastID = lastID;
  s.Preview = std::move(preview);
  return s;
}

TEST(ServerStateTest, Preview) {
  struct Case {
    std::string in, want;
  };
  std::vector<Case> cases = {
      {"", ""},
      {"  hello \n\t world  ", "hello world"},
      {"a\u00a0\u00a0b", "a b"},
      {std::string(150, 'x'), std::string(140, 'x')},
      {std::string(139, 'x') + "  y", std::string(139, 'x') + " "},
      {"\xff", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Preview(c.in), c.want) << c.in;
}

TEST(ServerStateTest, OpenDMMovesToFrontAndKeepsTheNick) {
  DMBook b;
  auto present = [](const std::string& uid) { return uid == "u3" ? std::string("Live") : ""; };
  OpenDM(b, "u1", "Ann", present);
  OpenDM(b, "u2", "", present);
  OpenDM(b, "u1", "", present);  // keeps "Ann"
  OpenDM(b, "u3", "", present);
  EXPECT_EQ(b.open, (std::vector<SavedDM>{{"u3", "Live"}, {"u1", "Ann"}, {"u2", ""}}));
  for (int i = 0; i < 120; ++i) OpenDM(b, "x" + std::to_string(i), "", nullptr);
  ASSERT_EQ(b.open.size(), 100u);
  EXPECT_EQ(b.open.front().Uid, "x119");
}

TEST(ServerStateTest, RestoreAndStoreRoundTrip) {
  ServerState e;
  e.OpenDms = {{"u1", "Ann"}, {"u2", ""}};
  e.DmUnread = {{"u1", 3}};
  DMBook b;
  RestoreDMs(&e, b);
  EXPECT_EQ(b.open, e.OpenDms);
  EXPECT_EQ(b.unread, (std::map<std::string, int>{{"dm:u1", 3}}));
  EXPECT_EQ(b.touched, (std::vector<std::string>{"dm:u1"}));
  EXPECT_FALSE(StoreDMs(e, b));  // nothing changed

  b.unread["dm:u2"] = 20000;
  b.unread["dm:u1"] = 0;
  b.unread["channel:5"] = 4;
  EXPECT_TRUE(StoreDMs(e, b));
  EXPECT_EQ(e.DmUnread, (std::map<std::string, int>{{"u2", 9999}}));

  RestoreDMs(nullptr, b);  // no entry: nothing
  EXPECT_EQ(b.open.size(), 2u);
}

TEST(ServerStateTest, StoreBoundsUnreadEntries) {
  ServerState e;
  DMBook b;
  for (int i = 0; i < 150; ++i) b.unread["dm:u" + std::to_string(1000 + i)] = 1;
  EXPECT_TRUE(StoreDMs(e, b));
  EXPECT_EQ(e.DmUnread.size(), 100u);
}

TEST(ServerStateTest, ClosingTheLastConversationStoresAnEmptyEntry) {
  ServerState e;
  e.DmSeen = 4;
  e.OpenDms = {{"u1", "Ann"}};
  DMBook b;
  EXPECT_TRUE(StoreDMs(e, b));
  base::Result<std::string> text = EncodeFileJSON(e);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "{\n  \"dmSeen\": 4\n}");
}

TEST(ServerStateTest, NoteSeen) {
  ServerState e;
  e.DmSeen = 10;
  EXPECT_FALSE(NoteSeen(e, 0));
  EXPECT_FALSE(NoteSeen(e, 10));
  EXPECT_FALSE(NoteSeen(e, 9));
  EXPECT_TRUE(NoteSeen(e, 11));
  EXPECT_EQ(e.DmSeen, 11u);
}

TEST(ServerStateTest, WelcomeOpensTheFirstFiftyAndNoticesThree) {
  proto::Welcome w;
  for (int i = 0; i < 60; ++i) w.DMs.push_back(Sum("u" + std::to_string(i), "", 1, 100 + i));
  ServerState e;
  DMBook b;
  Effects fx;
  WelcomeDMs(e, w, {.ownUID = "me", .nowMs = 777}, b, fx);
  EXPECT_EQ(e.Used, 777);
  EXPECT_EQ(e.DmSeen, 149u);  // the highest of the first 50
  ASSERT_EQ(b.open.size(), 50u);
  EXPECT_EQ(b.open.front().Uid, "u0");  // taken last first, so u0 ends in front
  EXPECT_EQ(b.open.back().Uid, "u49");
  ASSERT_EQ(fx.notes.size(), 3u);
  EXPECT_EQ(fx.notes[0].Title, "u2");
  EXPECT_EQ(fx.notes[1].Title, "u1");
  EXPECT_EQ(fx.notes[2].Title, "u0");
  EXPECT_EQ(fx.sounds, (std::vector<Sound>{"message"}));
  EXPECT_EQ(e.OpenDms.size(), 50u);  // stored
  EXPECT_EQ(e.DmUnread.size(), 50u);
}

TEST(ServerStateTest, WelcomeNoticeTexts) {
  struct Case {
    proto::DMSummary s;
    std::string title, body, count, preview;
  };
  std::vector<Case> cases = {
      {Sum("u1", "Ann", 1, 0, " hi\nthere "), "Ann", "hi there", "1", "hi there"},
      {Sum("u1", "", 1), "u1", "1 new message", "1", ""},
      {Sum("u1", "Ann", 3), "Ann", "3 new messages", "3", ""},
      {Sum("u1", "\x1b[31mAnn\u202e", 3, 0, "yo"), "[31mAnn", "3 new messages: yo", "3", "yo"},
  };
  for (const Case& c : cases) {
    proto::Welcome w;
    w.DMs = {c.s};
    ServerState e;
    DMBook b;
    Effects fx;
    WelcomeDMs(e, w, {.ownUID = "me"}, b, fx);
    ASSERT_EQ(fx.notes.size(), 1u) << c.body;
    const Notification& n = fx.notes[0];
    EXPECT_EQ(n.Kind, "dm");
    EXPECT_EQ(n.Code, "dm");
    EXPECT_EQ(n.Level, "info");
    EXPECT_EQ(n.Title, c.title);
    EXPECT_EQ(n.Body, c.body);
    EXPECT_EQ(n.ChatKey, "dm:u1");
    EXPECT_EQ(n.Params, (std::map<std::string, std::string>{{"offline", "1"},
                                                            {"nick", c.title},
                                                            {"uid", "u1"},
                                                            {"preview", c.preview},
                                                            {"count", c.count}}));
  }
}

TEST(ServerStateTest, WelcomeSkipsBadSummariesAndAddsCounts) {
  proto::Welcome w;
  w.ChatSeq = 50;
  w.DMs = {Sum("u1", "Ann", 9000, 40), Sum("me", "Self", 4, 900), Sum("", "x", 4),
           Sum(std::string(65, 'a'), "x", 4), Sum("u0", "Zero", 0, 800)};
  ServerState e;
  e.DmSeen = 10;
  DMBook b;
  b.unread["dm:u1"] = 5000;
  Effects fx;
  Settings quiet;
  quiet.Notifications.Sounds["message"] = false;
  WelcomeDMs(e, w, {.ownUID = "me", .settings = &quiet}, b, fx);
  EXPECT_EQ(e.DmSeen, 50u);  // chatSeq; skipped summaries do not count
  EXPECT_EQ(b.open, (std::vector<SavedDM>{{"u1", "Ann"}}));
  EXPECT_EQ(b.unread.at("dm:u1"), 9999);
  EXPECT_EQ(fx.notes.size(), 1u);
  EXPECT_TRUE(fx.sounds.empty());  // switched off
}

TEST(ServerStateTest, WelcomeWithoutUnreadRaisesNothing) {
  proto::Welcome w;
  w.DMs = {Sum("u1", "Ann", 0)};
  ServerState e;
  DMBook b;
  Effects fx;
  WelcomeDMs(e, w, {.ownUID = "me", .nowMs = 5}, b, fx);
  EXPECT_TRUE(fx.notes.empty());
  EXPECT_TRUE(fx.sounds.empty());
  EXPECT_TRUE(b.open.empty());
  EXPECT_EQ(e.Used, 5);
}

}  // namespace
}  // namespace voxharbor::core
