/*
 * Runs posted functions one at a time, in order, on one thread, with an optional periodic tick
 * between them. Callers and the thread meet in a shared State: Post and Stop change it under mu
 * and signal cv, and Run takes work from it but calls it with mu released. Stopping refuses new
 * functions, yet those already queued still run before the thread ends.
 */
#include "client/rtc/internal/serial_executor.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/task_group.h"
#include "client/rtc/internal/fault_counter.h"
#include "client/rtc/internal/task_start.h"

namespace voxharbor::rtc {

namespace {
std::atomic<int> gRunning{0};
}  // namespace

struct SerialExecutor::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> q;
  bool stopping = false;
  std::chrono::milliseconds period{};
  std::function<void()> tick;
  std::atomic<std::thread::id> thread{};
  bool ended = false;  // under mu
  FaultCounter faults{"rtc: connection callback failed"};
  base::TaskGroup tasks;

  void Run() {
    thread.store(std::this_thread::get_id());
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock lock(mu);
    for (;;) {
      if (!q.empty()) {
        auto fn = std::move(q.front());
        q.pop_front();
        // The function runs unlocked, so it may itself call Post or Stop without deadlock.
        lock.unlock();
        Call(fn);
        fn = nullptr;  // what it holds is released before the next one runs
        lock.lock();
        continue;
      }
      // Tested only once the queue is empty, so accepted functions are not lost; a due tick is no
      // longer run.
      if (stopping) break;
      if (period.count() <= 0 || !tick) {
        cv.wait(lock);
        continue;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now < next) {
        cv.wait_until(lock, next);
        continue;
      }
      next += period;
      // With a period of 20 ms, a tick due at 100 and run at 190 would next be due at 120, already
      // past, so it moves to 210.
      if (next <= now) next = now + period;  // after a stall: no burst of ticks
      lock.unlock();
      Call(tick);
      lock.lock();
    }
    // The tick may hold its owner (weakly) and is released here, on the
    // executor's own thread, after the last function ran.
    auto last = std::move(tick);
    lock.unlock();
    last = nullptr;
    lock.lock();
    // Set after the tick is released, so StopAndWait returns only when nothing the tick held is
    // still in use by it here.
    ended = true;
    cv.notify_all();
  }

  void Call(const std::function<void()>& fn) noexcept {
    try {
      fn();
    } catch (...) {
      faults.Caught(std::current_exception());
    }
  }
};

base::Result<std::unique_ptr<SerialExecutor>> SerialExecutor::Start(std::chrono::milliseconds period,
                                                                    std::function<void()> tick) {
  auto st = std::make_shared<State>();
  st->period = period;
  st->tick = std::move(tick);
  // Counted before the start, since the new thread may finish and subtract before StartTask
  // returns.
  gRunning.fetch_add(1);
  const bool started = StartTask(st->tasks, [st] {
    st->Run();
    gRunning.fetch_sub(1);
  });
  if (!started) {
    gRunning.fetch_sub(1);
    return base::NewError("rtc: cannot start the connection's thread");
  }
  st->tasks.Close();
  return std::unique_ptr<SerialExecutor>(new SerialExecutor(std::move(st)));
}

SerialExecutor::~SerialExecutor() { Stop(); }

bool SerialExecutor::Post(std::function<void()> fn) {
  std::lock_guard lock(st_->mu);
  if (st_->stopping) return false;
  st_->q.push_back(std::move(fn));
  st_->cv.notify_one();
  return true;
}

void SerialExecutor::Stop() {
  std::lock_guard lock(st_->mu);
  st_->stopping = true;
  st_->cv.notify_one();
}

void SerialExecutor::StopAndWait() {
  Stop();
  // A wait on the executor's own thread would never end, because ended is set only after the
  // running function returns.
  if (OnThread()) return;
  std::unique_lock lock(st_->mu);
  st_->cv.wait(lock, [&] { return st_->ended; });
}

bool SerialExecutor::OnThread() const { return st_->thread.load() == std::this_thread::get_id(); }

uint64_t SerialExecutor::Faults() const { return st_->faults.Count(); }

int SerialExecutor::Running() { return gRunning.load(); }

}  // namespace voxharbor::rtc
