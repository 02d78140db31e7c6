// Chat messages and share viewers of one largest message made of list
// entries the client never keeps: reading one must cost a few MB of heap,
// not a record for every entry first.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "proto/messages.h"
#include "tests/support/heap_count.h"

// A namespace of its own: unity builds put test files together.
namespace voxharbor::testing::chat_memory {
namespace {

// The largest message the signaling connection takes.
constexpr std::size_t kMessageBytes = 1 << 20;
// What reading one may cost at most: the entries kept within the limits
// and the reader's own state.
constexpr std::size_t kMaxHeapGrowth = 6 << 20;

// Message: an event of type `type` whose record opens with `head` and
// goes on with entries made by `entry(i)` for as long as the message
// stays within its size, closed by `close`.
std::string Message(const std::string& type, const std::string& head, const std::string& close,
                    const std::function<std::string(std::size_t)>& entry) {
  std::string text = R"({"t":")" + type + R"(","d":)" + head;
  const std::string tail = close + "}";
  for (std::size_t i = 0;; ++i) {
    std::string e = (i == 0 ? "" : ",") + entry(i);
    if (text.size() + e.size() + tail.size() > kMessageBytes) break;
    text += e;
  }
  return text + tail;
}

// ChatMessage: a "chat.msg" whose member `list` (an array, or an object
// for the reactions) is filled with entries.
std::string ChatMessage(const std::string& list, const std::function<std::string(std::size_t)>& entry) {
  const bool object = list == "reactions";
  return Message("chat.msg", R"({"id":1,"target":{"kind":"server"},")" + list + R"(":)" + (object ? "{" : "["),
                 object ? "}}" : "]}", entry);
}

template <class T>
std::size_t PeakOfDecoding(const std::string& text, T& out) {
  proto::Envelope env;
  EXPECT_FALSE(base::json::Unmarshal(text, env));
  heap::Reset();
  base::Error err = proto::Decode(env, out);
  const std::size_t grew = heap::Peak() - heap::AtReset();
  EXPECT_FALSE(err) << err.Message();
  return grew;
}

struct Case {
  const char* name;
  std::string text;
  std::function<std::size_t(const proto::ChatMessage&)> kept;
  std::size_t want;
};

TEST(ChatMemory, MessageListEntriesBeyondWhatIsKeptCostNoHeap) {
  const Case cases[] = {
      {"empty attachments (no file id)", ChatMessage("attachments", [](std::size_t) { return std::string("{}"); }),
       [](const proto::ChatMessage& m) { return m.Attachments.size(); }, 0},
      {"attachments of valid ids",
       ChatMessage("attachments", [](std::size_t i) { return R"({"id":"f)" + std::to_string(i) + R"("})"; }),
       [](const proto::ChatMessage& m) { return m.Attachments.size(); }, proto::kChatAttachments},
      {"empty mentions", ChatMessage("mentions", [](std::size_t) { return std::string(R"("")"); }),
       [](const proto::ChatMessage& m) { return m.Mentions.size(); }, 0},
      {"mentions of one user", ChatMessage("mentions", [](std::size_t) { return std::string(R"("u")"); }),
       [](const proto::ChatMessage& m) { return m.Mentions.size(); }, proto::kChatMentions},
      {"reactions of distinct emoji",
       ChatMessage("reactions", [](std::size_t i) { return R"("e)" + std::to_string(i) + R"(":[])"; }),
       [](const proto::ChatMessage& m) { return m.Reactions.size(); }, proto::kChatReactionKeys},
      {"one reaction of one user again and again",
       Message("chat.msg", R"({"id":1,"target":{"kind":"server"},"reactions":{"e":[)", "]}}",
               [](std::size_t) { return std::string(R"("u")"); }),
       [](const proto::ChatMessage& m) { return m.Reactions.at("e").size(); }, proto::kChatReactionUsers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::ChatMessage m;
    const std::size_t grew = PeakOfDecoding(c.text, m);
    EXPECT_EQ(c.kept(m), c.want);
    EXPECT_LE(grew, kMaxHeapGrowth) << "reading a " << c.text.size() << "-byte message";
    std::printf("%-40s %8zu bytes of heap at most\n", c.name, grew);
  }
}

TEST(ChatMemory, ShareViewersBeyondWhatIsKeptCostNoHeap) {
  const std::string text =
      Message("screen.viewers", R"({"id":1,"sids":[)", "]}", [](std::size_t) { return std::string("0"); });
  proto::ScreenViewers v;
  const std::size_t grew = PeakOfDecoding(text, v);
  EXPECT_EQ(v.Sessions.size(), proto::kScreenViewers);
  // The sessions kept are 40 kB; a vector of every entry would be 2 MB
  // and more while it grows.
  EXPECT_LE(grew, std::size_t{256} << 10) << "reading a " << text.size() << "-byte message";
  std::printf("%-40s %8zu bytes of heap at most\n", "share viewers", grew);
}

}  // namespace
}  // namespace voxharbor::testing::chat_memory
