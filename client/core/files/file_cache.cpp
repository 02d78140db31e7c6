/*
 * Keeps files in a list ordered by last use, with a map from key to list position, and lets one
 * caller per key fetch while others wait on its signal. One mutex guards all of it. The owner
 * calls Put before End so that woken waiters can find the file, and must call End even after a
 * failed fetch.
 */
#include "client/core/files/file_cache.h"

namespace voxharbor::core {

CachedFilePtr FileCache::Get(const std::string& key) {
  std::lock_guard lk(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return nullptr;
  // Splicing moves the node itself, so the iterator in items_ stays valid.
  ll_.splice(ll_.begin(), ll_, it->second);
  return *it->second;
}

void FileCache::Put(CachedFilePtr file) {
  if (!file || file->data.size() > kMaxCachedFile) return;
  std::lock_guard lk(mu_);
  if (auto it = items_.find(file->key); it != items_.end()) {
    size_ -= (*it->second)->data.size();
    ll_.erase(it->second);
    items_.erase(it);
  }
  size_ += file->data.size();
  ll_.push_front(file);
  items_[file->key] = ll_.begin();
  while (size_ > max_ && !ll_.empty()) {
    // This refers into the list node, so the node goes last.
    const CachedFilePtr& last = ll_.back();
    size_ -= last->data.size();
    items_.erase(last->key);
    ll_.pop_back();
  }
}

std::pair<std::shared_ptr<base::Signal>, bool> FileCache::Begin(const std::string& key) {
  std::lock_guard lk(mu_);
  if (auto it = inflight_.find(key); it != inflight_.end()) return {it->second, false};
  inflight_[key] = std::make_shared<base::Signal>();
  return {nullptr, true};
}

void FileCache::End(const std::string& key) {
  std::shared_ptr<base::Signal> sig;
  {
    std::lock_guard lk(mu_);
    auto it = inflight_.find(key);
    if (it == inflight_.end()) return;
    sig = std::move(it->second);
    inflight_.erase(it);
  }
  // Closed outside the lock, so woken waiters can take it at once.
  sig->Close();
}

std::size_t FileCache::Size() const {
  std::lock_guard lk(mu_);
  return size_;
}

std::size_t FileCache::Len() const {
  std::lock_guard lk(mu_);
  return ll_.size();
}

}  // namespace voxharbor::core
