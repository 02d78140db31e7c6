// The wire protocol between the client and a server: the envelope that
// carries every signaling message, the error record, every payload and
// reply record, and the small rules that travel with them.
//
//   base::Result<std::string> msg = proto::Encode("ch.join", 7, proto::JoinChannel{.Channel = 3});
//   // {"t":"ch.join","id":7,"d":{"channel":3}}
//
//   proto::Envelope env;
//   base::Error err = base::json::Unmarshal(text, env);    // "d" kept as text
//   proto::ChatMessage m;
//   err = proto::Decode(env, m);                           // "proto: decode chat.msg: ..."
//
// Every record writes its keys in the order of its members below and
// leaves out the members marked "omitted when empty" when they hold their
// empty value; a std::optional member is written whenever it is set, even
// with an empty value (the edit records tell "unchanged" from a new value
// that way). Reading follows base/json.h: keys in any letter case, unknown
// keys ignored, missing keys and nulls leave members at their value,
// numbers checked against the member's width. Times are Unix
// milliseconds; "int" members of the protocol are 64-bit.
//
// Everything here is plain data and pure functions: no state, no threads,
// no I/O. The server speaks the same records, so every key, width and
// omission rule is part of the protocol.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace voxharbor::proto {

namespace json = base::json;

// ---- The frame ----

// Envelope is one signaling message: {"t": type, "id": call number
// (omitted when 0), "d": payload (omitted when empty)}. The payload stays
// JSON text until a handler decodes it with Decode. A reply has the type
// "ok" (its "d" the result, if any) or "err" (its "d" an Error), and the
// request's call number; events have no "id".
struct Envelope {
  std::string T;
  std::uint32_t ID = 0;
  json::RawJSON D;
};

// Message types of the catalogue. Requests (answered by "ok" or "err" with
// the same call number) and the one message without reply:
inline constexpr std::string_view kTypeHello = "hello";              // Hello -> Welcome
inline constexpr std::string_view kTypePing = "ping";                // Ping
inline constexpr std::string_view kTypeSelfUpdate = "self.update";   // SelfUpdate
inline constexpr std::string_view kTypeChJoin = "ch.join";           // JoinChannel
inline constexpr std::string_view kTypeChCreate = "ch.create";       // ChannelSpec -> Channel
inline constexpr std::string_view kTypeChEdit = "ch.edit";           // ChannelEdit -> Channel
inline constexpr std::string_view kTypeChDelete = "ch.delete";       // IDRef
inline constexpr std::string_view kTypeUserInfo = "user.info";       // SessionRef -> UserDetails
inline constexpr std::string_view kTypePoke = "poke";                // PokeReq; event: Poke
inline constexpr std::string_view kTypeModKick = "mod.kick";         // KickReq
inline constexpr std::string_view kTypeModBan = "mod.ban";           // BanReq
inline constexpr std::string_view kTypeModUnban = "mod.unban";       // IDRef
inline constexpr std::string_view kTypeModBans = "mod.bans";         // - -> BanList
inline constexpr std::string_view kTypeModMove = "mod.move";         // MoveUserReq
inline constexpr std::string_view kTypeModMute = "mod.mute";         // ServerMuteReq
inline constexpr std::string_view kTypeModRole = "mod.role";         // SetRoleReq
inline constexpr std::string_view kTypeServerEdit = "server.edit";   // ServerEdit
inline constexpr std::string_view kTypeTokenUse = "token.use";       // TokenUse -> Role
inline constexpr std::string_view kTypeTokenCreate = "token.create"; // TokenCreate -> Token
inline constexpr std::string_view kTypeEchoTest = "echo.test";       // EchoTest
inline constexpr std::string_view kTypeChatSend = "chat.send";       // ChatSend -> ChatMessage
inline constexpr std::string_view kTypeChatEdit = "chat.edit";       // ChatEdit
inline constexpr std::string_view kTypeChatDelete = "chat.delete";   // MsgRef
inline constexpr std::string_view kTypeChatReact = "chat.react";     // ChatReact
inline constexpr std::string_view kTypeChatHistory = "chat.history"; // ChatHistoryReq -> ChatHistory
inline constexpr std::string_view kTypeChatTyping = "chat.typing";   // ChatTyping, no reply; also an event
inline constexpr std::string_view kTypeFileToken = "file.token";     // - -> FileToken
inline constexpr std::string_view kTypeWhisperSet = "whisper.set";   // WhisperSet
inline constexpr std::string_view kTypeRTCAnswer = "rtc.answer";     // SDP
inline constexpr std::string_view kTypeRTCRestart = "rtc.restart";   // -
inline constexpr std::string_view kTypeVideoUpOffer = "video.up.offer";        // VideoSDP -> VideoSDP
inline constexpr std::string_view kTypeVideoDownAnswer = "video.down.answer";  // VideoSDP
inline constexpr std::string_view kTypeScreenPublish = "screen.publish";  // ScreenPublish -> ScreenPublished
inline constexpr std::string_view kTypeScreenUnpublish = "screen.unpublish";  // ScreenRef
inline constexpr std::string_view kTypeScreenResize = "screen.resize";        // ScreenResize
inline constexpr std::string_view kTypeScreenWatch = "screen.watch";          // ScreenWatch
// From the server: the first message, the replies, and the events.
inline constexpr std::string_view kTypeServerHello = "server.hello";  // ServerHello
inline constexpr std::string_view kTypeOK = "ok";                     // the result, or none
inline constexpr std::string_view kTypeErr = "err";                   // Error
inline constexpr std::string_view kTypeUserJoin = "user.join";        // User
inline constexpr std::string_view kTypeUserUpdate = "user.update";    // User
inline constexpr std::string_view kTypeUserLeave = "user.leave";      // UserLeave
inline constexpr std::string_view kTypeUserMove = "user.move";        // UserMove
inline constexpr std::string_view kTypeChAdd = "ch.add";              // Channel
inline constexpr std::string_view kTypeChUpdate = "ch.update";        // Channel
inline constexpr std::string_view kTypeChRemove = "ch.remove";        // IDRef
inline constexpr std::string_view kTypeServerUpdate = "server.update";  // ServerInfo
inline constexpr std::string_view kTypeKicked = "kicked";             // Kicked
inline constexpr std::string_view kTypeNotice = "notice";             // Notice
inline constexpr std::string_view kTypeChatMsg = "chat.msg";          // ChatMessage
inline constexpr std::string_view kTypeChatUpdated = "chat.updated";  // ChatMessage
inline constexpr std::string_view kTypeRTCOffer = "rtc.offer";        // SDP
inline constexpr std::string_view kTypeRTCCandidate = "rtc.candidate";  // ICECandidate
inline constexpr std::string_view kTypeVideoDownOffer = "video.down.offer";  // VideoSDP
inline constexpr std::string_view kTypeScreenAdd = "screen.add";        // ScreenSource
inline constexpr std::string_view kTypeScreenUpdate = "screen.update";  // ScreenSource
inline constexpr std::string_view kTypeScreenRemove = "screen.remove";  // ScreenRef
inline constexpr std::string_view kTypeScreenViewers = "screen.viewers";  // ScreenViewers

