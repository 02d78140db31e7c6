// The chat rules every chat path shares: which targets are valid, how a
// message from the server is cleaned before it is cached or shown, and how
// much memory one cached message is taken to use.
//
//   if (!ValidTarget(req.Target)) return kErrInvalidChatTarget;
//   ChatRules rules{view.limits.MaxChatLen, ownUID, channelExists};
//   if (!SanitizeMessage(msg, rules)) return;  // dropped
//   int64_t cost = MsgBytes(msg);
//
// Everything here is pure; the callers hold the client lock where the
// rules read the view.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "proto/messages.h"

namespace voxharbor::core {

// Limits of the message cleaning.
inline constexpr int64_t kChatTextMin = 4000;    // lowest text limit in characters
inline constexpr int64_t kChatTextMax = 16384;   // highest text limit in characters
inline constexpr std::size_t kChatNickChars = 32;
// Those of the lists are the ones a message is read within.
inline constexpr std::size_t kChatUIDBytes = proto::kChatUIDBytes;
inline constexpr std::size_t kMaxAttachments = proto::kChatAttachments;
inline constexpr std::size_t kMimeBytes = 128;
inline constexpr std::size_t kMaxMentions = proto::kChatMentions;
inline constexpr std::size_t kMentionBytes = proto::kChatMentionBytes;
inline constexpr std::size_t kMaxReactionKeys = proto::kChatReactionKeys;
inline constexpr std::size_t kEmojiBytes = proto::kChatEmojiBytes;
inline constexpr std::size_t kMaxReactionUsers = proto::kChatReactionUsers;

// ValidTarget: kind "dm" with a uid of 1 to 64 bytes, kind "server", or
// kind "channel" with a non-zero id; any other kind is invalid.
bool ValidTarget(const proto::ChatTarget& t);

// ChannelExists tells whether the current view holds a channel.
using ChannelExists = std::function<bool(uint64_t id)>;

// KnownTarget normalises t and tells whether it names a chat of this
// server: "server" (id and uid cleared), "channel" (uid cleared) with a
// channel of the view, "dm" (id cleared) with a uid of 1 to 64 bytes.
bool KnownTarget(proto::ChatTarget& t, const ChannelExists& exists);

// ChatRules: what the cleaning of a message reads besides the message.
struct ChatRules {
  int64_t maxChatLen = 0;  // the server's limit; clamped to 4000..16384
  std::string ownUID;
  ChannelExists channelExists;
};

// SanitizeMessage cleans m in place (text, nick, uid, nonce, attachments,
// mentions, reactions; a direct message to the own user is filed under the
// sender) and tells whether it may be kept: false for a target that names
// no chat of this server.
bool SanitizeMessage(proto::ChatMessage& m, const ChatRules& rules);

// MsgBytes: the estimated memory of one cached message.
int64_t MsgBytes(const proto::ChatMessage& m);

}  // namespace voxharbor::core
