/*
 * Tests the target checks, the message cleaning and the memory estimate on hand-built messages.
 * The helpers T, Msg and Rules supply a target, a message from bob and rules in which the own user
 * is "me" and channel 7 is the only one that exists. Many inputs sit just past a limit or mix good
 * and bad entries, so the tests show what is dropped and also which entries take the freed places.
 */
#include "client/core/chat/chat_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxharbor::core {
namespace {

proto::ChatTarget T(std::string kind, uint64_t id = 0, std::string uid = "") {
  proto::ChatTarget t;
  t.Kind = std::move(kind);
  t.ID = id;
  t.UID = std::move(uid);
  return t;
}

// Runs both target checks over one table, since they differ only for a channel that is well formed
// but absent, here channel 9. The key is compared for refused targets too.
TEST(ChatRulesTest, ValidAndKnownTargets) {
  struct Case {
    proto::ChatTarget t;
    bool valid, known;
    std::string key;  // after KnownTarget
  };
  const std::vector<Case> cases = {
      {T("server", 5, "x"), true, true, "server"},
      {T("channel", 7, "x"), true, true, "channel:7"},
      {T("channel", 9), true, false, "channel:9"},  // not in the view
      {T("channel", 0), false, false, "channel:0"},
      {T("dm", 3, "bob"), true, true, "dm:bob"},
      {T("dm", 0, ""), false, false, "dm:"},
      {T("dm", 0, std::string(64, 'u')), true, true, "dm:" + std::string(64, 'u')},
      {T("dm", 0, std::string(65, 'u')), false, false, "dm:" + std::string(65, 'u')},
      {T("group", 1, "x"), false, false, "server"},
      {T("", 0, ""), false, false, "server"},
  };
  auto exists = [](uint64_t id) { return id == 7; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t.Kind + " " + std::to_string(c.t.ID) + " " + c.t.UID);
    EXPECT_EQ(ValidTarget(c.t), c.valid);
    // KnownTarget rewrites its argument, so it works on a copy and the table entry stays as
    // written.
    proto::ChatTarget t = c.t;
    EXPECT_EQ(KnownTarget(t, exists), c.known);
    EXPECT_EQ(t.Key(), c.key);
    if (c.known && t.Kind != "dm") {
      EXPECT_EQ(t.UID, "");
    }
    if (c.known && t.Kind != "channel") {
      EXPECT_EQ(t.ID, 0u);
    }
  }
}

proto::ChatMessage Msg(uint64_t id, proto::ChatTarget t, std::string text = "hi") {
  proto::ChatMessage m;
  m.ID = id;
  m.Target = std::move(t);
  m.FromUID = "bob";
  m.FromNick = "Bob";
  m.Text = std::move(text);
  return m;
}

// The default limit of 0 is raised to 4000 by the clamp, so tests that do not concern text length
// can leave it out.
ChatRules Rules(int64_t maxLen = 0) {
  return ChatRules{maxLen, "me", [](uint64_t id) { return id == 7; }};
}

TEST(ChatRulesTest, TextIsCutToTheClampedLimitInCharacters) {
  struct Case {
    int64_t maxLen;
    std::size_t chars, want;
  };
  const std::vector<Case> cases = {
      {0, 20000, 4000}, {100, 5000, 4000}, {100000, 20000, 16384}, {5000, 6000, 5000}, {5000, 10, 10},
  };
  for (const Case& c : cases) {
    std::string text;
    for (std::size_t i = 0; i < c.chars; ++i) text += "\u00e4";  // two bytes each
    proto::ChatMessage m = Msg(1, T("server"), text);
    ASSERT_TRUE(SanitizeMessage(m, Rules(c.maxLen)));
    // The size is in bytes: a limit of 4000 characters leaves 8000 bytes here, so a cut made in
    // bytes would fail.
    EXPECT_EQ(m.Text.size(), 2 * c.want) << c.maxLen << " " << c.chars;
  }
}

TEST(ChatRulesTest, FieldsAreCleaned) {
  proto::ChatMessage m = Msg(1, T("channel", 7, "stray"));
  // The leading spaces and the control character must go before the cut; otherwise fewer than 32
  // of the 40 letters would remain.
  m.FromNick = "  \x07" + std::string(40, 'n');
  m.FromUID = std::string(70, 'u');
  m.Nonce = "bad nonce";
  m.Mentions = {"", "me", std::string(65, 'x')};
  // With "me" there are 71 acceptable mentions. The cut to 64 keeps "me" and u0 to u62, as the
  // empty and the 65-byte entries take no places.
  for (int i = 0; i < 70; ++i) m.Mentions.push_back("u" + std::to_string(i));
  ASSERT_TRUE(SanitizeMessage(m, Rules()));
  EXPECT_EQ(m.FromNick, std::string(32, 'n'));
  EXPECT_EQ(m.FromUID, std::string(64, 'u'));
  EXPECT_EQ(m.Nonce, "");
  ASSERT_EQ(m.Mentions.size(), 64u);
  EXPECT_EQ(m.Mentions[0], "me");
  EXPECT_EQ(m.Mentions[1], "u0");
  EXPECT_EQ(m.Target.UID, "");

  proto::ChatMessage ok = Msg(2, T("server"));
  ok.Nonce = "abc-DEF_123";
  ASSERT_TRUE(SanitizeMessage(ok, Rules()));
  EXPECT_EQ(ok.Nonce, "abc-DEF_123");
}