// ---- The error record ----

// Error is a server's refusal ({"code", "msg", "retryAfterMs"}), and the
// error kind the client makes for refusals that the user interface shows
// by code. Its text is the code, followed by ": " and the message when
// there is one. Find it in an error chain with base::As<proto::Error>.
// (The message member is `Msg`: `Message()` is the error text.)
struct Error : base::ErrorBase {
  std::string Code;          // "code": snake case, e.g. "rate_limited"
  std::string Msg;           // "msg", omitted when empty: detail for people
  std::int64_t RetryAfterMs = 0;  // "retryAfterMs", omitted when 0

  Error() = default;
  explicit Error(std::string code, std::string msg = {}, std::int64_t retryAfterMs = 0)
      : Code(std::move(code)), Msg(std::move(msg)), RetryAfterMs(retryAfterMs) {}

  std::string Message() const override;
};

// NewError makes an Error value as a base::Error.
base::Error NewError(std::string code, std::string msg = {}, std::int64_t retryAfterMs = 0);

// Codes that carry meaning for the client.
inline constexpr std::string_view kCodeRateLimited = "rate_limited";
inline constexpr std::string_view kCodeBanned = "banned";
inline constexpr std::string_view kCodeInvalid = "invalid";
inline constexpr std::string_view kCodeReplaced = "replaced";
inline constexpr std::string_view kCodeForbidden = "forbidden";
inline constexpr std::string_view kCodeAuthFailed = "auth_failed";
inline constexpr std::string_view kCodeBadRequest = "bad_request";
inline constexpr std::string_view kCodeBadPassword = "bad_password";
inline constexpr std::string_view kCodeUnsupportedVersion = "unsupported_version";
inline constexpr std::string_view kCodeChannelPassword = "channel_password";
inline constexpr std::string_view kCodeChannelFull = "channel_full";
inline constexpr std::string_view kCodeNotFound = "not_found";
inline constexpr std::string_view kCodeRestart = "restart";
inline constexpr std::string_view kCodeInternal = "internal";
inline constexpr std::string_view kCodeNotSupported = "not_supported";

// ---- Roles and permissions ----

// Role is "user", "mod" or "admin"; any other text is an unknown role.
using Role = std::string;
inline constexpr std::string_view kRoleUser = "user";
inline constexpr std::string_view kRoleMod = "mod";
inline constexpr std::string_view kRoleAdmin = "admin";

// Rank: 1 for "user", 2 for "mod", 3 for "admin", 0 for any other text
// (exact spelling: "Admin" is 0).
int Rank(std::string_view role);
// AtLeast: whether role ranks at least as high as min; every role, even an
// unknown one, is at least an unknown min.
bool AtLeast(std::string_view role, std::string_view min);

