/*
 * Checks coalescing, the bounds and the resync event by pushing lists of events and comparing
 * everything popped afterwards, in order, as "name=json" strings. Small limits passed to the
 * constructor make an overflow reachable with a few events, while one test uses the default limits
 * with a realistic load. The byte sum and the drop count are checked beside the contents, since
 * wrong bookkeeping would not show in the popped events alone.
 */
#include "client/shell/event_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace voxharbor::shell {
namespace {

std::vector<std::string> drain(EventQueue& q) {
  std::vector<std::string> out;
  while (auto e = q.Pop()) out.push_back(e->name + "=" + e->json);
  return out;
}

using Events = std::vector<std::pair<std::string, std::string>>;

TEST(EventQueue, CoalescesNewestWinsEventsAndKeepsEveryOther) {
  struct Case {
    const char* what;
    Events in;
    std::vector<std::string> out;
  };
  // In the second case state 1 gives way to state 2 behind c1, and that to state 3 behind c2, so
  // one state remains, at the end. The last case repeats equal events to show that identical
  // content is no reason to merge them.
  const Case cases[] = {
      {"a burst of states is the newest", {{"state", "1"}, {"state", "2"}, {"state", "3"}}, {"state=3"}},
      {"a state behind a message moves to the end",
       {{"state", "1"}, {"chat:message", "c1"}, {"state", "2"}, {"chat:message", "c2"}, {"state", "3"}},
       {"chat:message=c1", "chat:message=c2", "state=3"}},
      {"each newest-wins name on its own",
       {{"meter", "m1"}, {"stats", "s1"}, {"talking", "t1"}, {"devices", "d1"}, {"settings", "x1"},
        {"meter", "m2"}, {"stats", "s2"}, {"talking", "t2"}, {"devices", "d2"}, {"settings", "x2"}},
       {"meter=m2", "stats=s2", "talking=t2", "devices=d2", "settings=x2"}},
      {"nothing else is merged",
       {{"chat:message", "c"}, {"chat:message", "c"}, {"notify", "n"}, {"notify", "n"}, {"cert", "k"},
        {"chat:unsent", "u"}, {"chat:updated", "e"}, {"chat:updated", "e"}},
       {"chat:message=c", "chat:message=c", "notify=n", "notify=n", "cert=k", "chat:unsent=u",
        "chat:updated=e", "chat:updated=e"}},
  };
  for (const auto& c : cases) {
    EventQueue q;
    // Either kQueued or kReplaced is right here, depending on whether the name is already waiting;
    // only an overflow would be wrong.
    for (const auto& [name, json] : c.in) EXPECT_NE(q.Push(name, json), EventQueue::Offer::kResync) << c.what;
    EXPECT_EQ(drain(q), c.out) << c.what;
    // Zero after draining shows that replacing and popping both took off exactly the bytes that
    // pushing had added.
    EXPECT_EQ(q.Bytes(), 0u) << c.what;
  }
}

TEST(EventQueue, TwoThousandMessagesWithLargeSnapshotsAllWait) {
  EventQueue q;
  const std::string snapshot(512u << 10, 's');  // half a MiB per state
  const std::string message(600, 'm');
  // Coalescing is what makes this fit: one snapshot of 512 KiB and about 1.2 MB of messages wait
  // at the end, far below 64 MiB, whereas 2000 waiting snapshots would need about 1000 MiB.
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(q.Push("chat:message", message + std::to_string(i)), EventQueue::Offer::kQueued);
    EXPECT_NE(q.Push("state", snapshot + std::to_string(i)), EventQueue::Offer::kResync);
  }
  EXPECT_EQ(q.Size(), 2001u);
  EXPECT_EQ(q.TakeDropped(), 0u);
  int messages = 0;
  std::string last;
  while (auto e = q.Pop()) {
    if (e->name == "chat:message") {
      // The counter advances with each message, so a lost or reordered one fails the comparison.
      EXPECT_EQ(e->json, message + std::to_string(messages++));
      last = e->name;
    } else {
      last = e->name + ":" + e->json.substr(snapshot.size());
    }
  }
  EXPECT_EQ(messages, 2000);
  EXPECT_EQ(last, "state:1999");
}

