/*
 * Keeps the message logs per chat key and evicts whole keys, or the oldest messages of one, to
 * stay within the limits. Merge stamps the key through Touch, inserts by id and hands the log to
 * SetLog, which updates the sizes and may call DropOldest. The logs, the size of each and the
 * total must change together, which is why stored logs go through SetLog and removals through
 * forget. Nothing here locks; the caller must.
 */
#include "client/core/chat/chat_state.h"

#include <algorithm>

#include "client/core/chat/chat_rules.h"

namespace voxharbor::core {

namespace {

bool byID(const proto::ChatMessage& a, const proto::ChatMessage& b) { return a.ID < b.ID; }

}  // namespace

void ChatState::Reset() { *this = ChatState(); }

void ChatState::Touch(const std::string& key) {
  active_[key] = ++tick_;
  while (active_.size() > kChatKeys) {
    if (!DropOldest(key)) break;
  }
}

bool ChatState::DropOldest(const std::string& spare) {
  // At most 201 keys are tracked, so a scan is cheap.
  const std::string* oldest = nullptr;
  uint64_t best = 0;
  for (const auto& [key, tick] : active_) {
    if (key == spare) continue;
    // Each stamp comes from a counter that only grows, so two keys never tie.
    if (!oldest || tick < best) {
      oldest = &key;
      best = tick;
    }
  }
  if (!oldest) return false;
  // The copy is needed because forget erases the map entry that oldest points into, while still
  // using the key.
  forget(std::string(*oldest));
  return true;
}

void ChatState::forget(const std::string& key) {
  if (auto it = sizes_.find(key); it != sizes_.end()) {
    total_ -= it->second;
    sizes_.erase(it);
  }
  logs_.erase(key);
  dm.unread.erase(key);
  mentions.erase(key);
  active_.erase(key);
}

void ChatState::SetLog(const std::string& key, std::vector<proto::ChatMessage> msgs) {
  int64_t sum = 0;
  for (const proto::ChatMessage& m : msgs) sum += MsgBytes(m);
  // Drops are counted first and erased in one go. Three messages of 2 MiB each lose one, as 4 MiB
  // is not above the limit.
  std::size_t drop = 0;
  while (msgs.size() - drop > 1 && sum > kChatLogBytes) sum -= MsgBytes(msgs[drop++]);
  if (drop > 0) msgs.erase(msgs.begin(), msgs.begin() + static_cast<std::ptrdiff_t>(drop));
  int64_t& size = sizes_[key];
  // A new key starts at size 0; a log growing from 1000 to 1300 bytes adds just 300 to the total.
  total_ += sum - size;
  size = sum;
  logs_[key] = std::move(msgs);
  while (total_ > kChatTotalBytes) {
    if (!DropOldest(key)) break;
  }
}

bool ChatState::Merge(const std::string& key, bool replace, const proto::ChatMessage& m) {
  Touch(key);
  std::vector<proto::ChatMessage>& log = logs_[key];
  auto at = std::lower_bound(log.begin(), log.end(), m, byID);
  if (at != log.end() && at->ID == m.ID) {
    if (replace) {
      *at = m;
      SetLog(key, std::move(log));
    }
    return false;
  }
  // Inserting at the found place keeps ids ascending even when older history arrives late, and the
  // binary searches depend on that order.
  log.insert(at, m);
  if (log.size() > kChatLogMessages) {
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - kChatLogMessages));
  }
  SetLog(key, std::move(log));
  return true;
}

bool ChatState::Replace(const std::string& key, const proto::ChatMessage& m) {
  auto it = logs_.find(key);
  if (it == logs_.end()) return false;
  std::vector<proto::ChatMessage>& log = it->second;
  auto at = std::lower_bound(log.begin(), log.end(), m, byID);
  if (at == log.end() || at->ID != m.ID) return false;
  *at = m;
  SetLog(key, std::move(log));
  return true;
}

std::vector<proto::ChatMessage> ChatState::Log(const std::string& key) const {
  const auto* log = LogOf(key);
  return log ? *log : std::vector<proto::ChatMessage>{};
}

const std::vector<proto::ChatMessage>* ChatState::LogOf(const std::string& key) const {
  auto it = logs_.find(key);
  return it == logs_.end() ? nullptr : &it->second;
}

int64_t ChatState::Size(const std::string& key) const {
  auto it = sizes_.find(key);
  return it == sizes_.end() ? 0 : it->second;
}

void ChatState::TakeTouched() {
  std::vector<std::string> keys = std::move(dm.touched);
  // A moved-from vector has no guaranteed content, so it is cleared explicitly.
  dm.touched.clear();
  for (const std::string& k : keys) Touch(k);
}

}  // namespace voxharbor::core