// Permissions: the user's rights; all nine flags are always written.
struct Permissions {
  bool CreateTempChannel = false;  // "createTempChannel"
  bool ManageChannels = false;     // "manageChannels"
  bool Kick = false;               // "kick"
  bool Ban = false;                // "ban"
  bool Move = false;               // "move"
  bool ServerMute = false;         // "serverMute"
  bool DeleteAnyMessage = false;   // "deleteAnyMessage"
  bool EditServer = false;         // "editServer"
  bool ManageRoles = false;        // "manageRoles"
};

// PermissionsFor gives the flags of a role: all for "admin"; for "mod" all
// but ban, editServer and manageRoles; for any other role only
// createTempChannel, and only when userTemp (plain users may create
// temporary channels on this server).
Permissions PermissionsFor(std::string_view role, bool userTemp);

// ---- Version and features ----

inline constexpr std::int64_t kProtocolVersion = 1;
inline constexpr std::string_view kFeatureScreen = "screen1";
inline constexpr std::string_view kFeatureChatNonce = "chatnonce1";
// ClientFeatures: the features this client sends in its hello.
std::vector<std::string> ClientFeatures();
// HasFeature: whether features holds name exactly (no case folding, no
// prefixes).
bool HasFeature(const std::vector<std::string>& features, std::string_view name);

// ---- Login and the server ----

// Hello: payload of "hello", the login request.
struct Hello {
  std::int64_t Version = 0;      // "version": kProtocolVersion
  std::string Client;            // "client": "voxharbor-desktop/<version>"
  std::string Platform;          // "platform": "linux/amd64"
  std::string Nick;              // "nick"
  std::string PubKey;            // "pubKey": Base64 public key
  std::string Sig;               // "sig": Base64 login signature
  std::string CertFP;            // "certFp": fingerprint the client saw
  std::string Password;          // "password", omitted when empty
  std::uint64_t Channel = 0;     // "channel", omitted when 0: join at once
  std::string ChannelPassword;   // "channelPassword", omitted when empty
  bool Muted = false;            // "muted", omitted when false
  bool Deaf = false;             // "deaf", omitted when false
  std::uint64_t DMSince = 0;     // "dmSince", omitted when 0
  std::vector<std::string> Features;  // "features", omitted when empty
};

// ServerHello: payload of "server.hello", the server's first message.
struct ServerHello {
  std::int64_t Version = 0;      // "version"
  std::string Software;          // "software"
  std::string Name;              // "name"
  std::string Nonce;             // "nonce": the login challenge
  bool PasswordRequired = false; // "passwordRequired"
};

// ServerInfo: the server's description (Welcome, "server.update").
struct ServerInfo {
  std::string Name;                 // "name"
  std::string WelcomeMessage;       // "welcome" (Markdown)
  std::string Software;             // "software"
  std::int64_t MaxUsers = 0;        // "maxUsers"
  std::uint64_t DefaultChannel = 0; // "defaultChannel"
  std::uint64_t AFKChannel = 0;     // "afkChannel", omitted when 0 (none)
  std::int64_t AFKAfterSec = 0;     // "afkAfterSec", omitted when 0
};

// ScreenLimits: {"maxSources", "maxKbps"}, 0 = no limit; never omitted.
struct ScreenLimits {
  std::int64_t MaxSources = 0;
  std::int64_t MaxKbps = 0;
};

// ServerLimits: the server's limits, in the Welcome.
struct ServerLimits {
  std::int64_t MaxChatLen = 0;      // "maxChatLen", characters
  std::int64_t MaxUploadBytes = 0;  // "maxUploadBytes"
  std::int64_t HistoryDays = 0;     // "historyDays"
  std::optional<ScreenLimits> Screen;  // "screen", omitted when absent: no screen sharing
};

// DMSummary: one direct-message conversation in the Welcome.
struct DMSummary {
  std::string UID;           // "uid": the other user
  std::string Nick;          // "nick"
  std::int64_t Unread = 0;   // "unread"
  std::uint64_t LastID = 0;  // "lastId"
  std::int64_t LastTS = 0;   // "lastTs"
  std::string Preview;       // "preview"
};

// ICEServer: one STUN or TURN server.
struct ICEServer {
  std::vector<std::string> URLs;  // "urls", never omitted
  std::string Username;           // "username", omitted when empty
  std::string Credential;         // "credential", omitted when empty
};

// Ping: payload of "ping": the client's clock in Unix milliseconds.
struct Ping {
  std::int64_t TS = 0;  // "ts"
};

// ---- Users and channels ----

// User: a connected user ("user.join", "user.update", the Welcome).
struct User {
  std::uint32_t Session = 0;     // "sid"
  std::string UID;               // "uid"
  std::string Nick;              // "nick"
  std::uint64_t Channel = 0;     // "ch"
  proto::Role Role;              // "role"
  bool Muted = false;            // "muted"
  bool Deaf = false;             // "deaf"
  bool ServerMuted = false;      // "serverMuted"
  bool Away = false;             // "away"
  std::string AwayMessage;       // "awayMsg", omitted when empty
  std::string Status;            // "status", omitted when empty
  std::string Client;            // "client", omitted when empty
  std::string Platform;          // "platform", omitted when empty
  std::int64_t ConnectedAt = 0;  // "connectedAt"
  std::string AvatarID;          // "avatar", omitted when empty
};

