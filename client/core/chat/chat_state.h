// ChatState: the session's bounded cache of chat messages, with the unread
// and mention counts, the open direct-message conversations and the times
// of the typing notices sent. One lives in the client's Chat (chat.h),
// guarded by the client lock, and is emptied at every Connect.
//
//   ChatState chat;
//   chat.Merge("channel:7", false, msg);   // true: the message is new
//   chat.Log("channel:7");                 // ids ascending, at most 500
//
// Memory is bounded by estimate whatever the server sends: at most 500
// messages and 4 MiB per chat key, 32 MiB in all and 200 chat keys; the
// least recently used key is forgotten first, with its counts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "client/core/chat/server_state.h"
#include "proto/messages.h"

namespace voxharbor::core {

inline constexpr std::size_t kChatLogMessages = 500;
inline constexpr int64_t kChatLogBytes = int64_t{4} << 20;     // per chat key
inline constexpr int64_t kChatTotalBytes = int64_t{32} << 20;  // all chat keys
inline constexpr std::size_t kChatKeys = 200;

class ChatState {
 public:
  // Reset empties everything.
  void Reset();

  // Touch marks key as the most recently used and forgets the least
  // recently used others while more than 200 keys are tracked.
  void Touch(const std::string& key);
  // DropOldest forgets the least recently used key other than spare (its
  // messages and counts); false when there is none.
  bool DropOldest(const std::string& spare);
  // SetLog stores a log (ids ascending), dropping its oldest messages while
  // more than one remains above 4 MiB, then forgets other keys while the
  // total is above 32 MiB.
  void SetLog(const std::string& key, std::vector<proto::ChatMessage> msgs);
  // Merge adds one message to the log of key; true when its id was new.
  // An id already cached is overwritten only when replace is set.
  bool Merge(const std::string& key, bool replace, const proto::ChatMessage& m);
  // Replace overwrites a cached message with the same id; false when the
  // id is not cached (nothing is inserted and the key is not touched).
  bool Replace(const std::string& key, const proto::ChatMessage& m);

  // Log: a copy of the cached log of key (empty when none).
  std::vector<proto::ChatMessage> Log(const std::string& key) const;
  const std::vector<proto::ChatMessage>* LogOf(const std::string& key) const;
  int64_t Size(const std::string& key) const;
  int64_t Total() const { return total_; }
  std::size_t Keys() const { return active_.size(); }
  bool Tracked(const std::string& key) const { return active_.count(key) != 0; }

  // The open conversations and the unread counts (persisted per server),
  // and the mention counts.
  DMBook dm;
  std::map<std::string, int> mentions;
  // When a typing notice was last sent per chat key.
  std::map<std::string, base::MonoTime> typingSent;

  // TakeTouched touches the keys the per-server memory touched, in order.
  void TakeTouched();

 private:
  void forget(const std::string& key);

  std::map<std::string, std::vector<proto::ChatMessage>> logs_;
  std::map<std::string, int64_t> sizes_;
  int64_t total_ = 0;
  std::map<std::string, uint64_t> active_;
  uint64_t tick_ = 0;
};

}  // namespace voxharbor::core
