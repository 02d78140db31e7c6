// The session component's server operations: channels, user information,
// pokes, moderation, server settings and privilege keys. Each cleans its
// input, asks the server through Request and waits; none changes the view
// itself (the server's events do), except a redeemed privilege key.
#include "base/text.h"
#include "client/core/session/session_component.h"
#include "client/core/text_limits.h"

namespace voxharbor::core {

// The first three are returned before a request is sent; kErrUnknownRole comes only after the
// server has answered.
const base::Error kErrInvalidChannel = base::NewError("invalid channel");
const base::Error kErrEmptyChannelName = base::NewError("channel name must not be empty");
const base::Error kErrEmptyPrivilegeKey = base::NewError("empty privilege key");
const base::Error kErrUnknownRole = base::NewError("server returned an unknown role");

namespace {
constexpr std::size_t kReasonChars = 256;
// Remembered channel passwords per server.
constexpr std::size_t kMaxChannelPasswords = 64;

// Copies the shortened text into a string of its own, so the result does not depend on the
// lifetime of s.
std::string cut(std::string_view s, std::size_t n) { return std::string(base::TruncRunes(s, n)); }
}  // namespace

// Takes mu_ itself, so a caller must not hold it. Passwords are filed under the current session's
// address, then by channel id. An empty password leaves a stored one as it was.
void SessionComponent::rememberChannelPassword(uint64_t channel, const std::string& password) {
  if (password.empty()) return;
  std::lock_guard lk(mu_);
  if (!sess_) return;
  auto& stored = chanPw_[sess_->address];
  // A full map evicts nothing: with 64 entries a new channel is not remembered, but one already
  // stored still gets its new password.
  if (stored.size() < kMaxChannelPasswords || stored.count(channel) != 0) {
    stored[channel] = password;
  }
}

base::Error SessionComponent::JoinChannel(uint64_t id, const std::string& password) {
  // 0 is the session's value for "no channel asked for", so it cannot name a channel to join.
  if (id == 0) return kErrInvalidChannel;
  if (base::Error err = Request(proto::kTypeChJoin, proto::JoinChannel{id, password})) return err;
  // Stored only after the server has accepted the join, so a refused password never replaces a
  // stored one.
  rememberChannelPassword(id, password);
  return {};
}

base::Result<proto::Channel> SessionComponent::CreateChannel(proto::ChannelSpec spec) {
  // Cleaned before the check, so a name that cleaning leaves empty is refused without a request.
  spec.Name = base::CleanText(spec.Name, kNameChars);
  if (spec.Name.empty()) return kErrEmptyChannelName;
  spec.Topic = base::CleanText(spec.Topic, kTopicChars);
  spec.Description = cut(spec.Description, kDescChars);
  proto::Channel ch;
  if (base::Error err = Request(proto::kTypeChCreate, spec, &ch)) return err;
  // The channel's id is known only from the reply, so the password can be stored no earlier, and
  // it is kept only if the spec asked to join.
  if (spec.Join) rememberChannelPassword(ch.ID, spec.Password);
  return ch;
}

base::Result<proto::Channel> SessionComponent::EditChannel(proto::ChannelEdit edit) {
  // An absent field stays absent in the request; a present one is rewritten in place. Only the
  // name must not be empty: an empty topic or description is sent on.
  if (edit.Name) {
    *edit.Name = base::CleanText(*edit.Name, kNameChars);
    if (edit.Name->empty()) return kErrEmptyChannelName;
  }
  if (edit.Topic) *edit.Topic = base::CleanText(*edit.Topic, kTopicChars);
  if (edit.Description) *edit.Description = cut(*edit.Description, kDescChars);
  proto::Channel ch;
  if (base::Error err = Request(proto::kTypeChEdit, edit, &ch)) return err;
  return ch;
}

base::Error SessionComponent::DeleteChannel(uint64_t id) {
  return Request(proto::kTypeChDelete, proto::IDRef{id});
}

base::Result<proto::UserDetails> SessionComponent::UserInfo(uint32_t sid) {
  proto::UserDetails d;
  if (base::Error err = Request(proto::kTypeUserInfo, proto::SessionRef{sid}, &d)) return err;
  return d;
}

base::Error SessionComponent::Poke(uint32_t sid, const std::string& message) {
  // Trimmed before the cut, so surrounding space does not use up the kPokeChars limit. An empty
  // message is still sent.
  return Request(proto::kTypePoke, proto::PokeReq{sid, cut(base::TrimSpace(message), kPokeChars)});
}

base::Error SessionComponent::Kick(uint32_t sid, bool fromServer, const std::string& reason) {
  return Request(proto::kTypeModKick,
                 proto::KickReq{sid, fromServer, base::CleanText(reason, kReasonChars)});
}

base::Error SessionComponent::Ban(proto::BanReq req) {
  req.Reason = base::CleanText(req.Reason, kReasonChars);
  return Request(proto::kTypeModBan, req);
}

base::Error SessionComponent::Unban(uint64_t id) { return Request(proto::kTypeModUnban, proto::IDRef{id}); }

base::Result<std::vector<proto::Ban>> SessionComponent::BanList() {
  proto::BanList list;
  if (base::Error err = RequestEmpty(proto::kTypeModBans, &list)) return err;
  // Bans is a member of a local, not a local itself, so without std::move the list would be
  // copied.
  return std::move(list.Bans);
}

base::Error SessionComponent::MoveUser(uint32_t sid, uint64_t channel) {
  return Request(proto::kTypeModMove, proto::MoveUserReq{sid, channel});
}

base::Error SessionComponent::ServerMute(uint32_t sid, bool muted) {
  return Request(proto::kTypeModMute, proto::ServerMuteReq{sid, muted});
}

// The user is named by uid here, not by session id as in Kick, MoveUser and ServerMute.
base::Error SessionComponent::SetRole(const std::string& uid, const proto::Role& role) {
  return Request(proto::kTypeModRole, proto::SetRoleReq{uid, role});
}

base::Error SessionComponent::EditServer(const proto::ServerEdit& edit) {
  return Request(proto::kTypeServerEdit, edit);
}

base::Result<proto::Role> SessionComponent::UsePrivilegeKey(const std::string& key) {
  const std::string token(base::TrimSpace(key));
  if (token.empty()) return kErrEmptyPrivilegeKey;
  proto::Role role;
  if (base::Error err = Request(proto::kTypeTokenUse, proto::TokenUse{token}, &role)) return err;
  // Checked before the view is touched, so a role of rank 0 is never stored. The request has
  // already succeeded here, so this error does not mean the server refused the key.
  if (proto::Rank(role) == 0) return kErrUnknownRole;
  {
    // The view's role and the role in the user's own entry change under one lock, so no holder of
    // mu_ sees them differ halfway. Me() may be null; the view's role is set even then.
    std::lock_guard lk(mu_);
    view_.SetRole(role);
    if (proto::User* me = view_.Me()) me->Role = role;
    host_.markUrgentLocked();
  }
  return role;
}

base::Result<proto::Token> SessionComponent::CreatePrivilegeKey(const proto::Role& role) {
  proto::Token t;
  if (base::Error err = Request(proto::kTypeTokenCreate, proto::TokenCreate{role}, &t)) return err;
  return t;
}

}  // namespace voxharbor::core