// UserDetails: reply to "user.info": the User's members followed by these,
// all in one flat object.
struct UserDetails : User {
  double RTTMs = 0;             // "rttMs"
  double JitterMs = 0;          // "jitterMs"
  double LossUpPct = 0;         // "lossUpPct"
  double LossDownPct = 0;       // "lossDownPct"
  std::uint64_t BytesUp = 0;    // "bytesUp"
  std::uint64_t BytesDown = 0;  // "bytesDown"
  std::int64_t IdleMs = 0;      // "idleMs"
  std::string IP;               // "ip", omitted when empty
};

// UserLeave: payload of "user.leave".
struct UserLeave {
  std::uint32_t Session = 0;  // "sid"
  std::string Reason;         // "reason"
  std::uint32_t By = 0;       // "by", omitted when 0: the moderator's session
  std::string Message;        // "msg", omitted when empty
};

// UserMove: payload of "user.move".
struct UserMove {
  std::uint32_t Session = 0;  // "sid"
  std::uint64_t From = 0;     // "from"
  std::uint64_t To = 0;       // "to"
  std::uint32_t By = 0;       // "by", omitted when 0
};

// Codec: a channel's voice codec setting; neither member is omitted.
struct Codec {
  std::int64_t Bitrate = 0;  // "bitrate", bit/s
  bool Music = false;        // "music"
};

// Channel: a channel ("ch.add", "ch.update", replies of "ch.create" and
// "ch.edit", the Welcome).
struct Channel {
  std::uint64_t ID = 0;       // "id"
  std::uint64_t Parent = 0;   // "parent"
  std::string Name;           // "name"
  std::string Topic;          // "topic", omitted when empty
  std::string Description;    // "desc", omitted when empty
  std::int32_t Sort = 0;      // "sort"
  bool HasPassword = false;   // "hasPassword"
  std::int64_t MaxUsers = 0;  // "maxUsers", 0 = unlimited
  bool Permanent = false;     // "permanent"
  bool Default = false;       // "default"
  bool NoVoice = false;       // "noVoice"
  proto::Codec Codec;         // "codec"
  std::string Owner;          // "owner", omitted when empty
};

// ChannelSpec: payload of "ch.create".
struct ChannelSpec {
  std::uint64_t Parent = 0;   // "parent"
  std::string Name;           // "name"
  std::string Topic;          // "topic", omitted when empty
  std::string Description;    // "desc", omitted when empty
  std::int32_t Sort = 0;      // "sort"
  std::string Password;       // "password", omitted when empty
  std::int64_t MaxUsers = 0;  // "maxUsers"
  bool Permanent = false;     // "permanent"
  bool NoVoice = false;       // "noVoice"
  proto::Codec Codec;         // "codec"
  bool Join = false;          // "join": move the creator into it
};

// ChannelEdit: payload of "ch.edit"; every optional member is absent when
// unchanged.
struct ChannelEdit {
  std::uint64_t ID = 0;                      // "id", never omitted
  std::optional<std::uint64_t> Parent;       // "parent"
  std::optional<std::string> Name;           // "name"
  std::optional<std::string> Topic;          // "topic"
  std::optional<std::string> Description;    // "desc"
  std::optional<std::int32_t> Sort;          // "sort"
  std::optional<std::string> Password;       // "password"
  std::optional<std::int64_t> MaxUsers;      // "maxUsers"
  std::optional<bool> Permanent;             // "permanent"
  std::optional<bool> Default;               // "default"
  std::optional<bool> NoVoice;               // "noVoice"
  std::optional<proto::Codec> Codec;         // "codec"
};

// JoinChannel: payload of "ch.join".
struct JoinChannel {
  std::uint64_t Channel = 0;  // "channel"
  std::string Password;       // "password", omitted when empty
};

// SelfUpdate: payload of "self.update"; optional members absent when
// unchanged.
struct SelfUpdate {
  std::optional<std::string> Nick;         // "nick"
  std::optional<bool> Muted;               // "muted"
  std::optional<bool> Deaf;                // "deaf"
  std::optional<bool> Away;                // "away"
  std::optional<std::string> AwayMessage;  // "awayMsg"
  std::optional<std::string> Status;       // "status"
  std::optional<std::string> AvatarID;     // "avatar"
};

// SessionRef: {"sid"}, payload of "user.info".
struct SessionRef {
  std::uint32_t Session = 0;
};

// IDRef: {"id"}, a channel or a ban ("ch.delete", "mod.unban", "ch.remove").
struct IDRef {
  std::uint64_t ID = 0;
};

// ---- Chat and files ----

inline constexpr std::string_view kChatDM = "dm";
inline constexpr std::string_view kChatChannel = "channel";
inline constexpr std::string_view kChatServer = "server";

