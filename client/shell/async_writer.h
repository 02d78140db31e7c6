// AsyncWriter: the process's log output. Write only copies the line and
// offers it to a queue of 1024 entries; one writer thread writes to the
// destination, so logging never blocks the audio, network or UI threads.
//
//   auto out = std::make_shared<AsyncWriter>(STDERR_FILENO);
//   base::Logger log(std::make_shared<base::TextHandler>(out));
//   ...
//   out->Flush(std::chrono::seconds(1));   // before exit
//
// A full queue drops the line and counts it; the writer reports the count
// once, as "voxharbor: N log lines dropped (log output was blocked)", ahead
// of the next entry it handles.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"

namespace voxharbor::shell {

class AsyncWriter final : public base::Writer {
 public:
  static constexpr size_t kQueueSize = 1024;

  // AsyncWriter starts the writer thread over fd (not owned).
  explicit AsyncWriter(int fd, size_t capacity = kQueueSize);
  // The destructor does not wait for a blocked destination: the writer
  // thread is detached and keeps its own share of the state.
  ~AsyncWriter() override;
  AsyncWriter(const AsyncWriter&) = delete;
  AsyncWriter& operator=(const AsyncWriter&) = delete;

  // Write queues a copy of line without waiting; a full queue drops it.
  void Write(std::string_view line) override;
  // Flush waits until everything queued before the call is written, for at
  // most timeout in all; true when it was.
  bool Flush(base::Duration timeout);
  // Dropped is the number of lines dropped and not yet reported.
  uint64_t Dropped() const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

}  // namespace voxharbor::shell
