/*
 * Connects receivers to pages: Deliver takes a frame from a share's current receiver and pushes
 * it, preceded by the configuration where a page lacks it, to the queue of each subscribed page.
 * Lost or missing frames travel the other way, as a keyframe request to the receiver. One mutex
 * guards pages, subscriptions, receivers and configurations, so a subscription change never falls
 * in the middle of a delivery.
 */
#include "client/video/ipc_relay.h"

#include <algorithm>
#include <optional>

namespace voxharbor::video {

Enqueued RelayPage::Push(OutMsg m) {
  Enqueued e = queue.Enqueue(std::move(m));
  if (e == Enqueued::kQueued && wake_) wake_();
  return e;
}

bool Relay::Reserve(size_t maxConns) {
  std::lock_guard lk(mu_);
  // Places promised but not yet taken count too: with maxConns 4, three pages and one reservation
  // refuse the next caller.
  if (closed_ || pages_.size() + reserved_ >= maxConns) return false;
  ++reserved_;
  return true;
}

void Relay::Unreserve() {
  std::lock_guard lk(mu_);
  if (reserved_ > 0) --reserved_;
}

bool Relay::AddPage(const std::shared_ptr<RelayPage>& page) {
  std::lock_guard lk(mu_);
  if (reserved_ > 0) --reserved_;
  if (closed_) return false;
  pages_.insert(page);
  return true;
}

void Relay::RemovePage(const std::shared_ptr<RelayPage>& page) {
  page->queue.Close();
  std::lock_guard lk(mu_);
  pages_.erase(page);
}

size_t Relay::Pages() const {
  std::lock_guard lk(mu_);
  return pages_.size();
}

void Relay::Subscribe(RelayPage& page, std::span<const uint32_t> ids) {
  std::set<uint32_t> next;
  for (uint32_t id : ids) {
    if (id != 0) next.insert(id);
  }
  std::vector<std::shared_ptr<Receiver>> ask;
  {
    std::lock_guard lk(mu_);
    // From {7, 8} to {8, 9}: 7 is forgotten, 8 goes on undisturbed, and 9 is held for a keyframe
    // and gets the configuration if one is known.
    for (uint32_t id : page.subs_) {
      if (next.contains(id)) continue;
      page.sentCfg_.erase(id);
      page.queue.Forget(id);
    }
    for (uint32_t id : next) {
      if (page.subs_.contains(id)) continue;
      page.queue.HoldForKey(id);
      if (auto c = configs_.find(id); c != configs_.end()) {
        page.sentCfg_[id] = c->second;
        page.Push({.id = id, .frame = false, .key = false, .data = ConfigMessage(c->second)});
      }
      if (auto r = recv_.find(id); r != recv_.end()) ask.push_back(r->second);
    }
    page.subs_ = std::move(next);
  }
  // Signalled after the lock is released; the shared pointers keep the receivers alive even if
  // they end meanwhile.
  for (auto& r : ask) r->keyReq.Notify();
}

void Relay::KeyRequest(RelayPage& page, uint32_t id) {
  {
    std::lock_guard lk(mu_);
    // The lock must end with this block, since RequestKeyframe takes the same non-recursive mutex.
    if (!page.subs_.contains(id)) return;
  }
  page.queue.HoldForKey(id);
  RequestKeyframe(id);
}

void Relay::RequestKeyframe(uint32_t id) {
  std::lock_guard lk(mu_);
  if (auto r = recv_.find(id); r != recv_.end()) r->second->keyReq.Notify();
}

std::shared_ptr<Receiver> Relay::Register(uint32_t id) {
  auto r = std::make_shared<Receiver>(id);
  std::lock_guard lk(mu_);
  if (closed_) return nullptr;
  recv_[id] = r;
  return r;
}

void Relay::Deliver(Receiver& r, const Frame& f, int64_t arrivalMicros) {
  const uint32_t id = r.id;
  Bytes frame = FrameMessage(id, f, arrivalMicros);
  bool overflow = false;
  {
    std::lock_guard lk(mu_);
    auto cur = recv_.find(id);
    // A receiver replaced by a later Register for the same id delivers nothing more.
    if (cur == recv_.end() || cur->second.get() != &r) return;
    if (f.SPS) configs_[id] = ConfigFor(id, *f.SPS);
    auto c = configs_.find(id);
    Bytes config;  // made at most once per frame
    for (const auto& page : pages_) {
      if (!page->subs_.contains(id)) continue;
      if (c != configs_.end()) {
        auto sent = page->sentCfg_.find(id);
        if (sent == page->sentCfg_.end() || !(sent->second == c->second)) {
          page->sentCfg_[id] = c->second;
          if (!config) config = ConfigMessage(c->second);
          page->Push({.id = id, .frame = false, .key = false, .data = config});
        }
      }
      if (page->Push({.id = id, .frame = true, .key = f.Key, .data = frame}) == Enqueued::kOverflow) {
        overflow = true;
      }
    }
  }
  // One request serves every page that overflowed on this frame.
  if (overflow) r.keyReq.Notify();
}

void Relay::EndReceiver(Receiver& r) {
  std::lock_guard lk(mu_);
  auto cur = recv_.find(r.id);
  // If a newer receiver has taken over the id, its entry and configuration must survive the end of
  // the old one.
  if (cur == recv_.end() || cur->second.get() != &r) return;
  recv_.erase(cur);
  configs_.erase(r.id);
  Bytes end;
  for (const auto& page : pages_) {
    if (!page->subs_.contains(r.id)) continue;
    // Forgotten so that a later receiver's configuration is sent again even when it equals the
    // last one.
    page->sentCfg_.erase(r.id);
    if (!end) end = EndMessage(r.id);
    page->Push({.id = r.id, .frame = false, .key = false, .data = end});
  }
}

std::vector<std::shared_ptr<RelayPage>> Relay::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  return {pages_.begin(), pages_.end()};
}

bool Relay::Closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

}  // namespace voxharbor::video