// ChatTarget: where a chat message belongs.
struct ChatTarget {
  std::string Kind;      // "kind": "dm", "channel", else the server chat
  std::uint64_t ID = 0;  // "id", omitted when 0: the channel
  std::string UID;       // "uid", omitted when empty: the other user of a DM

  // Key: "dm:<uid>" for kind "dm", "channel:<id>" for kind "channel",
  // "server" for every other kind.
  std::string Key() const;
};

// What the client keeps of a chat message's lists; the rest is checked
// and dropped while the message is read, as the chat cleaning would drop
// it after: the first kChatAttachments attachments with a valid file id;
// the first kChatMentions mentions of 1 to kChatMentionBytes bytes; of
// the reactions, the kChatReactionKeys first emoji in byte order of 1 to
// kChatEmojiBytes bytes, each with its first kChatReactionUsers user ids
// of 1 to kChatUIDBytes bytes.
inline constexpr std::size_t kChatAttachments = 32;
inline constexpr std::size_t kChatMentions = 64;
inline constexpr std::size_t kChatMentionBytes = 64;
inline constexpr std::size_t kChatReactionKeys = 64;
inline constexpr std::size_t kChatEmojiBytes = 64;
inline constexpr std::size_t kChatReactionUsers = 512;
inline constexpr std::size_t kChatUIDBytes = 64;

// ValidFileID: 1 to 128 bytes, not beginning with ".", each byte one of
// A-Z, a-z, 0-9, ".", "_", "-".
bool ValidFileID(std::string_view id);

// Attachment: a file attached to a message.
struct Attachment {
  std::string ID;           // "id": file id on the file endpoint
  std::string Name;         // "name"
  std::int64_t Size = 0;    // "size", bytes
  std::string Mime;         // "mime"
  std::int64_t Width = 0;   // "w", omitted when 0
  std::int64_t Height = 0;  // "h", omitted when 0
};

// ChatMessage: a stored message ("chat.msg", "chat.updated", reply of
// "chat.send", history).
struct ChatMessage {
  std::uint64_t ID = 0;             // "id"
  ChatTarget Target;                // "target"
  std::string FromUID;              // "fromUid"
  std::string FromNick;             // "fromNick"
  std::uint32_t FromSession = 0;    // "fromSid", omitted when 0
  std::string Text;                 // "text"
  std::int64_t TS = 0;              // "ts"
  std::int64_t EditedTS = 0;        // "editedTs", omitted when 0
  bool Deleted = false;             // "deleted", omitted when false
  std::uint64_t ReplyTo = 0;        // "replyTo", omitted when 0
  std::vector<Attachment> Attachments;  // "attachments", omitted when empty
  std::map<std::string, std::vector<std::string>> Reactions;  // "reactions", omitted when empty
  std::string Nonce;                // "nonce", omitted when empty
  std::vector<std::string> Mentions;  // "mentions", omitted when empty
};

// ChatSend: payload of "chat.send".
struct ChatSend {
  ChatTarget Target;                    // "target"
  std::string Text;                     // "text"
  std::uint64_t ReplyTo = 0;            // "replyTo", omitted when 0
  std::vector<std::string> Attachments; // "attachments", omitted when empty: file ids
  std::string Nonce;                    // "nonce", omitted when empty
};

// ChatEdit: payload of "chat.edit".
struct ChatEdit {
  std::uint64_t ID = 0;  // "id"
  std::string Text;      // "text"
};

// ChatReact: payload of "chat.react".
struct ChatReact {
  std::uint64_t ID = 0;  // "id"
  std::string Emoji;     // "emoji"
  bool On = false;       // "on": add (true) or remove the reaction
};

// ChatHistoryReq: payload of "chat.history".
struct ChatHistoryReq {
  ChatTarget Target;         // "target"
  std::uint64_t Before = 0;  // "before", omitted when 0: the newest
  std::int64_t Limit = 0;    // "limit", omitted when 0
};

// ChatHistory: reply of "chat.history"; nothing omitted.
struct ChatHistory {
  ChatTarget Target;                  // "target"
  std::vector<ChatMessage> Messages;  // "messages"
  bool More = false;                  // "more"
};

// ChatTyping: "chat.typing" in both directions.
struct ChatTyping {
  ChatTarget Target;          // "target"
  std::uint32_t Session = 0;  // "sid", omitted when 0 (set by the server)
};

// MsgRef: {"id"}, a chat message ("chat.delete").
struct MsgRef {
  std::uint64_t ID = 0;
};

// FileToken: reply of "file.token".
struct FileToken {
  std::string Token;            // "token": the bearer credential
  std::int64_t ExpiresAt = 0;   // "expiresAt"
};

// ---- Moderation and administration ----

// KickReq: payload of "mod.kick".
struct KickReq {
  std::uint32_t Session = 0;  // "sid"
  bool FromServer = false;    // "fromServer"
  std::string Reason;         // "reason", omitted when empty
};

