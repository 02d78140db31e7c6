#include "client/core/callback_gates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <shared_mutex>
#include <thread>

#include "base/clock.h"
#include "base/sync.h"

namespace voxharbor::core {
namespace {

using namespace std::chrono_literals;

TEST(CallbackGates, TimerFunctionsRunOnlyUntilShut) {
  base::FakeClock clock;
  CallbackGates gates(clock);
  int ran = 0;
  base::Timer early = gates.AfterFunc(1s, [&] { ran++; });
  base::Timer late = gates.AfterFunc(2s, [&] { ran++; });
  clock.Advance(1s);
  EXPECT_EQ(ran, 1);
  gates.Shut();
  clock.Advance(1s);
  EXPECT_EQ(ran, 1);  // fired, but found the gate shut
  EXPECT_FALSE(gates.Events()->alive);
}

TEST(CallbackGates, ShutWaitsForTheHandlersAndTimerFunctionsRunningUnderThem) {
  base::FakeClock clock;
  CallbackGates gates(clock);
  base::Signal handlerIn, timerIn, release;
  std::atomic<bool> handlerDone{false}, timerDone{false};
  // A handler of server events, running when Shut starts.
  std::thread handler([&] {
    std::shared_lock lk(gates.Events()->mu);
    handlerIn.Close();
    release.Wait();
    handlerDone = true;
  });
  // A timer function, running when Shut starts.
  base::Timer t = gates.AfterFunc(1s, [&] {
    timerIn.Close();
    release.Wait();
    timerDone = true;
  });
  std::thread timer([&] { clock.Advance(1s); });
  handlerIn.Wait();
  timerIn.Wait();
  base::Signal shutReturned;
  std::thread shut([&] {
    gates.Shut();
    EXPECT_TRUE(handlerDone);
    EXPECT_TRUE(timerDone);
    shutReturned.Close();
  });
  // Shut cannot return while both still run; a Shut that did not wait
  // would return within this grace and find neither done. A correct one
  // passes however slow the machine is.
  EXPECT_FALSE(shutReturned.WaitFor(50ms));
  release.Close();
  shut.join();
  handler.join();
  timer.join();
}

}  // namespace
}  // namespace voxharbor::core
