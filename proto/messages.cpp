// The JSON form of every wire record: one field description per record,
// shared by writing and reading, in the order the keys are written.
#include "proto/messages.h"

#include <type_traits>

namespace voxharbor::proto {
namespace {

using json::Self;

// AsBase views a derived record (const or not) as its base record, so that
// a flat record can reuse its base's description.
template <class Base, class Derived>
auto& AsBase(Derived& v) {
  // Derived is deduced as const when a record is written and as non-const when it is read, and the
  // result has to follow. A const record does not cast to a mutable base reference, and a base
  // that was always const would leave the reader nothing to store into.
  if constexpr (std::is_const_v<Derived>) {
    return static_cast<const Base&>(v);
  } else {
    return static_cast<Base&>(v);
  }
}

// The macro at the end of the file calls each Describe twice: with an ObjectWriter and a const
// record, and with an ObjectReader and a mutable one. R is therefore deduced with or without
// const, and Self has to admit both. Whatever is chained on io must exist on the writer and on the
// reader alike.
template <class IO, Self<Error> R>
void Describe(IO& io, R& v) {
  // Only these three members travel; the ErrorBase part has no JSON form. Error("rate_limited",
  // "", 1500) gives {"code":"rate_limited","retryAfterMs":1500}.
  io.Field("code", v.Code).FieldOmitEmpty("msg", v.Msg).FieldOmitEmpty("retryAfterMs", v.RetryAfterMs);
}

template <class IO, Self<Permissions> R>
void Describe(IO& io, R& v) {
  // A right whose key is missing keeps its member's value, which is false in a fresh record, so a
  // right the sender does not mention reads as not granted.
  io.Field("createTempChannel", v.CreateTempChannel)
      .Field("manageChannels", v.ManageChannels)
      .Field("kick", v.Kick)
      .Field("ban", v.Ban)
      .Field("move", v.Move)
      .Field("serverMute", v.ServerMute)
      .Field("deleteAnyMessage", v.DeleteAnyMessage)
      .Field("editServer", v.EditServer)
      .Field("manageRoles", v.ManageRoles);
}

template <class IO, Self<Hello> R>
void Describe(IO& io, R& v) {
  // The keys up to certFp are written even when empty. A login without password, channel, mute
  // state, direct-message position or features ends right after certFp.
  io.Field("version", v.Version)
      .Field("client", v.Client)
      .Field("platform", v.Platform)
      .Field("nick", v.Nick)
      .Field("pubKey", v.PubKey)
      .Field("sig", v.Sig)
      .Field("certFp", v.CertFP)
      .FieldOmitEmpty("password", v.Password)
      .FieldOmitEmpty("channel", v.Channel)
      .FieldOmitEmpty("channelPassword", v.ChannelPassword)
      .FieldOmitEmpty("muted", v.Muted)
      .FieldOmitEmpty("deaf", v.Deaf)
      .FieldOmitEmpty("dmSince", v.DMSince)
      .FieldOmitEmpty("features", v.Features);
}

template <class IO, Self<ServerHello> R>
void Describe(IO& io, R& v) {
  io.Field("version", v.Version)
      .Field("software", v.Software)
      .Field("name", v.Name)
      .Field("nonce", v.Nonce)
      .Field("passwordRequired", v.PasswordRequired);
}

template <class IO, Self<ServerInfo> R>
void Describe(IO& io, R& v) {
  // A missing key leaves its member untouched, and a server without an AFK channel sends no
  // afkChannel. Read an update into a fresh ServerInfo: in a reused one the former AFK channel
  // would survive its removal.
  io.Field("name", v.Name)
      .Field("welcome", v.WelcomeMessage)
      .Field("software", v.Software)
      .Field("maxUsers", v.MaxUsers)
      .Field("defaultChannel", v.DefaultChannel)
      .FieldOmitEmpty("afkChannel", v.AFKChannel)
      .FieldOmitEmpty("afkAfterSec", v.AFKAfterSec);
}

template <class IO, Self<ScreenLimits> R>
void Describe(IO& io, R& v) {
  io.Field("maxSources", v.MaxSources).Field("maxKbps", v.MaxKbps);
}

template <class IO, Self<ServerLimits> R>
void Describe(IO& io, R& v) {
  // Screen is optional because its absence and its zeros differ: without the key there is no
  // screen sharing, while a set ScreenLimits of two zeros is written as
  // {"maxSources":0,"maxKbps":0} and means sharing without limits.
  io.Field("maxChatLen", v.MaxChatLen)
      .Field("maxUploadBytes", v.MaxUploadBytes)
      .Field("historyDays", v.HistoryDays)
      .FieldOmitEmpty("screen", v.Screen);
}

template <class IO, Self<DMSummary> R>
void Describe(IO& io, R& v) {
  io.Field("uid", v.UID)
      .Field("nick", v.Nick)
      .Field("unread", v.Unread)
      .Field("lastId", v.LastID)
      .Field("lastTs", v.LastTS)
      .Field("preview", v.Preview);
}

template <class IO, Self<ICEServer> R>
void Describe(IO& io, R& v) {
  io.Field("urls", v.URLs).FieldOmitEmpty("username", v.Username).FieldOmitEmpty("credential", v.Credential);
}

template <class IO, Self<Ping> R>
void Describe(IO& io, R& v) {
  io.Field("ts", v.TS);
}

template <class IO, Self<User> R>
void Describe(IO& io, R& v) {
  // The flags are written even when false, so a user who unmutes is seen to do so. The texts below
  // vanish when empty, so a cleared away message or status only shows when the update is read into
  // a fresh User, not over the old one.
  io.Field("sid", v.Session)
      .Field("uid", v.UID)
      .Field("nick", v.Nick)
      .Field("ch", v.Channel)
      .Field("role", v.Role)
      .Field("muted", v.Muted)
      .Field("deaf", v.Deaf)
      .Field("serverMuted", v.ServerMuted)
      .Field("away", v.Away)
      .FieldOmitEmpty("awayMsg", v.AwayMessage)
      .FieldOmitEmpty("status", v.Status)
      .FieldOmitEmpty("client", v.Client)
      .FieldOmitEmpty("platform", v.Platform)
      .Field("connectedAt", v.ConnectedAt)
      .FieldOmitEmpty("avatar", v.AvatarID);
}

template <class IO, Self<UserDetails> R>
void Describe(IO& io, R& v) {
  // The cast selects the description of User; passing v itself would lead back to this template.
  // No nested object is opened, so the keys of both parts share one flat object, and a key added
  // to User appears here too. The description of User has to stand above this one, because
  // argument-dependent lookup does not search the unnamed namespace.
  Describe(io, AsBase<User>(v));
  io.Field("rttMs", v.RTTMs)
      .Field("jitterMs", v.JitterMs)
      .Field("lossUpPct", v.LossUpPct)
      .Field("lossDownPct", v.LossDownPct)
      .Field("bytesUp", v.BytesUp)
      .Field("bytesDown", v.BytesDown)
      .Field("idleMs", v.IdleMs)
      .FieldOmitEmpty("ip", v.IP);
}

template <class IO, Self<UserLeave> R>
void Describe(IO& io, R& v) {
  // Session 0 in By stands for no moderator, so the key is present only when somebody caused the
  // leave.
  io.Field("sid", v.Session).Field("reason", v.Reason).FieldOmitEmpty("by", v.By).FieldOmitEmpty("msg", v.Message);
}

template <class IO, Self<UserMove> R>
void Describe(IO& io, R& v) {
  io.Field("sid", v.Session).Field("from", v.From).Field("to", v.To).FieldOmitEmpty("by", v.By);
}

template <class IO, Self<Codec> R>
void Describe(IO& io, R& v) {
  io.Field("bitrate", v.Bitrate).Field("music", v.Music);
}

template <class IO, Self<Channel> R>
void Describe(IO& io, R& v) {
  // A channel tells others only that it has a password, never the password itself. Parent is
  // written even when it is 0, unlike topic, description and owner, which disappear when empty.
  io.Field("id", v.ID)
      .Field("parent", v.Parent)
      .Field("name", v.Name)
      .FieldOmitEmpty("topic", v.Topic)
      .FieldOmitEmpty("desc", v.Description)
      .Field("sort", v.Sort)
      .Field("hasPassword", v.HasPassword)
      .Field("maxUsers", v.MaxUsers)
      .Field("permanent", v.Permanent)
      .Field("default", v.Default)
      .Field("noVoice", v.NoVoice)
      .Field("codec", v.Codec)
      .FieldOmitEmpty("owner", v.Owner);
}

template <class IO, Self<ChannelSpec> R>
void Describe(IO& io, R& v) {
  // Unlike Channel, this carries the password in the clear text of the request instead of a
  // hasPassword flag, and has no id or owner.
  io.Field("parent", v.Parent)
      .Field("name", v.Name)
      .FieldOmitEmpty("topic", v.Topic)
      .FieldOmitEmpty("desc", v.Description)
      .Field("sort", v.Sort)
      .FieldOmitEmpty("password", v.Password)
      .Field("maxUsers", v.MaxUsers)
      .Field("permanent", v.Permanent)
      .Field("noVoice", v.NoVoice)
      .Field("codec", v.Codec)
      .Field("join", v.Join);
}

template <class IO, Self<ChannelEdit> R>
void Describe(IO& io, R& v) {
  // These members are optional, so omission depends on whether they are set and not on their
  // value. With ID 3, an unset Topic gives {"id":3}, while a Topic set to the empty text gives
  // {"id":3,"topic":""} and clears it. A plain member here would lose that difference.
  io.Field("id", v.ID)
      .FieldOmitEmpty("parent", v.Parent)
      .FieldOmitEmpty("name", v.Name)
      .FieldOmitEmpty("topic", v.Topic)
      .FieldOmitEmpty("desc", v.Description)
      .FieldOmitEmpty("sort", v.Sort)
      .FieldOmitEmpty("password", v.Password)
      .FieldOmitEmpty("maxUsers", v.MaxUsers)
      .FieldOmitEmpty("permanent", v.Permanent)
      .FieldOmitEmpty("default", v.Default)
      .FieldOmitEmpty("noVoice", v.NoVoice)
      .FieldOmitEmpty("codec", v.Codec);
}

template <class IO, Self<JoinChannel> R>
void Describe(IO& io, R& v) {
  io.Field("channel", v.Channel).FieldOmitEmpty("password", v.Password);
}

template <class IO, Self<SelfUpdate> R>
void Describe(IO& io, R& v) {
  // No key is mandatory, so an update without changes is an empty object. Muted set to false is
  // still written, as {"muted":false}; otherwise nobody could unmute.
  io.FieldOmitEmpty("nick", v.Nick)
      .FieldOmitEmpty("muted", v.Muted)
      .FieldOmitEmpty("deaf", v.Deaf)
      .FieldOmitEmpty("away", v.Away)
      .FieldOmitEmpty("awayMsg", v.AwayMessage)
      .FieldOmitEmpty("status", v.Status)
      .FieldOmitEmpty("avatar", v.AvatarID);
}

template <class IO, Self<SessionRef> R>
void Describe(IO& io, R& v) {
  io.Field("sid", v.Session);
}

template <class IO, Self<IDRef> R>
void Describe(IO& io, R& v) {
  io.Field("id", v.ID);
}

template <class IO, Self<ChatTarget> R>
void Describe(IO& io, R& v) {
  // The kind decides which of the other two keys matters: the server chat is just
  // {"kind":"server"}, a channel adds its id and a direct message the uid.
  io.Field("kind", v.Kind).FieldOmitEmpty("id", v.ID).FieldOmitEmpty("uid", v.UID);
}

template <class IO, Self<Attachment> R>
void Describe(IO& io, R& v) {
  io.Field("id", v.ID)
      .Field("name", v.Name)
      .Field("size", v.Size)
      .Field("mime", v.Mime)
      .FieldOmitEmpty("w", v.Width)
      .FieldOmitEmpty("h", v.Height);
}

// A chat message's lists within what the chat cleaning keeps of them
// (see kChatAttachments).
constexpr json::ListLimit<Attachment> kChatAttachmentList{
    kChatAttachments, nullptr, [](const Attachment& a) { return ValidFileID(a.ID); }};
// The predicate measures bytes, not characters, and refuses an empty mention as well as one of 65
// bytes. Refused entries do not use up any of the 64 places.
constexpr json::ListLimit<std::string> kChatMentionList{
    kChatMentions, nullptr,
    [](const std::string& u) { return !u.empty() && u.size() <= kChatMentionBytes; }};
// This limit applies to each emoji separately: with 64 emoji of 512 users, one message can hold up
// to 32768 user ids.
constexpr json::ListLimit<std::string> kChatReactionUserList{
    kChatReactionUsers, nullptr, [](const std::string& u) { return !u.empty() && u.size() <= kChatUIDBytes; }};
// The first function filters the emoji keys, the second reads the value of a key. Reading the
// users through kChatReactionUserList bounds each list while it is being read, so an oversized one
// is never held in full.
constexpr json::MapLimit<std::vector<std::string>> kChatReactionMap{
    kChatReactionKeys, [](std::string_view e) { return !e.empty() && e.size() <= kChatEmojiBytes; },
    [](json::Reader& in, std::vector<std::string>& users) { json::ReadList(in, users, kChatReactionUserList); }};

template <class IO, Self<ChatMessage> R>
void Describe(IO& io, R& v) {
  // The three limits sit in the record's own description, so they apply wherever a message is
  // nested, including each message of a ChatHistory. A limit added for a new list here also has to
  // be accepted by the writer, since the same chain serves both directions.
  io.Field("id", v.ID)
      .Field("target", v.Target)
      .Field("fromUid", v.FromUID)
      .Field("fromNick", v.FromNick)
      .FieldOmitEmpty("fromSid", v.FromSession)
      .Field("text", v.Text)
      .Field("ts", v.TS)
      .FieldOmitEmpty("editedTs", v.EditedTS)
      .FieldOmitEmpty("deleted", v.Deleted)
      .FieldOmitEmpty("replyTo", v.ReplyTo)
      .FieldOmitEmpty("attachments", v.Attachments, kChatAttachmentList)
      .FieldOmitEmpty("reactions", v.Reactions, kChatReactionMap)
      .FieldOmitEmpty("nonce", v.Nonce)
      .FieldOmitEmpty("mentions", v.Mentions, kChatMentionList);
}

template <class IO, Self<ChatSend> R>
void Describe(IO& io, R& v) {
  // Attachments are bare file ids here, not the Attachment records that come back in the
  // ChatMessage.
  io.Field("target", v.Target)
      .Field("text", v.Text)
      .FieldOmitEmpty("replyTo", v.ReplyTo)
      .FieldOmitEmpty("attachments", v.Attachments)
      .FieldOmitEmpty("nonce", v.Nonce);
}

template <class IO, Self<ChatEdit> R>
void Describe(IO& io, R& v) {
  io.Field("id", v.ID).Field("text", v.Text);
}

template <class IO, Self<ChatReact> R>
void Describe(IO& io, R& v) {
  // The flag is written even when false, because false is itself a command: it removes the
  // reaction.
  io.Field("id", v.ID).Field("emoji", v.Emoji).Field("on", v.On);
}

template <class IO, Self<ChatHistoryReq> R>
void Describe(IO& io, R& v) {
  // Zeros are left out, so a request for the newest messages of the server chat is
  // {"target":{"kind":"server"}}.
  io.Field("target", v.Target).FieldOmitEmpty("before", v.Before).FieldOmitEmpty("limit", v.Limit);
}

template <class IO, Self<ChatHistory> R>
void Describe(IO& io, R& v) {
  // The list of messages has no limit of its own; only the lists inside each message are bounded.
  io.Field("target", v.Target).Field("messages", v.Messages).Field("more", v.More);
}

template <class IO, Self<ChatTyping> R>
void Describe(IO& io, R& v) {
  // The client leaves Session at 0 and so sends no sid; the event that comes back carries the one
  // the server filled in.
  io.Field("target", v.Target).FieldOmitEmpty("sid", v.Session);
}

template <class IO, Self<MsgRef> R>
void Describe(IO& io, R& v) {
  io.Field("id", v.ID);
}

template <class IO, Self<FileToken> R>
void Describe(IO& io, R& v) {
  io.Field("token", v.Token).Field("expiresAt", v.ExpiresAt);
}

template <class IO, Self<KickReq> R>
void Describe(IO& io, R& v) {
  io.Field("sid", v.Session).Field("fromServer", v.FromServer).FieldOmitEmpty("reason", v.Reason);
}

template <class IO, Self<BanReq> R>
void Describe(IO& io, R& v) {
  // Here ip is a flag asking to ban the address too, whereas the ip of a Ban is the address as
  // text. A durationSec of 0 is written out, since it means a permanent ban.
  io.FieldOmitEmpty("sid", v.Session)
      .FieldOmitEmpty("uid", v.UID)
      .Field("ip", v.IP)
      .Field("durationSec", v.DurationSec)
      .FieldOmitEmpty("reason", v.Reason);
}

template <class IO, Self<Ban> R>
void Describe(IO& io, R& v) {
  // Expires is written even when 0, the mark of a permanent ban; Kicked leaves the same zero out.
  io.Field("id", v.ID)
      .FieldOmitEmpty("uid", v.UID)
      .FieldOmitEmpty("ip", v.IP)
      .FieldOmitEmpty("nick", v.Nick)
      .FieldOmitEmpty("reason", v.Reason)
      .FieldOmitEmpty("by", v.By)
      .Field("created", v.Created)
      .Field("expires", v.Expires);
}

template <class IO, Self<BanList> R>
void Describe(IO& io, R& v) {
  io.Field("bans", v.Bans);
}

template <class IO, Self<MoveUserReq> R>
void Describe(IO& io, R& v) {
  io.Field("sid", v.Session).Field("channel", v.Channel);
}

template <class IO, Self<ServerMuteReq> R>
void Describe(IO& io, R& v) {
  io.Field("sid", v.Session).Field("muted", v.Muted);
}

template <class IO, Self<SetRoleReq> R>
void Describe(IO& io, R& v) {
  io.Field("uid", v.UID).Field("role", v.Role);
}

template <class IO, Self<ServerEdit> R>
void Describe(IO& io, R& v) {
  // AFKChannel set to 0 is sent as {"afkChannel":0} and switches the AFK channel off, while an
  // unset one is left out and changes nothing. ServerInfo, with its plain member, omits that zero
  // instead.
  io.FieldOmitEmpty("name", v.Name)
      .FieldOmitEmpty("welcome", v.WelcomeMessage)
      .FieldOmitEmpty("maxUsers", v.MaxUsers)
      .FieldOmitEmpty("defaultChannel", v.DefaultChannel)
      .FieldOmitEmpty("afkChannel", v.AFKChannel)
      .FieldOmitEmpty("afkAfterSec", v.AFKAfterSec);
}

template <class IO, Self<TokenCreate> R>
void Describe(IO& io, R& v) {
  io.Field("role", v.Role);
}

template <class IO, Self<Token> R>
void Describe(IO& io, R& v) {
  io.Field("token", v.Token).Field("role", v.Role);
}

template <class IO, Self<TokenUse> R>
void Describe(IO& io, R& v) {
  io.Field("token", v.Token);
}

template <class IO, Self<PokeReq> R>
void Describe(IO& io, R& v) {
  io.Field("sid", v.Session).Field("msg", v.Message);
}

template <class IO, Self<Poke> R>
void Describe(IO& io, R& v) {
  io.Field("from", v.From).Field("fromNick", v.FromNick).Field("msg", v.Message);
}

template <class IO, Self<Notice> R>
void Describe(IO& io, R& v) {
  io.Field("level", v.Level).Field("text", v.Text);
}

template <class IO, Self<Kicked> R>
void Describe(IO& io, R& v) {
  io.Field("reason", v.Reason)
      .FieldOmitEmpty("by", v.By)
      .FieldOmitEmpty("msg", v.Message)
      .FieldOmitEmpty("expires", v.Expires);
}

template <class IO, Self<SDP> R>
void Describe(IO& io, R& v) {
  io.Field("type", v.Type).Field("sdp", v.SDP);
}

template <class IO, Self<VideoSDP> R>
void Describe(IO& io, R& v) {
  io.Field("gen", v.Gen).Field("type", v.Type).Field("sdp", v.SDP);
}

template <class IO, Self<ICECandidate> R>
void Describe(IO& io, R& v) {
  // Index 0 is a valid media line, so the index is optional rather than a plain number: a set 0 is
  // written, and only an unset index is left out.
  io.Field("candidate", v.Candidate)
      .FieldOmitEmpty("sdpMid", v.SDPMid)
      .FieldOmitEmpty("sdpMLineIndex", v.SDPMLineIndex);
}

template <class IO, Self<WhisperSet> R>
void Describe(IO& io, R& v) {
  // List 0 is a real list, so its number is written even when it is 0. A list without targets
  // shrinks to its number alone, such as {"list":2}.
  io.Field("list", v.List)
      .FieldOmitEmpty("sessions", v.Sessions)
      .FieldOmitEmpty("channels", v.Channels)
      .FieldOmitEmpty("subchannels", v.Subchannels);
}

template <class IO, Self<EchoTest> R>
void Describe(IO& io, R& v) {
  io.Field("enabled", v.Enabled);
}

template <class IO, Self<ScreenSource> R>
void Describe(IO& io, R& v) {
  io.Field("id", v.ID)
      .Field("sid", v.Session)
      .Field("kind", v.Kind)
      .Field("name", v.Name)
      .Field("w", v.W)
      .Field("h", v.H)
      .Field("fps", v.FPS)
      .Field("viewers", v.Viewers)
      .Field("started", v.Started);
}

template <class IO, Self<ScreenPublish> R>
void Describe(IO& io, R& v) {
  io.Field("local", v.Local)
      .Field("kind", v.Kind)
      .Field("name", v.Name)
      .Field("w", v.W)
      .Field("h", v.H)
      .Field("fps", v.FPS)
      .Field("kbps", v.Kbps);
}

template <class IO, Self<ScreenPublished> R>
void Describe(IO& io, R& v) {
  // Local repeats the number from the ScreenPublish request, which lets the client match the
  // server's id to its own share.
  io.Field("local", v.Local).Field("id", v.ID);
}

template <class IO, Self<ScreenRef> R>
void Describe(IO& io, R& v) {
  io.Field("id", v.ID).FieldOmitEmpty("reason", v.Reason);
}

template <class IO, Self<ScreenResize> R>
void Describe(IO& io, R& v) {
  io.Field("id", v.ID).Field("w", v.W).Field("h", v.H).Field("fps", v.FPS);
}

// Only a maximum is given, with neither key nor filter, so the first 10000 sessions stay in the
// order they were sent.
constexpr json::ListLimit<std::uint32_t> kScreenViewerList{kScreenViewers};

template <class IO, Self<ScreenViewers> R>
void Describe(IO& io, R& v) {
  io.Field("id", v.ID).Field("sids", v.Sessions, kScreenViewerList);
}

template <class IO, Self<ScreenWatch> R>
void Describe(IO& io, R& v) {
  // The key is written even for an empty list: as the complete set wanted, an empty one means
  // watching nothing, which a missing key would not say.
  io.Field("ids", v.IDs);
}

// The Welcome's lists within what the client keeps of them (see
// kWelcomeUsers).
constexpr json::ListLimit<User, std::uint32_t> kWelcomeUserList{
    kWelcomeUsers, [](const User& u) { return u.Session; },
    [](const User& u) { return u.Session != 0; }};
// The first function gives the key by which entries count as the same, the second decides which
// are kept at all. Channel 5 sent twice takes one place and ends with the later entry; a channel 4
// whose parent is 4 is dropped.
constexpr json::ListLimit<Channel, std::uint64_t> kWelcomeChannelList{
    kWelcomeChannels, [](const Channel& c) { return c.ID; }, &ValidChannel};
// Screens are matched by share id rather than by session, so one user can have several shares in
// the list.
constexpr json::ListLimit<ScreenSource, std::uint32_t> kWelcomeScreenList{
    kWelcomeScreens, [](const ScreenSource& s) { return s.ID; },
    [](const ScreenSource& s) { return s.ID != 0; }};
// Summaries have no key, so they are not matched by user; the first 50 are kept as they come.
constexpr json::ListLimit<DMSummary> kWelcomeDMList{kWelcomeDMs};
// The name serves as its own key, so a repeated feature takes one of the eight places only once,
// and names this client does not know take none.
constexpr json::ListLimit<std::string, std::string> kWelcomeFeatureList{
    8, [](const std::string& f) { return f; },
    [](const std::string& f) {
      // ClientFeatures builds a new vector on each call, so the list is made once, on the first
      // name checked, and then reused. Being static, it needs no capture, and the lambda can stay
      // a plain function in a constant.
      static const std::vector<std::string> known = ClientFeatures();
      return HasFeature(known, f);
    }};

template <class IO, Self<Welcome> R>
void Describe(IO& io, R& v) {
  // The four lists that can grow with the server, and the features, are bounded while they are
  // read. The ICE servers have no limit here. Session is written and read as it stands; a 0, which
  // makes the Welcome invalid, is left for the caller to notice.
  io.Field("session", v.Session)
      .Field("uid", v.UID)
      .Field("role", v.Role)
      .Field("server", v.Server)
      .Field("channels", v.Channels, kWelcomeChannelList)
      .Field("users", v.Users, kWelcomeUserList)
      .Field("perms", v.Perms)
      .FieldOmitEmpty("iceServers", v.ICEServers)
      .Field("limits", v.Limits)
      .FieldOmitEmpty("chatSeq", v.ChatSeq)
      .FieldOmitEmpty("dms", v.DMs, kWelcomeDMList)
      .FieldOmitEmpty("features", v.Features, kWelcomeFeatureList)
      .FieldOmitEmpty("screens", v.Screens, kWelcomeScreenList);
}

}  // namespace

// Makes the two plain functions the header declares for a record out of its one description. They
// are not templates, so Describe is looked up right where the macro is used and all descriptions
// must stand above that point. Nested records are reached through their own ToJSON and FromJSON,
// which the header declares, so their order among each other is free.
#define VOXHARBOR_PROTO_JSON_DEF(T)            \
  void ToJSON(json::Writer& out, const T& v) { \
    json::ObjectWriter w(out);                 \
    Describe(w, v);                            \
  }                                            \
  void FromJSON(json::Reader& in, T& v) {      \
    json::ObjectReader r(in);                  \
    Describe(r, v);                            \
  }

// A new record needs three entries: its Describe above, its line in the header's list and its line
// here. With the header line but not this one, the first use fails at link time. Envelope is
// absent on purpose, as envelope.cpp defines its pair by hand to keep the payload as text.
VOXHARBOR_PROTO_JSON_DEF(Error)
VOXHARBOR_PROTO_JSON_DEF(Permissions)
VOXHARBOR_PROTO_JSON_DEF(Hello)
VOXHARBOR_PROTO_JSON_DEF(ServerHello)
VOXHARBOR_PROTO_JSON_DEF(ServerInfo)
VOXHARBOR_PROTO_JSON_DEF(ScreenLimits)
VOXHARBOR_PROTO_JSON_DEF(ServerLimits)
VOXHARBOR_PROTO_JSON_DEF(DMSummary)
VOXHARBOR_PROTO_JSON_DEF(ICEServer)
VOXHARBOR_PROTO_JSON_DEF(Ping)
VOXHARBOR_PROTO_JSON_DEF(User)
VOXHARBOR_PROTO_JSON_DEF(UserDetails)
VOXHARBOR_PROTO_JSON_DEF(UserLeave)
VOXHARBOR_PROTO_JSON_DEF(UserMove)
VOXHARBOR_PROTO_JSON_DEF(Codec)
VOXHARBOR_PROTO_JSON_DEF(Channel)
VOXHARBOR_PROTO_JSON_DEF(ChannelSpec)
VOXHARBOR_PROTO_JSON_DEF(ChannelEdit)
VOXHARBOR_PROTO_JSON_DEF(JoinChannel)
VOXHARBOR_PROTO_JSON_DEF(SelfUpdate)
VOXHARBOR_PROTO_JSON_DEF(SessionRef)
VOXHARBOR_PROTO_JSON_DEF(IDRef)
VOXHARBOR_PROTO_JSON_DEF(ChatTarget)
VOXHARBOR_PROTO_JSON_DEF(Attachment)
VOXHARBOR_PROTO_JSON_DEF(ChatMessage)
VOXHARBOR_PROTO_JSON_DEF(ChatSend)
VOXHARBOR_PROTO_JSON_DEF(ChatEdit)
VOXHARBOR_PROTO_JSON_DEF(ChatReact)
VOXHARBOR_PROTO_JSON_DEF(ChatHistoryReq)
VOXHARBOR_PROTO_JSON_DEF(ChatHistory)
VOXHARBOR_PROTO_JSON_DEF(ChatTyping)
VOXHARBOR_PROTO_JSON_DEF(MsgRef)
VOXHARBOR_PROTO_JSON_DEF(FileToken)
VOXHARBOR_PROTO_JSON_DEF(KickReq)
VOXHARBOR_PROTO_JSON_DEF(BanReq)
VOXHARBOR_PROTO_JSON_DEF(Ban)
VOXHARBOR_PROTO_JSON_DEF(BanList)
VOXHARBOR_PROTO_JSON_DEF(MoveUserReq)
VOXHARBOR_PROTO_JSON_DEF(ServerMuteReq)
VOXHARBOR_PROTO_JSON_DEF(SetRoleReq)
VOXHARBOR_PROTO_JSON_DEF(ServerEdit)
VOXHARBOR_PROTO_JSON_DEF(TokenCreate)
VOXHARBOR_PROTO_JSON_DEF(Token)
VOXHARBOR_PROTO_JSON_DEF(TokenUse)
VOXHARBOR_PROTO_JSON_DEF(PokeReq)
VOXHARBOR_PROTO_JSON_DEF(Poke)
VOXHARBOR_PROTO_JSON_DEF(Notice)
VOXHARBOR_PROTO_JSON_DEF(Kicked)
VOXHARBOR_PROTO_JSON_DEF(SDP)
VOXHARBOR_PROTO_JSON_DEF(VideoSDP)
VOXHARBOR_PROTO_JSON_DEF(ICECandidate)
VOXHARBOR_PROTO_JSON_DEF(WhisperSet)
VOXHARBOR_PROTO_JSON_DEF(EchoTest)
VOXHARBOR_PROTO_JSON_DEF(ScreenSource)
VOXHARBOR_PROTO_JSON_DEF(ScreenPublish)
VOXHARBOR_PROTO_JSON_DEF(ScreenPublished)
VOXHARBOR_PROTO_JSON_DEF(ScreenRef)
VOXHARBOR_PROTO_JSON_DEF(ScreenResize)
VOXHARBOR_PROTO_JSON_DEF(ScreenViewers)
VOXHARBOR_PROTO_JSON_DEF(ScreenWatch)
VOXHARBOR_PROTO_JSON_DEF(Welcome)

#undef VOXHARBOR_PROTO_JSON_DEF

}  // namespace voxharbor::proto