// BanReq: payload of "mod.ban".
struct BanReq {
  std::uint32_t Session = 0;     // "sid", omitted when 0
  std::string UID;               // "uid", omitted when empty
  bool IP = false;               // "ip": also ban the address
  std::int64_t DurationSec = 0;  // "durationSec", 0 = permanent
  std::string Reason;            // "reason", omitted when empty
};

// Ban: one ban.
struct Ban {
  std::uint64_t ID = 0;      // "id"
  std::string UID;           // "uid", omitted when empty
  std::string IP;            // "ip", omitted when empty
  std::string Nick;          // "nick", omitted when empty
  std::string Reason;        // "reason", omitted when empty
  std::string By;            // "by", omitted when empty: the moderator's nick
  std::int64_t Created = 0;  // "created"
  std::int64_t Expires = 0;  // "expires", 0 = permanent
};

// BanList: reply of "mod.bans".
struct BanList {
  std::vector<Ban> Bans;  // "bans"
};

// MoveUserReq: payload of "mod.move".
struct MoveUserReq {
  std::uint32_t Session = 0;  // "sid"
  std::uint64_t Channel = 0;  // "channel"
};

// ServerMuteReq: payload of "mod.mute".
struct ServerMuteReq {
  std::uint32_t Session = 0;  // "sid"
  bool Muted = false;         // "muted"
};

// SetRoleReq: payload of "mod.role".
struct SetRoleReq {
  std::string UID;   // "uid"
  proto::Role Role;  // "role"
};

// ServerEdit: payload of "server.edit"; optional members absent when
// unchanged.
struct ServerEdit {
  std::optional<std::string> Name;             // "name"
  std::optional<std::string> WelcomeMessage;   // "welcome"
  std::optional<std::int64_t> MaxUsers;        // "maxUsers"
  std::optional<std::uint64_t> DefaultChannel; // "defaultChannel"
  std::optional<std::uint64_t> AFKChannel;     // "afkChannel"
  std::optional<std::int64_t> AFKAfterSec;     // "afkAfterSec"
};

// TokenCreate: payload of "token.create".
struct TokenCreate {
  proto::Role Role;  // "role": what the new privilege key grants
};

// Token: reply of "token.create".
struct Token {
  std::string Token;  // "token": the privilege key
  proto::Role Role;   // "role"
};

// TokenUse: payload of "token.use". Its reply's "d" is a bare Role (a JSON
// string): decode it into a proto::Role.
struct TokenUse {
  std::string Token;  // "token"
};

// PokeReq: payload of "poke"; nothing omitted.
struct PokeReq {
  std::uint32_t Session = 0;  // "sid"
  std::string Message;        // "msg"
};

// Poke: payload of the "poke" event.
struct Poke {
  std::uint32_t From = 0;  // "from": the poking session
  std::string FromNick;    // "fromNick"
  std::string Message;     // "msg"
};

// Notice: payload of the "notice" event.
struct Notice {
  std::string Level;  // "level": "info", "warn" or "error"
  std::string Text;   // "text"
};

// Kicked: payload of the "kicked" event that ends the user's session.
struct Kicked {
  std::string Reason;        // "reason": "ban", "replaced", else kicked
  std::string By;            // "by", omitted when empty: moderator's nick
  std::string Message;       // "msg", omitted when empty
  std::int64_t Expires = 0;  // "expires", omitted when 0: end of a ban
};

// ---- Media and screens ----

// SDP: a session description of the voice connection ("rtc.offer",
// "rtc.answer").
struct SDP {
  std::string Type;  // "type": "offer" or "answer"
  std::string SDP;   // "sdp"
};

// VideoSDP: a session description of the video connection.
struct VideoSDP {
  std::uint32_t Gen = 0;  // "gen": negotiation round
  std::string Type;       // "type"
  std::string SDP;        // "sdp"
};

// ICECandidate: payload of the "rtc.candidate" event.
struct ICECandidate {
  std::string Candidate;                       // "candidate", never omitted
  std::optional<std::string> SDPMid;           // "sdpMid", absent when unset
  std::optional<std::uint16_t> SDPMLineIndex;  // "sdpMLineIndex", absent when unset
};

// WhisperSet: payload of "whisper.set".
struct WhisperSet {
  std::uint8_t List = 0;                 // "list": 0 to 7
  std::vector<std::uint32_t> Sessions;   // "sessions", omitted when empty
  std::vector<std::uint64_t> Channels;   // "channels", omitted when empty
  bool Subchannels = false;              // "subchannels", omitted when false
};

// EchoTest: payload of "echo.test".
struct EchoTest {
  bool Enabled = false;  // "enabled"
};

// SourceKind: "monitor" or "window".
using SourceKind = std::string;
inline constexpr std::string_view kSourceMonitor = "monitor";
inline constexpr std::string_view kSourceWindow = "window";

// ScreenSource: a live share ("screen.add", "screen.update", the Welcome);
// nothing omitted.
struct ScreenSource {
  std::uint32_t ID = 0;       // "id"
  std::uint32_t Session = 0;  // "sid"
  SourceKind Kind;            // "kind"
  std::string Name;           // "name"
  std::int64_t W = 0;         // "w"
  std::int64_t H = 0;         // "h"
  std::int64_t FPS = 0;       // "fps"
  std::int64_t Viewers = 0;   // "viewers"
  std::int64_t Started = 0;   // "started"
};

