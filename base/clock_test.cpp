/*
 * Exercises both clocks through the Clock interface. The FakeClock tests move time by hand with
 * Advance, so due times and firing order can be compared exactly; real time matters there just for
 * BlockUntilTimers. The SystemClock tests share one process-wide object and its timer thread, so
 * they wait on a Signal with a generous limit instead of expecting a callback at an exact moment.
 * Callbacks capture test locals by reference, so one scheduled on the system clock must have run
 * or been unscheduled before its test ends.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"

namespace voxharbor::base {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, StartsAtFixedWallTime) {
  FakeClock clock;
  EXPECT_EQ(clock.UnixMilli(), 1767225600000);  // 2026-01-01T00:00:00Z
  FakeClock other(WallTime(std::chrono::milliseconds(1234)));
  EXPECT_EQ(other.UnixMilli(), 1234);
}

TEST(FakeClock, AdvanceMovesBothClocks) {
  FakeClock clock;
  MonoTime m0 = clock.Now();
  int64_t w0 = clock.UnixMilli();
  clock.Advance(1500ms);
  EXPECT_EQ(clock.Now() - m0, 1500ms);
  EXPECT_EQ(clock.UnixMilli() - w0, 1500);
  clock.Advance(-5s);  // negative advances are ignored
  EXPECT_EQ(clock.Now() - m0, 1500ms);
}

TEST(FakeClock, SetWallJumpsOnlyTheWallClock) {
  FakeClock clock;
  MonoTime m0 = clock.Now();
  // Ten seconds after 1970 lies far before the fake clock's start, so this is a backward jump;
  // intervals measured with Now must not notice it.
  clock.SetWall(WallTime(std::chrono::seconds(10)));
  EXPECT_EQ(clock.UnixMilli(), 10000);
  EXPECT_EQ(clock.Now(), m0);
}

TEST(FakeClock, FiresInDueOrderAtTheirDueTimes) {
  FakeClock clock;
  const MonoTime t0 = clock.Now();
  struct Fired {
    std::string name;
    Duration at;
  };
  std::vector<Fired> fired;
  auto at = [&](Duration d, std::string name) {
    // Each callback records Now() as an offset from t0, which shows that Advance steps the clock
    // to each due time rather than jumping to its target first.
    clock.ScheduleAt(t0 + d, [&, name] { fired.push_back({name, clock.Now() - t0}); });
  };
  at(3s, "c");
  at(1s, "a");
  at(2s, "b1");
  at(2s, "b2");  // same due time: scheduling order
  at(10s, "late");
  clock.Advance(500ms);
  EXPECT_TRUE(fired.empty());
  // 500 ms + 2500 ms lands exactly on the 3 s due time of "c", so a timer due at the target itself
  // has to fire in this call, while "late" at 10 s stays pending.
  clock.Advance(2500ms);
  ASSERT_EQ(fired.size(), 4u);
  const std::vector<std::pair<std::string, Duration>> want = {
      {"a", 1s}, {"b1", 2s}, {"b2", 2s}, {"c", 3s}};
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fired[i].name, want[i].first);
    EXPECT_EQ(fired[i].at, want[i].second);
  }
  EXPECT_EQ(clock.Now() - t0, 3s);
  EXPECT_EQ(clock.PendingTimers(), 1u);
}

TEST(FakeClock, CallbacksMayScheduleWithinTheSameAdvance) {
  FakeClock clock;
  int count = 0;
  // The callback schedules a copy of itself one second after its own due time. Advance(5s) thus
  // fires it at 1, 2, 3, 4 and 5 s, and the copy due at 6 s is the one left pending.
  std::function<void()> again = [&] {
    count++;
    clock.ScheduleAt(clock.Now() + 1s, again);
  };
  clock.ScheduleAt(clock.Now() + 1s, again);
  clock.Advance(5s);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(clock.PendingTimers(), 1u);
}

TEST(FakeClock, PastDueFiresOnNextAdvanceIncludingZero) {
  FakeClock clock;
  bool fired = false;
  clock.ScheduleAt(clock.Now() - 1s, [&] { fired = true; });
  EXPECT_FALSE(fired);  // never inside ScheduleAt
  clock.Advance(0s);
  EXPECT_TRUE(fired);
}

TEST(FakeClock, Unschedule) {
  FakeClock clock;
  bool fired = false;
  auto id = clock.ScheduleAt(clock.Now() + 1s, [&] { fired = true; });
  EXPECT_TRUE(clock.Unschedule(id));
  EXPECT_FALSE(clock.Unschedule(id));
  // Ids start at 1, so 0 never names a timer.
  EXPECT_FALSE(clock.Unschedule(0));
  clock.Advance(2s);
  EXPECT_FALSE(fired);
  auto id2 = clock.ScheduleAt(clock.Now() + 1s, [] {});
  clock.Advance(1s);
  EXPECT_FALSE(clock.Unschedule(id2));  // already fired
}

TEST(FakeClock, BlockUntilTimersSeesOtherThreads) {
  FakeClock clock;
  EXPECT_FALSE(clock.BlockUntilTimers(1, 1ms));
  Signal fired;
  std::thread t([&] { clock.ScheduleAt(clock.Now() + 1s, [&] { fired.Close(); }); });
  // Wait before advancing: if Advance ran first, the thread would read the later Now() and its
  // timer would fall due a second after the target.
  ASSERT_TRUE(clock.BlockUntilTimers(1));
  clock.Advance(1s);
  EXPECT_TRUE(fired.IsClosed());
  t.join();
}

TEST(SystemClock, IsOneObjectWithRealTime) {
  Clock& a = SystemClock();
  Clock& b = SystemClock();
  EXPECT_EQ(&a, &b);
  MonoTime m1 = a.Now();
  MonoTime m2 = a.Now();
  EXPECT_LE(m1, m2);
  int64_t ms = a.UnixMilli();
  int64_t want = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  EXPECT_LE(std::abs(want - ms), 5000);
}

TEST(SystemClock, FiresScheduledCallbacksInOrder) {
  Clock& clock = SystemClock();
  std::mutex mu;
  std::vector<int> order;
  Signal done;
  Signal scheduled;
  // One shared start time makes the first two callbacks below due at the same instant whenever
  // they are scheduled, so their ids alone decide the order between them.
  MonoTime now = clock.Now();
  // The timer thread waits in this first callback until both others are
  // scheduled: on a slow machine the later one could otherwise come due
  // before the earlier one was even scheduled.
  clock.ScheduleAt(now, [&] { (void)scheduled.WaitFor(10s); });
  clock.ScheduleAt(now + 20ms, [&] {
    std::lock_guard lk(mu);
    order.push_back(2);
    done.Close();
  });
  clock.ScheduleAt(now, [&] {
    std::lock_guard lk(mu);
    order.push_back(1);
  });
  scheduled.Close();
  ASSERT_TRUE(done.WaitFor(10s));
  // The callback closes done while still holding mu, so taking the lock here also waits until it
  // has let go.
  std::lock_guard lk(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SystemClock, UnscheduleBeforeDue) {
  Clock& clock = SystemClock();
  std::atomic<bool> fired{false};
  // An hour ahead, the callback cannot come due before the Unschedule below.
  auto id = clock.ScheduleAt(clock.Now() + 1h, [&] { fired = true; });
  EXPECT_TRUE(clock.Unschedule(id));
  EXPECT_FALSE(clock.Unschedule(id));
  EXPECT_FALSE(fired);
}

TEST(SystemClock, DispatchRunsElsewhere) {
  Signal ran;
  std::thread::id where;
  // The thread id is stored before ran is closed, so it is set once WaitFor returns true.
  SystemClock().Dispatch([&] {
    where = std::this_thread::get_id();
    ran.Close();
  });
  ASSERT_TRUE(ran.WaitFor(10s));
  EXPECT_NE(where, std::this_thread::get_id());
}

}  // namespace
}  // namespace voxharbor::base
