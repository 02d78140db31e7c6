// A Welcome of one largest message made of list entries the client never
// keeps: reading it must cost a few MB of heap, not a record for every
// entry first.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "proto/messages.h"
#include "tests/support/heap_count.h"

namespace voxharbor::testing {
namespace {

// The largest message the signaling connection takes.
constexpr std::size_t kMessageBytes = 1 << 20;
// What reading one may cost at most: the records kept within the
// Welcome's limits and the reader's own state.
constexpr std::size_t kMaxHeapGrowth = 6 << 20;

// Message: an "ok" reply whose Welcome holds `list` filled with entries
// made by `entry(i)` for as long as the message stays within its size.
std::string Message(const std::string& list, const std::function<std::string(std::size_t)>& entry) {
  std::string head = R"({"t":"ok","id":1,"d":{"session":1,")" + list + R"(":[)";
  const std::string tail = "]}}";
  std::string text = head;
  for (std::size_t i = 0;; ++i) {
    std::string e = (i == 0 ? "" : ",") + entry(i);
    if (text.size() + e.size() + tail.size() > kMessageBytes) break;
    text += e;
  }
  return text + tail;
}

struct Case {
  const char* name;
  std::string list;
  std::function<std::string(std::size_t)> entry;
  std::function<std::size_t(const proto::Welcome&)> kept;
  std::size_t want;
};

TEST(WelcomeMemory, ListEntriesBeyondWhatIsKeptCostNoHeap) {
  const Case cases[] = {
      {"empty users (session 0)", "users", [](std::size_t) { return std::string("{}"); },
       [](const proto::Welcome& w) { return w.Users.size(); }, 0},
      {"users of distinct sessions", "users",
       [](std::size_t i) { return R"({"sid":)" + std::to_string(i + 1) + "}"; },
       [](const proto::Welcome& w) { return w.Users.size(); }, proto::kWelcomeUsers},
      {"one user given again and again", "users", [](std::size_t) { return std::string(R"({"sid":7})"); },
       [](const proto::Welcome& w) { return w.Users.size(); }, 1},
      {"empty channels (id 0)", "channels", [](std::size_t) { return std::string("{}"); },
       [](const proto::Welcome& w) { return w.Channels.size(); }, 0},
      {"channels of distinct ids", "channels",
       [](std::size_t i) { return R"({"id":)" + std::to_string(i + 1) + "}"; },
       [](const proto::Welcome& w) { return w.Channels.size(); }, proto::kWelcomeChannels},
      {"empty screens (id 0)", "screens", [](std::size_t) { return std::string("{}"); },
       [](const proto::Welcome& w) { return w.Screens.size(); }, 0},
      {"direct-message summaries", "dms", [](std::size_t) { return std::string("{}"); },
       [](const proto::Welcome& w) { return w.DMs.size(); }, proto::kWelcomeDMs},
      {"unknown features", "features", [](std::size_t) { return std::string(R"("")"); },
       [](const proto::Welcome& w) { return w.Features.size(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Message(c.list, c.entry);
    proto::Envelope env;
    ASSERT_FALSE(base::json::Unmarshal(text, env));
    proto::Welcome w;
    heap::Reset();
    base::Error err = proto::Decode(env, w);
    const std::size_t grew = heap::Peak() - heap::AtReset();
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(c.kept(w), c.want);
    EXPECT_LE(grew, kMaxHeapGrowth) << "reading a " << text.size() << "-byte Welcome";
    std::printf("%-36s %8zu bytes of heap at most\n", c.name, grew);
  }
}

}  // namespace
}  // namespace voxharbor::testing