// ScreenPublish: payload of "screen.publish"; nothing omitted.
struct ScreenPublish {
  std::uint32_t Local = 0;  // "local": own share number, also its track id
  SourceKind Kind;          // "kind"
  std::string Name;         // "name"
  std::int64_t W = 0;       // "w"
  std::int64_t H = 0;       // "h"
  std::int64_t FPS = 0;     // "fps"
  std::int64_t Kbps = 0;    // "kbps"
};

// ScreenPublished: reply of "screen.publish".
struct ScreenPublished {
  std::uint32_t Local = 0;  // "local"
  std::uint32_t ID = 0;     // "id": the share's id on the server
};

// ScreenRef: payload of "screen.unpublish" and "screen.remove".
struct ScreenRef {
  std::uint32_t ID = 0;  // "id"
  std::string Reason;    // "reason", omitted when empty
};

// ScreenResize: payload of "screen.resize".
struct ScreenResize {
  std::uint32_t ID = 0;  // "id"
  std::int64_t W = 0;    // "w"
  std::int64_t H = 0;    // "h"
  std::int64_t FPS = 0;  // "fps"
};

// What the client keeps of a share's viewers: the first kScreenViewers
// sessions (the rest is checked and dropped while they are read).
inline constexpr std::size_t kScreenViewers = 10000;

// ScreenViewers: payload of "screen.viewers".
struct ScreenViewers {
  std::uint32_t ID = 0;                 // "id"
  std::vector<std::uint32_t> Sessions;  // "sids"
};

// ScreenWatch: payload of "screen.watch": the complete set wanted.
struct ScreenWatch {
  std::vector<std::uint32_t> IDs;  // "ids"
};

// What the client keeps of a Welcome's lists; the rest is checked and
// dropped while the Welcome is read, as the client would drop it after:
// the users of the first kWelcomeUsers distinct sessions other than 0,
// the first kWelcomeChannels distinct valid channels (ValidChannel) and
// kWelcomeScreens distinct screens other than id 0, each with the last
// entry given for it; the first kWelcomeDMs summaries; the features this
// client knows.
inline constexpr std::size_t kWelcomeUsers = 10000;
inline constexpr std::size_t kWelcomeChannels = 10000;
inline constexpr std::size_t kWelcomeScreens = 512;
inline constexpr std::size_t kWelcomeDMs = 50;

// ValidChannel: a channel id other than 0 that differs from its parent.
inline bool ValidChannel(const Channel& c) { return c.ID != 0 && c.ID != c.Parent; }

// Welcome: the reply to "hello".
struct Welcome {
  std::uint32_t Session = 0;            // "session": 0 makes the Welcome invalid
  std::string UID;                      // "uid"
  proto::Role Role;                     // "role"
  ServerInfo Server;                    // "server"
  std::vector<proto::Channel> Channels; // "channels"
  std::vector<User> Users;              // "users"
  Permissions Perms;                    // "perms"
  std::vector<ICEServer> ICEServers;    // "iceServers", omitted when empty
  ServerLimits Limits;                  // "limits"
  std::uint64_t ChatSeq = 0;            // "chatSeq", omitted when 0
  std::vector<DMSummary> DMs;           // "dms", omitted when empty
  std::vector<std::string> Features;    // "features", omitted when empty
  std::vector<ScreenSource> Screens;    // "screens", omitted when empty
};

// ---- Screen track ids ----

// ScreenTrackID: "s" followed by n in decimal (1 gives "s1").
std::string ScreenTrackID(std::uint32_t n);
// ParseScreenTrackID reverses it: "s" and a decimal number of 1 to
// 4294967295 without sign (leading zeros accepted); nullopt otherwise.
std::optional<std::uint32_t> ParseScreenTrackID(std::string_view id);

// ---- Chat nonces ----

// ValidChatNonce: 1 to 32 characters, each an ASCII letter, a digit, '-'
// or '_'.
bool ValidChatNonce(std::string_view nonce);

// ---- JSON of every record ----

#define VOXHARBOR_PROTO_JSON(T)              \
  void ToJSON(json::Writer& out, const T& v); \
  void FromJSON(json::Reader& in, T& v)

