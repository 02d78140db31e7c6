/*
 * Checks how ChatState caches messages per chat key: their order by id, the limits on messages,
 * bytes and keys, and which key is forgotten first. Messages go in through Merge or Replace, are
 * read back with Log or IDs, and are weighed against the running byte sums in Size and Total.
 * Forgetting a key must also clear its unread and mention counts, which sit in separate maps under
 * the same key string. Each test builds its own ChatState, so nothing carries over between them.
 */
#include "client/core/chat/chat_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/chat/chat_rules.h"

namespace voxharbor::core {
namespace {

// textBytes counts only while text is empty; a given text wins, so Msg(5, 0, "changed") carries 7
// bytes, not 0.
proto::ChatMessage Msg(uint64_t id, std::size_t textBytes = 10, std::string text = "") {
  proto::ChatMessage m;
  m.ID = id;
  m.Target.Kind = "server";
  m.Text = text.empty() ? std::string(textBytes, 'x') : text;
  return m;
}

std::vector<uint64_t> IDs(const ChatState& c, const std::string& key) {
  std::vector<uint64_t> out;
  for (const auto& m : c.Log(key)) out.push_back(m.ID);
  return out;
}

TEST(ChatStateTest, MergeKeepsIdsSortedAndUnique) {
  ChatState c;
  EXPECT_TRUE(c.Merge("server", false, Msg(5)));
  EXPECT_TRUE(c.Merge("server", false, Msg(2)));
  EXPECT_TRUE(c.Merge("server", false, Msg(9)));
  EXPECT_FALSE(c.Merge("server", false, Msg(5, 0, "changed")));
  EXPECT_EQ(IDs(c, "server"), (std::vector<uint64_t>{2, 5, 9}));
  EXPECT_EQ(c.Log("server")[1].Text, std::string(10, 'x'));  // kept without replace
  // With replace set the text changes, yet the result stays false: true stands for a newly added
  // id, not for a change.
  EXPECT_FALSE(c.Merge("server", true, Msg(5, 0, "changed")));
  EXPECT_EQ(c.Log("server")[1].Text, "changed");
  // Size has to follow the replaced text, 7 bytes in place of 10; adding the new message without
  // taking off the old one would break this sum.
  EXPECT_EQ(c.Size("server"), MsgBytes(Msg(2)) + MsgBytes(Msg(5, 0, "changed")) + MsgBytes(Msg(9)));
  EXPECT_EQ(c.Total(), c.Size("server"));
  EXPECT_TRUE(c.Log("channel:1").empty());
}

TEST(ChatStateTest, ReplaceTouchesOnlyCachedIds) {
  ChatState c;
  c.Merge("server", false, Msg(1));
  EXPECT_TRUE(c.Replace("server", Msg(1, 0, "edited")));
  EXPECT_EQ(c.Log("server")[0].Text, "edited");
  EXPECT_FALSE(c.Replace("server", Msg(2)));
  // A miss on an unknown key must not start tracking that key, or edits of uncached chats would
  // use up key slots.
  EXPECT_FALSE(c.Replace("channel:3", Msg(2)));
  EXPECT_EQ(IDs(c, "server"), (std::vector<uint64_t>{1}));
  EXPECT_FALSE(c.Tracked("channel:3"));
}

TEST(ChatStateTest, A500MessageLogKeepsTheNewest) {
  ChatState c;
  // 600 ids against a limit of 500 push out 1 to 100, so 101 ends up at the front.
  for (uint64_t id = 1; id <= 600; ++id) c.Merge("server", false, Msg(id));
  auto ids = IDs(c, "server");
  ASSERT_EQ(ids.size(), 500u);
  EXPECT_EQ(ids.front(), 101u);
  EXPECT_EQ(ids.back(), 600u);
  // Older than all cached: in and out again at once.
  EXPECT_TRUE(c.Merge("server", false, Msg(50)));
  EXPECT_EQ(IDs(c, "server").front(), 101u);
  EXPECT_EQ(c.Size("server"), 500 * MsgBytes(Msg(1)));
}

TEST(ChatStateTest, ByteBudgetPerKeyKeepsAtLeastTheNewest) {
  ChatState c;
  const std::size_t big = 1 << 20;  // four of these exceed 4 MiB with overhead
  // Overhead lifts each message just above 1 MiB, so four no longer fit and ids 3, 4 and 5 remain.
  for (uint64_t id = 1; id <= 5; ++id) c.Merge("server", false, Msg(id, big));
  EXPECT_EQ(IDs(c, "server"), (std::vector<uint64_t>{3, 4, 5}));
  EXPECT_LE(c.Size("server"), kChatLogBytes);

  ChatState one;
  // One 5 MiB message is over the budget by itself; the newest is kept regardless, so Size may
  // exceed the limit in this case.
  one.Merge("server", false, Msg(1, 5 << 20));
  one.Merge("server", false, Msg(2, 5 << 20));
  EXPECT_EQ(IDs(one, "server"), (std::vector<uint64_t>{2}));
  EXPECT_GT(one.Size("server"), kChatLogBytes);
}

TEST(ChatStateTest, TotalBudgetEvictsLeastRecentlyUsedOtherKeys) {
  ChatState c;
  const std::size_t big = 1 << 20;
  // Ten keys of a little over 3 MiB each.
  for (int k = 0; k < 10; ++k) {
    for (uint64_t id = 1; id <= 3; ++id) c.Merge("channel:" + std::to_string(k), false, Msg(id, big));
  }
  c.Merge("channel:0", false, Msg(10, 10));  // channel:0 is now the most recent
  c.dm.unread["channel:1"] = 4;
  c.mentions["channel:1"] = 1;
  // The eleventh key adds about 3 MiB to some 30; dropping channel:1 is enough, so channel:2, the
  // next oldest, must survive.
  for (uint64_t id = 1; id <= 3; ++id) c.Merge("channel:10", false, Msg(id, big));
  EXPECT_LE(c.Total(), kChatTotalBytes);
  EXPECT_FALSE(c.Tracked("channel:1"));
  EXPECT_TRUE(c.Log("channel:1").empty());
  EXPECT_EQ(c.dm.unread.count("channel:1"), 0u);
  EXPECT_EQ(c.mentions.count("channel:1"), 0u);
  EXPECT_TRUE(c.Tracked("channel:0"));
  EXPECT_TRUE(c.Tracked("channel:2"));
  EXPECT_EQ(IDs(c, "channel:10").size(), 3u);
  int64_t sum = 0;
  // The loop includes the evicted channel:1, which must add nothing for the sum to match Total.
  for (int k = 0; k <= 10; ++k) sum += c.Size("channel:" + std::to_string(k));
  EXPECT_EQ(sum, c.Total());
}

TEST(ChatStateTest, The201stKeyForgetsTheLeastRecentlyUsed) {
  ChatState c;
  for (int k = 0; k < 200; ++k) c.Merge("dm:u" + std::to_string(k), false, Msg(1));
  c.dm.unread["dm:u0"] = 3;
  c.mentions["dm:u0"] = 2;
  c.dm.unread["dm:u1"] = 1;
  // Touch alone renews a key, which leaves u0 as the oldest and u2 as the next one after it.
  c.Touch("dm:u1");
  c.Merge("dm:new", false, Msg(1));
  EXPECT_EQ(c.Keys(), 200u);
  EXPECT_FALSE(c.Tracked("dm:u0"));
  EXPECT_EQ(c.dm.unread.count("dm:u0"), 0u);
  EXPECT_EQ(c.mentions.count("dm:u0"), 0u);
  EXPECT_EQ(c.dm.unread["dm:u1"], 1);
  // Touching an unknown key creates it, so this too goes over 200 and costs the oldest key its
  // place.
  c.Touch("dm:another");
  EXPECT_FALSE(c.Tracked("dm:u2"));
  EXPECT_TRUE(c.Tracked("dm:u1"));
}

TEST(ChatStateTest, DropOldestSparesTheGivenKey) {
  ChatState c;
  EXPECT_FALSE(c.DropOldest("server"));
  c.Touch("server");
  // The only key is the spared one, so there is nothing to drop and the result is false, as for an
  // empty state.
  EXPECT_FALSE(c.DropOldest("server"));
  c.Touch("channel:1");
  EXPECT_TRUE(c.DropOldest("channel:1"));
  EXPECT_FALSE(c.Tracked("server"));
}

TEST(ChatStateTest, ResetEmptiesEverything) {
  ChatState c;
  c.Merge("server", false, Msg(1));
  c.dm.unread["server"] = 1;
  c.dm.open.push_back({"u", "n"});
  c.mentions["server"] = 1;
  c.typingSent["server"] = base::MonoTime{};
  c.Reset();
  EXPECT_EQ(c.Keys(), 0u);
  EXPECT_EQ(c.Total(), 0);
  EXPECT_TRUE(c.dm.open.empty());
  EXPECT_TRUE(c.dm.unread.empty());
  EXPECT_TRUE(c.mentions.empty());
  EXPECT_TRUE(c.typingSent.empty());
}

}  // namespace
}  // namespace voxharbor::core
