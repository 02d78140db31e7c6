// EventQueue: the events waiting to be handed to the page, bounded in
// count and bytes. Emit serialises each event once; the queue only holds
// the JSON text.
//
//   EventQueue q;
//   q.Push("state", text);   // kQueued, kReplaced or kResync
//   while (auto e = q.Pop()) send(*e);
//
// Events whose newest value is all the page needs ("state", "meter",
// "stats", "talking", "devices", "settings") are coalesced: a new one takes
// out the waiting one of its name and goes to the end, where it belongs in
// time. Nothing else is dropped while the queue is within its bounds. When
// a bound is reached all the same (a page that stopped taking events), the
// waiting events the page can read again from the core (chat messages,
// updates and typing, and the coalesced ones) are let go and one "resync"
// event takes their place, which tells the page to read the state and the
// chats anew. Events that cannot be read again (notices, unsent reports,
// certificate prompts, captures) stay; only if they alone still exceed the
// bounds are the oldest of them dropped, counted in the "resync" payload.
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
  static constexpr size_t kMaxEvents = 4096;
  static constexpr size_t kMaxBytes = size_t{64} << 20;
  // The event that asks the page to read everything anew; its payload is
  // {"dropped": events let go, "lost": events that cannot be read again}.
  static constexpr std::string_view kResyncEvent = "resync";

  struct Limits {
    size_t maxEvents = kMaxEvents;
    size_t maxBytes = kMaxBytes;
  };

  enum class Offer { kQueued, kReplaced, kResync };

  EventQueue() = default;
  explicit EventQueue(Limits limits) : limits_(limits) {}

  Offer Push(std::string name, std::string json);
  std::optional<PageEvent> Pop();
  size_t Size() const;
  size_t Bytes() const;
  // TakeDropped returns the number of events let go since the last call.
  uint64_t TakeDropped();

  // Coalesces: the events whose newest value is all the page needs.
  static bool Coalesces(std::string_view name);
  // Rereadable: the events a resynchronising page reads again from the core.
  static bool Rereadable(std::string_view name);

 private:
  bool overLocked() const;
  void resyncLocked();

  const Limits limits_{};
  mutable std::mutex mu_;
  std::deque<PageEvent> items_;
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;
  // Counts of the resync event waiting in the queue (it is rebuilt when
  // events are let go again before the page took it).
  uint64_t resyncDropped_ = 0;
  uint64_t resyncLost_ = 0;
};

}  // namespace voxharbor::shell
