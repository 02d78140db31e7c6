// Closing the engine while the device manager's retry timer fires. On the
// system clock a fired timer's function runs on a thread of its own, which
// nothing waits for: it may run after the manager's task has returned and
// the engine is gone, and must touch nothing of theirs. The clock here
// holds each fired function until the test lets it run, so that moment is
// reached every time. This program turns on AddressSanitizer's check of
// stack use after return, which reports a function that reaches into the
// finished task's frame.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "client/audio/engine.h"
#include "client/audio/internal/device/null.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }
#endif

namespace voxharbor::audio {
namespace {

using namespace std::chrono_literals;
using device::Kind;
using device::NullSystem;

// HeldClock keeps time as a FakeClock does, but a fired timer function
// (Dispatch) waits until RunHeld.
class HeldClock final : public base::Clock {
 public:
  base::MonoTime Now() const override { return fake_.Now(); }
  base::WallTime WallNow() const override { return fake_.WallNow(); }
  TimerId ScheduleAt(base::MonoTime when, std::function<void()> fire) override {
    return fake_.ScheduleAt(when, std::move(fire));
  }
  bool Unschedule(TimerId id) override { return fake_.Unschedule(id); }
  void Dispatch(std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    held_.push_back(std::move(fn));
    cv_.notify_all();
  }

  void Advance(base::Duration d) { fake_.Advance(d); }
  // WaitHeld waits up to `limit` of real time for a held function.
  bool WaitHeld(base::Duration limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return !held_.empty(); });
  }
  // RunHeld runs the held functions here; how many ran.
  int RunHeld() {
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard lk(mu_);
      fns.swap(held_);
    }
    for (auto& fn : fns) fn();
    return static_cast<int>(fns.size());
  }

 private:
  base::FakeClock fake_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> held_;
};

TEST(EngineClose, WhileADeviceRetryFires) {
  HeldClock clock;
  auto sys = std::make_shared<NullSystem>(NullSystem::Pacing::kManual);
  sys->SetOpenError(Kind::Capture, "", base::NewError("null: device busy"));
  EngineOptions o;
  o.backend = [sys, &clock]() -> base::Result<std::unique_ptr<device::Backend>> {
    return device::OpenNull(sys, clock);
  };
  o.clock = &clock;
  auto e = std::make_unique<Engine>(Callbacks{}, DefaultConfig(), o);
  ASSERT_TRUE(e->Start().ok());
  // The microphone failed to open: its retry is due 250 ms later. The
  // manager's task arms the timer on its own thread, so time moves on until
  // the timer has fired.
  bool fired = false;
  for (int i = 0; i < 400 && !fired; ++i) {
    clock.Advance(250ms);
    fired = clock.WaitHeld(25ms);
  }
  ASSERT_TRUE(fired) << "the retry timer never fired";
  ASSERT_TRUE(e->Close().ok());
  e.reset();
  EXPECT_GE(clock.RunHeld(), 1);  // the fired retry, after the engine is gone
}

}  // namespace
}  // namespace voxharbor::audio
