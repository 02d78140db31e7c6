#include "client/shell/event_queue.h"

namespace voxharbor::shell {

bool EventQueue::Coalesces(std::string_view name) {
  return name == "state" || name == "meter" || name == "stats" || name == "talking";
}

EventQueue::Offer EventQueue::Push(std::string name, std::string json) {
  std::lock_guard lock(mu_);
  if (Coalesces(name) && !items_.empty() && items_.back().name == name) {
    size_t without = bytes_ - items_.back().json.size();
    if (without + json.size() > kMaxBytes) {
      ++dropped_;
      return Offer::kDropped;
    }
    bytes_ = without + json.size();
    items_.back().json = std::move(json);
    return Offer::kReplaced;
  }
  if (items_.size() >= kMaxEvents || bytes_ + json.size() > kMaxBytes) {
    ++dropped_;
    return Offer::kDropped;
  }
  bytes_ += json.size();
  items_.push_back(PageEvent{std::move(name), std::move(json)});
  return Offer::kQueued;
}

std::optional<PageEvent> EventQueue::Pop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  PageEvent e = std::move(items_.front());
  items_.pop_front();
  bytes_ -= e.json.size();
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