TEST(EventQueue, BeyondItsBoundsTheRereadableGoAndOneResyncTakesTheirPlace) {
  struct Case {
    const char* what;
    EventQueue::Limits limits;
    Events in;
    std::vector<std::string> out;
    uint64_t dropped;
  };
  // In the first case c1, n1, s1 and c2 fill the four places and u1 is the fifth: c1, s1 and c2
  // go, which leaves n1, u1 and the resync, and c3 still fits behind them. In the case by bytes, 5
  // + 1 + 5 = 11 exceeds 10.
  const Case cases[] = {
      {"by count: notices stay, messages and state go",
       {4, 1 << 20},
       {{"chat:message", "c1"}, {"notify", "n1"}, {"state", "s1"}, {"chat:message", "c2"}, {"chat:unsent", "u1"},
        {"chat:message", "c3"}},
       {"notify=n1", "chat:unsent=u1", R"(resync={"dropped":3,"lost":0})", "chat:message=c3"},
       3},
      {"events after the resync wait behind it",
       {3, 1 << 20},
       {{"chat:message", "c1"}, {"chat:message", "c2"}, {"chat:message", "c3"}, {"chat:message", "c4"},
        {"chat:message", "c5"}, {"state", "s"}},
       {R"(resync={"dropped":4,"lost":0})", "chat:message=c5", "state=s"},
       4},
      {"a second overflow folds into one resync at the end",
       {3, 1 << 20},
       {{"chat:message", "a"}, {"chat:message", "b"}, {"chat:message", "c"}, {"chat:message", "d"},
        {"cert", "k"}, {"chat:message", "e"}, {"chat:message", "f"}},
       {"cert=k", R"(resync={"dropped":6,"lost":0})"},
       6},
      {"by bytes",
       {100, 10},
       {{"chat:message", "12345"}, {"notify", "n"}, {"chat:message", "67890"}},
       {"notify=n", R"(resync={"dropped":2,"lost":0})"},
       2},
      {"only notices beyond the bounds: the oldest are lost and counted",
       {3, 1 << 20},
       {{"notify", "1"}, {"notify", "2"}, {"notify", "3"}, {"notify", "4"}},
       {"notify=3", "notify=4", R"(resync={"dropped":0,"lost":2})"},
       2},
  };
  for (const auto& c : cases) {
    EventQueue q(c.limits);
    bool resync = false;
    // The push stands on the right of "|=", which does not short-circuit, so events after the
    // first overflow are still pushed.
    for (const auto& [name, json] : c.in) resync |= q.Push(name, json) == EventQueue::Offer::kResync;
    EXPECT_TRUE(resync) << c.what;
    // This number covers both kinds of loss, so it equals "dropped" plus "lost" of the payload: 0
    // + 2 in the last case.
    EXPECT_EQ(q.TakeDropped(), c.dropped) << c.what;
    EXPECT_EQ(drain(q), c.out) << c.what;
  }
}

TEST(EventQueue, TheResyncCountsStartAgainOnceThePageTookIt) {
  // With two places the third message overflows and goes along with the other two, hence 3. The
  // second round must show 3 again and not 6, because draining took the first resync.
  EventQueue q({2, 1 << 20});
  for (const char* m : {"a", "b", "c"}) q.Push("chat:message", m);
  EXPECT_EQ(drain(q), std::vector<std::string>{R"(resync={"dropped":3,"lost":0})"});
  for (const char* m : {"d", "e", "f"}) q.Push("chat:message", m);
  EXPECT_EQ(drain(q), std::vector<std::string>{R"(resync={"dropped":3,"lost":0})"});
}

}  // namespace
}  // namespace voxharbor::shell
