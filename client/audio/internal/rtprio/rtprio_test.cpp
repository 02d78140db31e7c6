#include "client/audio/internal/rtprio/rtprio.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace voxharbor::audio::rtprio {
namespace {

// A thread priority that starts at `nice`, refuses every value in `refuse`
// and records the values asked for.
struct FakePriority {
  int nice = 0;
  bool readable = true;
  std::vector<int> refuse;
  std::vector<int> asked;

  ThreadPriority Access() {
    return ThreadPriority{
        .get =
            [this](int& v) {
              v = nice;
              return readable;
            },
        .set =
            [this](int v) {
              asked.push_back(v);
              for (int r : refuse)
                if (r == v) return false;
              nice = v;
              return true;
            },
    };
  }
};

TEST(BoostWith, Steps) {
  struct Row {
    std::string name;
    int start;
    bool readable;
    std::vector<int> refuse;
    std::string description;
    std::vector<int> asked;
    int after;
  };
  const std::vector<Row> rows = {
      {"normal thread", 0, true, {}, "nice:-11", {-11}, -11},
      {"limit at -5", 0, true, {-11}, "nice:-5", {-11, -5}, -5},
      {"no permission", 0, true, {-11, -5, -1}, "", {-11, -5, -1}, 0},
      {"already at -10, -11 refused: -5 not tried", -10, true, {-11}, "", {-11}, -10},
      {"already at -10, -11 allowed", -10, true, {}, "nice:-11", {-11}, -11},
      {"already at -11", -11, true, {}, "", {}, -11},
      {"at -3: only -5 then stop", -3, true, {-11}, "nice:-5", {-11, -5}, -5},
      {"unreadable", 0, false, {}, "", {}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakePriority fake{r.start, r.readable, r.refuse, {}};
    Boosted b = BoostWith(fake.Access());
    EXPECT_EQ(b.description, r.description);
    EXPECT_EQ(fake.asked, r.asked);
    EXPECT_EQ(fake.nice, r.after);
    ASSERT_TRUE(b.undo);
    const std::size_t before = fake.asked.size();
    b.undo();
    EXPECT_EQ(fake.nice, r.start) << "undo restores the previous value";
    // An undo after nothing was applied sets nothing.
    EXPECT_EQ(fake.asked.size(), before + (r.description.empty() ? 0 : 1));
  }
}

int ThreadNice() {
  errno = 0;
  const int v = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  EXPECT_FALSE(v == -1 && errno != 0);
  return v;
}

// On the real thread: the boost changes only the calling thread, and the
// undo puts it back. Without permission to lower the nice value (an
// unprivileged run) Boost reports nothing and changes nothing.
TEST(Boost, ChangesOnlyTheCallingThread) {
  const int mainBefore = ThreadNice();
  std::string description;
  int during = 0, after = 0;
  std::thread worker([&] {
    const int start = ThreadNice();
    Boosted b = Boost();
    description = b.description;
    during = ThreadNice();
    b.undo();
    after = ThreadNice();
    EXPECT_EQ(after, start);
    if (description.empty()) {
      EXPECT_EQ(during, start);
    }
  });
  worker.join();
  if (!description.empty()) {
    EXPECT_EQ(description, "nice:" + std::to_string(during));
    EXPECT_LT(during, after);
  }
  EXPECT_EQ(ThreadNice(), mainBefore);
}

}  // namespace
}  // namespace voxharbor::audio::rtprio
