// EventQueue: the events waiting to be handed to the page, bounded in
// count and bytes. Emit serialises each event once; the queue only holds
// the JSON text.
//
//   EventQueue q;
//   q.Push("state", text);   // kQueued, kReplaced or kDropped
//   while (auto e = q.Pop()) send(*e);
//
// A "state", "meter", "stats" or "talking" event replaces a waiting event
// of its name only when that is the last in the queue, so the order of
// events is kept; beyond 256 events or 32 MiB an event is dropped and
// counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace voxharbor::shell {

struct PageEvent {
  std::string name;
  std::string json;
};

class EventQueue {
 public:
  static constexpr size_t kMaxEvents = 256;
  static constexpr size_t kMaxBytes = size_t{32} << 20;

  enum class Offer { kQueued, kReplaced, kDropped };

  Offer Push(std::string name, std::string json);
  std::optional<PageEvent> Pop();
  size_t Size() const;
  size_t Bytes() const;
  // TakeDropped returns the number of events dropped since the last call.
  uint64_t TakeDropped();

  // Coalesces: the events whose newest value is all the page needs.
  static bool Coalesces(std::string_view name);

 private:
  mutable std::mutex mu_;
  std::deque<PageEvent> items_;
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace voxharbor::shell
