/*
 * Runs TaskGroup with live tasks: Go starts them, Close refuses further ones, and the waiting
 * calls tell whether those already started have ended. Signals hold a task at a chosen point, so a
 * busy group can be observed without sleeping. The 10s limits only bound a hang, while 0s polls
 * the present state.
 */
#include "base/task_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/sync.h"

namespace voxharbor::base {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, RunsTasksAndWaits) {
  TaskGroup g;
  std::atomic<int> ran{0};
  // The tasks refer to ran, which is destroyed before g, so the wait below must see them end
  // before this scope is left.
  for (int i = 0; i < 8; i++) EXPECT_TRUE(g.Go([&] { ran++; }));
  EXPECT_TRUE(g.WaitFor(10s));
  EXPECT_EQ(ran, 8);
  EXPECT_EQ(g.Running(), 0u);
}

TEST(TaskGroup, NothingStartsOnceClosed) {
  TaskGroup g;
  EXPECT_FALSE(g.IsClosed());
  g.Close();
  g.Close();
  EXPECT_TRUE(g.IsClosed());
  std::atomic<bool> ran{false};
  EXPECT_FALSE(g.Go([&] { ran = true; }));
  EXPECT_TRUE(g.WaitFor(0s));
  EXPECT_FALSE(ran);
}

TEST(TaskGroup, WaitForReportsBusyTasks) {
  TaskGroup g;
  Signal release, started;
  ASSERT_TRUE(g.Go([&] {
    started.Close();
    release.Wait();
  }));
  // Makes sure the task is inside its body, blocked on release, before the group is examined.
  started.Wait();
  EXPECT_EQ(g.Running(), 1u);
  g.Close();
  EXPECT_FALSE(g.WaitFor(0s));
  EXPECT_FALSE(g.WaitFor(1ms));
  release.Close();
  EXPECT_TRUE(g.WaitFor(10s));
  g.Wait();
}

TEST(TaskGroup, CapturesAreReleasedBeforeTheTaskCountsAsEnded) {
  TaskGroup g;
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> weak = held;
  // The closure takes the sole strong reference, so weak expires only when the closure itself is
  // destroyed, not merely when its body returns.
  ASSERT_TRUE(g.Go([held = std::move(held)] { (void)held; }));
  g.Wait();
  EXPECT_TRUE(weak.expired());
}

TEST(TaskGroup, TaskOutlivesTheGroup) {
  // The group is destroyed while its task still runs; the task ends later
  // without touching freed memory.
  auto release = std::make_shared<Signal>();
  auto finished = std::make_shared<Signal>();
  {
    TaskGroup g;
    ASSERT_TRUE(g.Go([release, finished] {
      release->Wait();
      finished->Close();
    }));
    EXPECT_FALSE(g.WaitFor(0s));
  }
  release->Close();
  EXPECT_TRUE(finished->WaitFor(10s));
}

TEST(TaskGroup, EscapingExceptionIsLoggedNotFatal) {
  auto capture = std::make_shared<CaptureHandler>();
  Logger old = DefaultLogger();
  SetDefaultLogger(Logger(capture));
  TaskGroup g;
  ASSERT_TRUE(g.Go([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(g.Go([] { throw 42; }));
  EXPECT_TRUE(g.WaitFor(10s));
  // Restored after the wait, because a task that logged later would miss capture.
  SetDefaultLogger(old);
  EXPECT_EQ(capture->Count("background task failed"), 2u);
  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The tasks may log in either order; sorting puts the quoted err first, as '"' sorts before 'b'.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines[0], "level=ERROR msg=\"background task failed\" err=\"unknown exception\"");
  EXPECT_EQ(lines[1], "level=ERROR msg=\"background task failed\" err=boom");
}

TEST(TaskGroup, GoRacingClose) {
  // Every Go that reported true ran its task; none ran after a false.
  for (int round = 0; round < 20; round++) {
    TaskGroup g;
    std::atomic<int> started{0}, ran{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; i++) {
      ts.emplace_back([&] {
        for (int j = 0; j < 10; j++) {
          if (g.Go([&] { ran++; })) started++;
        }
      });
    }
    g.Close();
    // started is final only after the joins, and ran only after the wait that follows.
    for (auto& t : ts) t.join();
    ASSERT_TRUE(g.WaitFor(10s));
    EXPECT_EQ(ran.load(), started.load());
  }
}

}  // namespace
}  // namespace voxharbor::base