TEST(ChatRulesTest, AttachmentsKeepValidIdsUpTo32) {
  proto::ChatMessage m = Msg(1, T("server"));
  for (int i = 0; i < 40; ++i) {
    proto::Attachment a;
    // Entries 2 and 5 get bad ids, so the 32 kept files are found among the first 34, f0 to f33.
    a.ID = i == 2 ? ".hidden" : "f" + std::to_string(i);
    a.Name = "dir\\name" + std::to_string(i) + ".png";
    a.Mime = " image/png\n ";
    // The size repeats the index, so the check for 33 below shows that the other fields travel
    // with their id.
    a.Size = i;
    a.Width = 3;
    m.Attachments.push_back(a);
  }
  m.Attachments[5].ID = "f\u00e9";  // not ASCII
  ASSERT_TRUE(SanitizeMessage(m, Rules()));
  ASSERT_EQ(m.Attachments.size(), 32u);
  EXPECT_EQ(m.Attachments[0].ID, "f0");
  EXPECT_EQ(m.Attachments[1].ID, "f1");
  EXPECT_EQ(m.Attachments[2].ID, "f3");
  EXPECT_EQ(m.Attachments[4].ID, "f6");
  EXPECT_EQ(m.Attachments[31].ID, "f33");  // 2 and 5 dropped
  EXPECT_EQ(m.Attachments[0].Name, "name0.png");
  EXPECT_EQ(m.Attachments[0].Mime, "image/png");
  EXPECT_EQ(m.Attachments[31].Size, 33);
  EXPECT_EQ(m.Attachments[31].Width, 3);
}

TEST(ChatRulesTest, ReactionsKeepThe64SmallestKeys) {
  proto::ChatMessage m = Msg(1, T("server"));
  m.Reactions[std::string(65, 'a')] = {"x"};  // sorts first, skipped, not counted
  m.Reactions[""] = {"x"};
  for (int i = 0; i < 70; ++i) {
    char key[8];
    // Zero padding makes byte order match numeric order; without it "k10" would sort before "k2"
    // and the last key kept would not be k63.
    std::snprintf(key, sizeof key, "k%02d", i);
    m.Reactions[key] = {"", "u1", std::string(65, 'z')};
  }
  std::vector<std::string> many(600, "u");
  // This replaces the list set in the loop. The 600 entries are identical, so the expected 512
  // also shows that duplicate users are not merged.
  m.Reactions["k00"] = many;
  ASSERT_TRUE(SanitizeMessage(m, Rules()));
  ASSERT_EQ(m.Reactions.size(), 64u);
  EXPECT_EQ(m.Reactions.begin()->first, "k00");
  EXPECT_EQ(m.Reactions.rbegin()->first, "k63");
  EXPECT_EQ(m.Reactions["k00"].size(), 512u);
  EXPECT_EQ(m.Reactions["k01"], (std::vector<std::string>{"u1"}));
}

TEST(ChatRulesTest, DirectMessagesAreFiledUnderTheOtherParty) {
  struct Case {
    std::string targetUID, fromUID, want;
  };
  const std::vector<Case> cases = {
      {"me", "bob", "bob"},  // to me from bob
      {"bob", "me", "bob"},  // my own to bob
      {"me", "me", "me"},    // a note to myself
      {"me", "", "me"},
  };
  for (const Case& c : cases) {
    proto::ChatMessage m = Msg(1, T("dm", 0, c.targetUID));
    // Msg sets bob as the sender, so each case puts its own sender in, including the empty one.
    m.FromUID = c.fromUID;
    ASSERT_TRUE(SanitizeMessage(m, Rules()));
    EXPECT_EQ(m.Target.UID, c.want) << c.targetUID << " " << c.fromUID;
  }
  // A well-formed channel that the rules do not know makes the whole message refused.
  proto::ChatMessage unknown = Msg(1, T("channel", 9));
  EXPECT_FALSE(SanitizeMessage(unknown, Rules()));
}

TEST(ChatRulesTest, MsgBytes) {
  proto::ChatMessage m;
  EXPECT_EQ(MsgBytes(m), 256);
  m.FromUID = "abc";
  m.FromNick = "de";
  m.Text = "\u00e4";
  m.Nonce = "n";
  m.Mentions = {"a", "b"};
  proto::Attachment a;
  a.ID = "id";
  a.Name = "n.png";
  a.Mime = "image/png";
  m.Attachments = {a};
  m.Reactions["+1"] = {"u", "v"};
  // The terms follow the fields set above, with the two-byte letter counted as 2: 256 + 8 + 64 +
  // 80 + 98 = 506.
  EXPECT_EQ(MsgBytes(m), 256 + 3 + 2 + 2 + 1 + 64 + (2 + 5 + 9 + 64) + (2 + 32 + 64));
}

}  // namespace
}  // namespace voxharbor::core
