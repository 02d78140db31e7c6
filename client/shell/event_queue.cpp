/*
 * Keeps events in order under one mutex, with a running sum of their JSON bytes. Push takes out a
 * waiting event of the same coalesced name, appends the new one and only then tests the bounds;
 * exceeding them rebuilds the queue with one resync event at its end. Dropped events are counted
 * twice: for the caller of TakeDropped, and for the resync payload until Pop hands that event out.
 */
#include "client/shell/event_queue.h"

#include <algorithm>

namespace voxharbor::shell {

bool EventQueue::Coalesces(std::string_view name) {
  return name == "state" || name == "meter" || name == "stats" || name == "talking" ||
         name == "devices" || name == "settings";
}

bool EventQueue::Rereadable(std::string_view name) {
  return Coalesces(name) || name == "chat:message" || name == "chat:updated" ||
         name == "chat:typing" || name == kResyncEvent;
}

bool EventQueue::overLocked() const {
  // Exactly maxEvents or maxBytes still fits. Names do not count towards the bytes, and the caller
  // must hold mu_.
  return items_.size() > limits_.maxEvents || bytes_ > limits_.maxBytes;
}

EventQueue::Offer EventQueue::Push(std::string name, std::string json) {
  std::lock_guard lock(mu_);
  Offer offer = Offer::kQueued;
  if (Coalesces(name)) {
    // At most one of each coalesced name waits.
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const PageEvent& e) { return e.name == name; });
    if (it != items_.end()) {
      bytes_ -= it->json.size();
      items_.erase(it);
      offer = Offer::kReplaced;
    }
  }
  bytes_ += json.size();
  items_.push_back(PageEvent{std::move(name), std::move(json)});
  if (!overLocked()) return offer;
  resyncLocked();
  return Offer::kResync;
}

void EventQueue::resyncLocked() {
  std::deque<PageEvent> kept;
  size_t keptBytes = 0;
  for (auto& e : items_) {
    if (Rereadable(e.name)) {
      // An older resync is removed without being counted, as its numbers live on in the members:
      // four events dropped earlier and two now give one resync with 6. The event just pushed is
      // in items_ too and may go as well.
      if (e.name != kResyncEvent) {
        ++dropped_;
        ++resyncDropped_;
      }
      continue;
    }
    keptBytes += e.json.size();
    kept.push_back(std::move(e));
  }
  items_ = std::move(kept);
  bytes_ = keptBytes;
  // What cannot be read again goes only when it alone exceeds the bounds,
  // oldest first, leaving a place for the resync event.
  while (!items_.empty() && (items_.size() + 1 > limits_.maxEvents || bytes_ > limits_.maxBytes)) {
    // The added one in the condition is the resync's place: with maxEvents 3 and four notices, 4+1
    // and 3+1 are too many and 2+1 fits, so two are lost.
    bytes_ -= items_.front().json.size();
    items_.pop_front();
    ++dropped_;
    ++resyncLost_;
  }
  std::string payload = "{\"dropped\":" + std::to_string(resyncDropped_) +
                        ",\"lost\":" + std::to_string(resyncLost_) + "}";
  bytes_ += payload.size();
  items_.push_back(PageEvent{std::string(kResyncEvent), std::move(payload)});
}

std::optional<PageEvent> EventQueue::Pop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  PageEvent e = std::move(items_.front());
  items_.pop_front();
  bytes_ -= e.json.size();
  // From here the page knows these losses, so the next resync counts from zero.
  if (e.name == kResyncEvent) resyncDropped_ = resyncLost_ = 0;
  return e;
}

size_t EventQueue::Size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

size_t EventQueue::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

uint64_t EventQueue::TakeDropped() {
  std::lock_guard lock(mu_);
  uint64_t n = dropped_;
  dropped_ = 0;
  return n;
}

}  // namespace voxharbor::shell
