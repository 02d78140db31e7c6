// The Client's inbound chat: new messages, changed messages and typing
// notices from the server (and the replies to own sends), cleaned, cached
// and counted under the client lock; events, sounds and notifications go
// into the effects record.
#include "base/text.h"
#include "client/core/chat/chat_rules.h"
#include "client/core/client.h"

namespace voxharbor::core {

namespace {

template <class T>
void emitJSON(Effects& fx, const char* event, const T& v) {
  base::Result<base::json::Json> tree = base::json::Encode(v);
  if (tree.ok()) fx.emit(event, std::move(*tree));
}

// TypingView: the payload of "chat:typing".
struct TypingView {
  std::string chatKey;
  uint32_t session = 0;
  std::string nick;
};

void ToJSON(base::json::Writer& out, const TypingView& v) {
  base::json::ObjectWriter w(out);
  w.Field("chatKey", v.chatKey).Field("session", v.session).Field("nick", v.nick);
}

}  // namespace

bool Client::onChatEventLocked(const proto::Envelope& env, Effects& fx) {
  if (env.T == proto::kTypeChatTyping) {
    proto::ChatTyping t;
    if (proto::Decode(env, t)) return false;
    onTypingLocked(fx, std::move(t));
    return true;
  }
  proto::ChatMessage m;
  if (proto::Decode(env, m)) return false;
  if (env.T == proto::kTypeChatMsg) {
    onChatMessageLocked(false, fx, std::move(m));
  } else {
    onChatUpdatedLocked(fx, std::move(m));
  }
  return true;
}

bool Client::knownTargetLocked(proto::ChatTarget& t) const {
  return KnownTarget(t, [this](uint64_t id) { return view_.channels.count(id) != 0; });
}

bool Client::sanitizeMessageLocked(proto::ChatMessage& m) const {
  ChatRules rules;
  rules.maxChatLen = view_.limits.MaxChatLen;
  rules.ownUID = uidLocked();
  rules.channelExists = [this](uint64_t id) { return view_.channels.count(id) != 0; };
  return SanitizeMessage(m, rules);
}

void Client::soundLocked(Effects& fx, const char* name) const {
  if (settingsLocked().SoundEnabled(name)) fx.sound(name);
}

void Client::openDMLocked(const std::string& uid, std::string nick) {
  core::OpenDM(chat_.dm, uid, std::move(nick), [this](const std::string& u) { return presentNickLocked(u); });
  saveDMsLocked(addressLocked());
  markDirtyLocked();
}

void Client::onChatMessageLocked(bool own, Effects& fx, proto::ChatMessage m) {
  const std::string address = addressLocked();
  // 1. Every id counts as seen, also of a message dropped below.
  noteSeenLocked(address, m.ID);
  // 2.
  if (!sanitizeMessageLocked(m)) return;
  // 3.
  bool confirmed = false;
  if (!m.Nonce.empty() && m.FromUID == uidLocked() && sess_) confirmed = confirmSendLocked(*sess_, m);
  // 4.
  const std::string key = m.Target.Key();
  const bool isNew = chat_.Merge(key, false, m);
  // 5.
  if (!isNew) {
    if (confirmed) emitJSON(fx, "chat:message", m);
    return;
  }
  // 6.
  const bool dm = m.Target.Kind == proto::kChatDM;
  emitJSON(fx, "chat:message", m);
  // 7.
  const bool fromOther = m.FromUID != uidLocked();
  if (dm && !m.Target.UID.empty()) openDMLocked(m.Target.UID, fromOther ? m.FromNick : std::string());
  // 8.
  if (own || !fromOther) {
    if (dm) saveDMsLocked(address);
    markDirtyLocked();
    return;
  }
  // 9.-12.
  chat_.dm.unread[key] += 1;
  const std::string preview = Preview(m.Text);
  const bool mentioned = std::find(m.Mentions.begin(), m.Mentions.end(), uidLocked()) != m.Mentions.end();
  if (mentioned || dm) {
    Notification n;
    n.Kind = n.Code = mentioned ? "mention" : "dm";
    n.Title = m.FromNick;
    n.Body = preview;
    n.Session = m.FromSession;
    n.ChatKey = key;
    n.Level = "info";
    if (mentioned) {
      n.Params = {{"nick", m.FromNick}, {"chatKey", key}, {"preview", preview}};
    } else {
      n.Params = {{"nick", m.FromNick}, {"uid", m.Target.UID}, {"preview", preview}};
    }
    fx.notes.push_back(std::move(n));
  }
  if (mentioned) {
    chat_.mentions[key] += 1;
    soundLocked(fx, kSoundMention);
  } else {
    soundLocked(fx, kSoundMessage);
  }
  // 13. The save arranged for a direct message runs after the counts
  // changed.
  if (dm) saveDMsLocked(address);
  markDirtyLocked();
}

void Client::onChatUpdatedLocked(Effects& fx, proto::ChatMessage m) {
  if (!sanitizeMessageLocked(m)) return;
  chat_.Replace(m.Target.Key(), m);
  emitJSON(fx, "chat:updated", m);
}

void Client::onTypingLocked(Effects& fx, proto::ChatTyping t) {
  if (t.Session == 0 || t.Session == view_.session) return;
  auto it = view_.users.find(t.Session);
  if (it == view_.users.end()) return;
  const proto::User& who = it->second;
  if (t.Target.Kind == proto::kChatDM && (t.Target.UID.empty() || t.Target.UID == uidLocked())) {
    t.Target.UID = who.UID;
  }
  if (!knownTargetLocked(t.Target)) return;
  emitJSON(fx, "chat:typing", TypingView{t.Target.Key(), t.Session, who.Nick});
}

}  // namespace voxharbor::core
