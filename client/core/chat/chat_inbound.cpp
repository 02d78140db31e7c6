// Chat's inbound side: new messages, changed messages and typing notices
// from the server (and the replies to own sends), cleaned, cached and
// counted under the client lock; events, sounds and notifications go into
// the effects record.
#include <algorithm>

#include "base/text.h"
#include "client/core/chat/chat.h"
#include "client/core/chat/chat_rules.h"

namespace voxharbor::core {

namespace {

template <class T>
void emitJSON(Effects& fx, const char* event, const T& v) {
  // A value that fails to encode sends no event, but the caller's changes to the cache and counts
  // stay.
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

bool Chat::OnEventLocked(const proto::Envelope& env, Effects& fx) {
  if (env.T == proto::kTypeChatTyping) {
    proto::ChatTyping t;
    if (proto::Decode(env, t)) return false;
    onTypingLocked(fx, std::move(t));
    return true;
  }
  // Both remaining types carry a whole message, so everything that is not "chat.msg" is handled as
  // an update; the caller must pass only the three chat types.
  proto::ChatMessage m;
  if (proto::Decode(env, m)) return false;
  if (env.T == proto::kTypeChatMsg) {
    OnMessageLocked(false, fx, std::move(m));
  } else {
    onUpdatedLocked(fx, std::move(m));
  }
  return true;
}

bool Chat::knownTargetLocked(proto::ChatTarget& t) const {
  const View& view = host_.viewLocked();
  return KnownTarget(t, [&view](uint64_t id) { return view.channels.count(id) != 0; });
}

bool Chat::sanitizeMessageLocked(proto::ChatMessage& m) const {
  const View& view = host_.viewLocked();
  // The rules are built anew for each message, so a changed length limit or channel list applies
  // at once. The lambda refers to the live view and is good only while the lock is held.
  ChatRules rules;
  rules.maxChatLen = view.limits.MaxChatLen;
  rules.ownUID = host_.ownUIDLocked();
  rules.channelExists = [&view](uint64_t id) { return view.channels.count(id) != 0; };
  return SanitizeMessage(m, rules);
}

std::string Chat::addressLocked() const {
  const SessionPtr& s = host_.currentLocked();
  return s ? s->address : std::string();
}

void Chat::openDMLocked(const std::string& uid, std::string nick) {
  // The qualifier picks the free function; unqualified, the name would find the member OpenDM,
  // which takes the client lock already held here.
  core::OpenDM(cache_.dm, uid, std::move(nick), [this](const std::string& u) { return presentNickLocked(u); });
  SaveDMsLocked(addressLocked());
  host_.markDirtyLocked();
}

void Chat::OnMessageLocked(bool own, Effects& fx, proto::ChatMessage m) {
  const std::string address = addressLocked();
  const std::string& uid = host_.ownUIDLocked();
  // 1. Every id counts as seen, also of a message dropped below.
  NoteSeenLocked(address, m.ID);
  // 2.
  if (!sanitizeMessageLocked(m)) return;
  // 3.
  bool confirmed = false;
  const SessionPtr& s = host_.currentLocked();
  // Only an own message that carries a nonce can settle a pending send.
  if (!m.Nonce.empty() && m.FromUID == uid && s) confirmed = confirmSendLocked(*s, m);
  // 4.
  const std::string key = m.Target.Key();
  const bool isNew = cache_.Merge(key, false, m);
  // 5.
  if (!isNew) {
    // A message already cached is announced again only if it just confirmed a pending send; it
    // never counts as unread or makes a sound twice.
    if (confirmed) emitJSON(fx, "chat:message", m);
    return;
  }
  // 6.
  const bool dm = m.Target.Kind == proto::kChatDM;
  emitJSON(fx, "chat:message", m);
  // 7.
  const bool fromOther = m.FromUID != uid;
  // For an own message FromNick is the user's own name, not the partner's, so an empty nick is
  // passed instead.
  if (dm && !m.Target.UID.empty()) openDMLocked(m.Target.UID, fromOther ? m.FromNick : std::string());
  // 8.
  if (own || !fromOther) {
    // Own messages stop here, before the unread count, the notification and the sound.
    if (dm) SaveDMsLocked(address);
    host_.markDirtyLocked();
    return;
  }
  // 9.-12.
  cache_.dm.unread[key] += 1;
  const std::string preview = Preview(m.Text);
  const bool mentioned = std::find(m.Mentions.begin(), m.Mentions.end(), uid) != m.Mentions.end();
  if (mentioned || dm) {
    Notification n;
    // A mention wins over a direct message: a direct message that mentions the user gives one
    // notification, of kind "mention", and the mention sound.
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
    cache_.mentions[key] += 1;
    host_.soundLocked(fx, kSoundMention);
  } else {
    host_.soundLocked(fx, kSoundMessage);
  }
  // 13. The save arranged for a direct message runs after the counts
  // changed.
  if (dm) SaveDMsLocked(address);
  host_.markDirtyLocked();
}

// An update touches no counts and makes no sound, and the event goes out whatever Replace found in
// the cache.
void Chat::onUpdatedLocked(Effects& fx, proto::ChatMessage m) {
  if (!sanitizeMessageLocked(m)) return;
  cache_.Replace(m.Target.Key(), m);
  emitJSON(fx, "chat:updated", m);
}

void Chat::onTypingLocked(Effects& fx, proto::ChatTyping t) {
  const View& view = host_.viewLocked();
  if (t.Session == 0 || t.Session == view.session) return;
  auto it = view.users.find(t.Session);
  if (it == view.users.end()) return;
  const proto::User& who = it->second;
  // The typist's target names the receiver, which is this user, while the chat here is keyed by
  // the other side. If Ann ("u1") types to "me", the target "me" becomes "u1". This must come
  // before the target is checked and its key taken.
  if (t.Target.Kind == proto::kChatDM && (t.Target.UID.empty() || t.Target.UID == host_.ownUIDLocked())) {
    t.Target.UID = who.UID;
  }
  if (!knownTargetLocked(t.Target)) return;
  // The nick comes from the view's user entry, not from the notice.
  emitJSON(fx, "chat:typing", TypingView{t.Target.Key(), t.Session, who.Nick});
}

}  // namespace voxharbor::core