VOXHARBOR_PROTO_JSON(Envelope);
VOXHARBOR_PROTO_JSON(Error);
VOXHARBOR_PROTO_JSON(Permissions);
VOXHARBOR_PROTO_JSON(Hello);
VOXHARBOR_PROTO_JSON(ServerHello);
VOXHARBOR_PROTO_JSON(ServerInfo);
VOXHARBOR_PROTO_JSON(ScreenLimits);
VOXHARBOR_PROTO_JSON(ServerLimits);
VOXHARBOR_PROTO_JSON(DMSummary);
VOXHARBOR_PROTO_JSON(ICEServer);
VOXHARBOR_PROTO_JSON(Ping);
VOXHARBOR_PROTO_JSON(User);
VOXHARBOR_PROTO_JSON(UserDetails);
VOXHARBOR_PROTO_JSON(UserLeave);
VOXHARBOR_PROTO_JSON(UserMove);
VOXHARBOR_PROTO_JSON(Codec);
VOXHARBOR_PROTO_JSON(Channel);
VOXHARBOR_PROTO_JSON(ChannelSpec);
VOXHARBOR_PROTO_JSON(ChannelEdit);
VOXHARBOR_PROTO_JSON(JoinChannel);
VOXHARBOR_PROTO_JSON(SelfUpdate);
VOXHARBOR_PROTO_JSON(SessionRef);
VOXHARBOR_PROTO_JSON(IDRef);
VOXHARBOR_PROTO_JSON(ChatTarget);
VOXHARBOR_PROTO_JSON(Attachment);
VOXHARBOR_PROTO_JSON(ChatMessage);
VOXHARBOR_PROTO_JSON(ChatSend);
VOXHARBOR_PROTO_JSON(ChatEdit);
VOXHARBOR_PROTO_JSON(ChatReact);
VOXHARBOR_PROTO_JSON(ChatHistoryReq);
VOXHARBOR_PROTO_JSON(ChatHistory);
VOXHARBOR_PROTO_JSON(ChatTyping);
VOXHARBOR_PROTO_JSON(MsgRef);
VOXHARBOR_PROTO_JSON(FileToken);
VOXHARBOR_PROTO_JSON(KickReq);
VOXHARBOR_PROTO_JSON(BanReq);
VOXHARBOR_PROTO_JSON(Ban);
VOXHARBOR_PROTO_JSON(BanList);
VOXHARBOR_PROTO_JSON(MoveUserReq);
VOXHARBOR_PROTO_JSON(ServerMuteReq);
VOXHARBOR_PROTO_JSON(SetRoleReq);
VOXHARBOR_PROTO_JSON(ServerEdit);
VOXHARBOR_PROTO_JSON(TokenCreate);
VOXHARBOR_PROTO_JSON(Token);
VOXHARBOR_PROTO_JSON(TokenUse);
VOXHARBOR_PROTO_JSON(PokeReq);
VOXHARBOR_PROTO_JSON(Poke);
VOXHARBOR_PROTO_JSON(Notice);
VOXHARBOR_PROTO_JSON(Kicked);
VOXHARBOR_PROTO_JSON(SDP);
VOXHARBOR_PROTO_JSON(VideoSDP);
VOXHARBOR_PROTO_JSON(ICECandidate);
VOXHARBOR_PROTO_JSON(WhisperSet);
VOXHARBOR_PROTO_JSON(EchoTest);
VOXHARBOR_PROTO_JSON(ScreenSource);
VOXHARBOR_PROTO_JSON(ScreenPublish);
VOXHARBOR_PROTO_JSON(ScreenPublished);
VOXHARBOR_PROTO_JSON(ScreenRef);
VOXHARBOR_PROTO_JSON(ScreenResize);
VOXHARBOR_PROTO_JSON(ScreenViewers);
VOXHARBOR_PROTO_JSON(ScreenWatch);
VOXHARBOR_PROTO_JSON(Welcome);

#undef VOXHARBOR_PROTO_JSON

// An envelope reads its "d" as the exact text it stands as in the message,
// without reading the payload's values: Decode reads them, once. A message
// that is not JSON as a whole (also in "d" or in a member it ignores) is a
// syntax error.

// ---- Encoding and decoding messages ----

// EncodeRaw writes the envelope {t, id, d} (no "id" when 0, no "d" when
// d is null or empty). REQUIRES: *d is one JSON value (as made by
// base::json::Marshal).
std::string EncodeRaw(std::string_view t, std::uint32_t id, const json::RawJSON* d);

// Encode gives the text of a message without payload.
inline std::string Encode(std::string_view t, std::uint32_t id) { return EncodeRaw(t, id, nullptr); }

// Encode gives the text of a message with body as its "d", or the error
// "proto: marshal <t>: <cause>" when body cannot be written as JSON.
template <class Body>
base::Result<std::string> Encode(std::string_view t, std::uint32_t id, const Body& body) {
  base::Result<std::string> d = json::Marshal(body);
  if (!d.ok()) return base::Wrap("proto: marshal " + std::string(t), d.error());
  json::RawJSON raw{std::move(*d)};
  return EncodeRaw(t, id, &raw);
}

// Decode fills target from env's "d": an absent "d" succeeds and leaves
// target as it was; a "d" that does not fit gives
// "proto: decode <type>: <cause>".
template <class T>
base::Error Decode(const Envelope& env, T& target) {
  if (env.D.empty()) return {};
  if (base::Error err = json::Unmarshal(env.D.text, target)) {
    return base::Wrap("proto: decode " + env.T, err);
  }
  return {};
}

}  // namespace voxharbor::proto
