/*
 * Checks chat targets, cuts a server message down to fixed bounds and estimates its memory use.
 * ValidTarget only reads a target, while KnownTarget also clears the fields its kind does not use,
 * so stray values cannot split one chat into several. SanitizeMessage edits the message in place
 * and asks KnownTarget last, so a refused message has already been changed. No state is kept
 * between calls.
 */
#include "client/core/chat/chat_rules.h"

#include <algorithm>

#include "base/text.h"
#include "client/core/files/file_name.h"
#include "client/core/session/view.h"

namespace voxharbor::core {

bool ValidTarget(const proto::ChatTarget& t) {
  if (t.Kind == proto::kChatDM) return !t.UID.empty() && t.UID.size() <= kChatUIDBytes;
  if (t.Kind == proto::kChatServer) return true;
  if (t.Kind == proto::kChatChannel) return t.ID != 0;
  return false;
}

bool KnownTarget(proto::ChatTarget& t, const ChannelExists& exists) {
  if (t.Kind == proto::kChatServer) {
    t.ID = 0;
    t.UID.clear();
    return true;
  }
  if (t.Kind == proto::kChatChannel) {
    t.UID.clear();
    // An empty exists function refuses the channel instead of being called, which would throw.
    return t.ID != 0 && exists && exists(t.ID);
  }
  if (t.Kind == proto::kChatDM) {
    t.ID = 0;
    return !t.UID.empty() && t.UID.size() <= kChatUIDBytes;
  }
  return false;
}

bool SanitizeMessage(proto::ChatMessage& m, const ChatRules& rules) {
  // 1. Text, in characters.
  const auto limit = static_cast<std::size_t>(std::clamp(rules.maxChatLen, kChatTextMin, kChatTextMax));
  std::string_view text = base::TruncRunes(m.Text, limit);
  // Truncation only shortens, so equal sizes mean nothing was cut and the copy can be skipped.
  if (text.size() != m.Text.size()) m.Text = std::string(text);
  // 2.
  m.FromNick = base::CleanText(m.FromNick, kChatNickChars);
  if (m.FromUID.size() > kChatUIDBytes) m.FromUID = std::string(base::TruncBytes(m.FromUID, kChatUIDBytes));
  // 3.
  if (!m.Nonce.empty() && !proto::ValidChatNonce(m.Nonce)) m.Nonce.clear();
  // 4. Attachments: valid ids only, the first 32 of them.
  std::vector<proto::Attachment> files;
  for (proto::Attachment& a : m.Attachments) {
    // The limit counts kept files, so entries with invalid ids do not use up places.
    if (files.size() >= kMaxAttachments) break;
    if (!ValidFileID(a.ID)) continue;
    a.Name = SanitizeFilename(a.Name);
    // CleanText limits characters and TruncBytes limits bytes; 128 two-byte characters would pass
    // the first and be halved by the second.
    a.Mime = std::string(base::TruncBytes(base::CleanText(a.Mime, kMimeBytes), kMimeBytes));
    files.push_back(std::move(a));
  }
  m.Attachments = std::move(files);
  // 5. Mentions.
  std::erase_if(m.Mentions, [](const std::string& u) { return u.empty() || u.size() > kMentionBytes; });
  if (m.Mentions.size() > kMaxMentions) m.Mentions.resize(kMaxMentions);
  // 6. Reactions: the map is already in ascending byte order of its keys.
  if (!m.Reactions.empty()) {
    std::map<std::string, std::vector<std::string>> kept;
    for (auto& [emoji, users] : m.Reactions) {
      if (kept.size() >= kMaxReactionKeys) break;
      if (emoji.empty() || emoji.size() > kEmojiBytes) continue;
      std::vector<std::string> ids;
      for (std::string& u : users) {
        if (ids.size() >= kMaxReactionUsers) break;
        if (u.empty() || u.size() > kChatUIDBytes) continue;
        ids.push_back(std::move(u));
      }
      // An emoji stays even when none of its users passed the checks.
      kept.emplace(emoji, std::move(ids));
    }
    m.Reactions = std::move(kept);
  }
  // 7. A conversation is filed under the other party's user id.
  if (m.Target.Kind == proto::kChatDM && m.Target.UID == rules.ownUID && !m.FromUID.empty() &&
      m.FromUID != rules.ownUID) {
    // A message from bob to the own user moves to bob's conversation, where the own replies to bob
    // already are. A note to oneself keeps its target.
    m.Target.UID = m.FromUID;
  }
  // 8.
  return KnownTarget(m.Target, rules.channelExists);
}

int64_t MsgBytes(const proto::ChatMessage& m) {
  int64_t n = 256;
  n += static_cast<int64_t>(m.FromUID.size() + m.FromNick.size() + m.Text.size() + m.Nonce.size());
  n += 32 * static_cast<int64_t>(m.Mentions.size());
  for (const proto::Attachment& a : m.Attachments) {
    n += static_cast<int64_t>(a.ID.size() + a.Name.size() + a.Mime.size()) + 64;
  }
  for (const auto& [emoji, users] : m.Reactions) {
    // A reaction "+1" with two users counts 2 + 32 + 64 = 98 bytes, whatever the length of the
    // user ids.
    n += static_cast<int64_t>(emoji.size()) + 32 + 32 * static_cast<int64_t>(users.size());
  }
  return n;
}

}  // namespace voxharbor::core
