/*
 * Moves log output to a background thread, so a blocked descriptor does not hold up the code that
 * logs. Write and Flush put entries into one bounded queue under a mutex, and State::run takes
 * them out in order and writes them with the lock released. Lines that find the queue full are
 * counted, and the thread reports the count before its next entry.
 */
#include "client/shell/async_writer.h"

#include <unistd.h>

#include <cerrno>
#include <future>
#include <optional>
#include <thread>


namespace voxharbor::shell {

namespace {

// One queued item: a line, or a flush marker whose signal the writer
// raises when it reaches it.
struct Entry {
  std::string line;
  // Null for a line. Flush and the queue share ownership, so the writer can still raise the signal
  // after Flush has timed out and returned.
  std::shared_ptr<std::promise<void>> done;
};

void writeOut(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // errors of writing are ignored
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

// Held by both the AsyncWriter and its thread, so it stays valid for the thread after the writer
// object is gone.
struct AsyncWriter::State {
  int fd;
  size_t capacity;
  std::mutex mu;
  std::condition_variable cv;       // entries queued, or room made
  std::deque<Entry> queue;
  std::atomic<uint64_t> dropped{0};
  bool closed = false;

  void run() {
    for (;;) {
      Entry e;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return !queue.empty() || closed; });
        // Ends only when closed and drained, so lines queued before the destructor ran are still
        // taken out and written.
        if (queue.empty()) return;
        e = std::move(queue.front());
        queue.pop_front();
      }
      cv.notify_all();  // a flush may wait for room
      // Reads and clears the count in one step, so a drop during this moment is kept for the next
      // report. Dropped() therefore gives the lines not yet reported, not a lifetime total.
      uint64_t lost = dropped.exchange(0);
      if (lost != 0) {
        writeOut(fd, "voxharbor: " + std::to_string(lost) +
                         " log lines dropped (log output was blocked)\n");
      }
      if (e.done) {
        e.done->set_value();
      } else {
        writeOut(fd, e.line);
      }
    }
  }
};

AsyncWriter::AsyncWriter(int fd, size_t capacity) : st_(std::make_shared<State>()) {
  st_->fd = fd;
  // A capacity of 0 would make every Write drop its line and every Flush wait in vain for room.
  st_->capacity = capacity < 1 ? 1 : capacity;
  // Detached so that the destructor never waits for a blocked write. A caller that needs the lines
  // out before the process ends has to Flush first.
  std::thread([st = st_] { st->run(); }).detach();
}

AsyncWriter::~AsyncWriter() {
  {
    std::lock_guard lock(st_->mu);
    st_->closed = true;
  }
  st_->cv.notify_all();
}

void AsyncWriter::Write(std::string_view line) {
  {
    std::lock_guard lock(st_->mu);
    if (st_->queue.size() >= st_->capacity) {
      st_->dropped.fetch_add(1);
      return;
    }
    st_->queue.push_back(Entry{std::string(line), nullptr});
  }
  st_->cv.notify_all();
}

// One deadline covers both waits, for room and for the marker to be reached. True means the lines
// queued earlier have been handled; false means time ran out, though a marker already queued stays
// there.
bool AsyncWriter::Flush(base::Duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> reached = done->get_future();
  {
    std::unique_lock lock(st_->mu);
    if (!st_->cv.wait_until(lock, deadline,
                            [&] { return st_->queue.size() < st_->capacity; })) {
      return false;
    }
    st_->queue.push_back(Entry{std::string(), done});
  }
  // The writer and waiting flushes share one condition variable, so waking a single waiter could
  // pick another flush and leave the writer asleep.
  st_->cv.notify_all();
  return reached.wait_until(deadline) == std::future_status::ready;
}

uint64_t AsyncWriter::Dropped() const { return st_->dropped.load(); }

}  // namespace voxharbor::shell
