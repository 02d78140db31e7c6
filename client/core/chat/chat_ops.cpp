// Chat's operations besides sending: history pages, the cached log, read
// marks, typing notices, edits, deletions, reactions and the list of open
// direct-message conversations; and the counts it gives the snapshot.
#include <algorithm>

#include "base/text.h"
#include "client/core/chat/chat.h"
#include "client/core/chat/chat_rules.h"

namespace voxharbor::core {

namespace {

constexpr int64_t kHistoryPage = 50;
constexpr base::Duration kTypingSpacing = std::chrono::seconds(3);
constexpr std::size_t kTypingKeys = 64;  // above this, old entries are pruned

}  // namespace

const base::Error kErrInvalidChatTarget = base::NewError("invalid chat target");
const base::Error kErrEmptyMessage = base::NewError("empty message");
const base::Error kErrInvalidEmoji = base::NewError("invalid emoji");

// The mutex and the host are dereferenced here, so neither pointer may be null. Every lock taken
// below is on the mutex passed in.
Chat::Chat(Options o)
    : mu_(*o.mu),
      host_(*o.host),
      log_(std::move(o.log)),
      clock_(o.clock),
      resendDelay_(o.resendDelay) {}

// The request runs without mu_, so a slow server does not hold up other users of the lock. The
// lock is taken only to clean and cache the page.
base::Result<proto::ChatHistory> Chat::LoadHistory(proto::ChatTarget target, uint64_t before) {
  if (!ValidTarget(target)) return kErrInvalidChatTarget;
  proto::ChatHistoryReq req;
  req.Target = target;
  req.Before = before;
  req.Limit = kHistoryPage;
  proto::ChatHistory page;
  if (base::Error err = request(proto::kTypeChatHistory, req, &page)) return err;
  {
    std::lock_guard lk(mu_);
    for (proto::ChatMessage& m : page.Messages) {
      // Whatever the server named, the page belongs to the chat asked for.
      m.Target = target;
      // Cleaning comes first in the condition, so the returned page is cleaned even when no
      // session is current and nothing is cached. The true lets a fresh copy overwrite a cached
      // message with the same id.
      if (sanitizeMessageLocked(m) && host_.currentLocked()) cache_.Merge(m.Target.Key(), true, m);
    }
  }
  // This orders only the returned page; Merge finds each message's place in the cache by itself.
  std::sort(page.Messages.begin(), page.Messages.end(),
            [](const proto::ChatMessage& a, const proto::ChatMessage& b) { return a.ID < b.ID; });
  page.Target = std::move(target);
  return page;
}

std::vector<proto::ChatMessage> Chat::Cached(const proto::ChatTarget& target) {
  std::lock_guard lk(mu_);
  return cache_.Log(target.Key());
}

void Chat::SnapshotLocked(SnapshotSource& src) const {
  src.unread = cache_.dm.unread;
  src.mentions = cache_.mentions;
  src.dms = cache_.dm.open;
}

// Both counts are erased before the test, so a chat with unread messages and mentions loses both
// in one call. When neither existed, nothing is saved or marked.
void Chat::MarkRead(const proto::ChatTarget& target) {
  const std::string key = target.Key();
  std::lock_guard lk(mu_);
  const bool unread = cache_.dm.unread.erase(key) != 0;
  const bool mentioned = cache_.mentions.erase(key) != 0;
  if (!unread && !mentioned) return;
  SaveDMsLocked(addressLocked());
  host_.markDirtyLocked();
}

void Chat::SendTyping(const proto::ChatTarget& target) {
  if (!ValidTarget(target)) return;
  const base::MonoTime now = clock_->Now();
  const std::string key = target.Key();
  base::Error err;
  {
    std::lock_guard lk(mu_);
    const SessionPtr& s = host_.currentLocked();
    if (!s || !s->link) return;
    // A notice sent at 10 s holds back another for the same chat until 13 s: at 12.9 s this
    // returns, at exactly 13 s it passes.
    if (auto it = cache_.typingSent.find(key); it != cache_.typingSent.end() && now - it->second < kTypingSpacing) {
      return;
    }
    // Only entries too old to hold back a notice are pruned, so pruning cannot let one out early.
    // The map may still exceed 64 while its entries are recent.
    if (cache_.typingSent.size() > kTypingKeys) {
      std::erase_if(cache_.typingSent, [&](const auto& e) { return now - e.second >= kTypingSpacing; });
    }
    // The time is stored before the send, so a failed send also counts towards the spacing.
    cache_.typingSent[key] = now;
    proto::ChatTyping t;
    t.Target = target;
    // Send only queues the message; it never waits for the network.
    err = s->link->conn->Send(proto::kTypeChatTyping, t);
  }
  if (err) log_.Debug("send typing", {{"err", err}});
}

base::Error Chat::Edit(uint64_t id, const std::string& text) {
  proto::ChatEdit edit;
  edit.ID = id;
  edit.Text = std::string(base::TrimSpace(text));
  if (edit.Text.empty()) return kErrEmptyMessage;
  return request(proto::kTypeChatEdit, edit);
}

base::Error Chat::Delete(uint64_t id) {
  proto::MsgRef ref;
  ref.ID = id;
  return request(proto::kTypeChatDelete, ref);
}

base::Error Chat::React(uint64_t id, const std::string& emoji, bool on) {
  proto::ChatReact r;
  r.ID = id;
  r.Emoji = std::string(base::TrimSpace(emoji));
  r.On = on;
  // The limit is in bytes and applies after trimming, so an emoji of several code points uses more
  // of it than its look suggests.
  if (r.Emoji.empty() || r.Emoji.size() > kEmojiBytes) return kErrInvalidEmoji;
  return ReactionError(request(proto::kTypeChatReact, r));
}

void Chat::OpenDM(const std::string& uid, const std::string& nick) {
  if (uid.empty() || uid.size() > kChatUIDBytes) return;
  std::lock_guard lk(mu_);
  openDMLocked(uid, base::CleanText(nick, kChatNickChars));
}

void Chat::CloseDM(const std::string& uid) {
  std::lock_guard lk(mu_);
  // A uid that is not in the list ends here, without a save or a snapshot update.
  if (std::erase_if(cache_.dm.open, [&](const SavedDM& d) { return d.Uid == uid; }) == 0) return;
  SaveDMsLocked(addressLocked());
  host_.markDirtyLocked();
}

}  // namespace voxharbor::core
