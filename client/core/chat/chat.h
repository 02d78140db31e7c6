// Chat: the core's side of text chat, one per client.
//
//   Chat chat({&mu, &host, log, clock, resendDelay});
//   auto sent = chat.Send(req);               // the message as the server stored it
//   auto page = chat.LoadHistory(target, 0);  // the newest 50, ids ascending
//   chat.OpenDM("u1", "Ann");
//
// It owns the session's chat cache (ChatState: the logs, the unread and
// mention counts, the open direct-message conversations and the typing
// notices sent), the handling of the server's chat events, the sending of
// messages with the resend loop of the session's outbox, the history
// pages, edits, deletions and reactions, and the per-server memory of the
// direct-message conversations (restored at Connect, raised by the
// welcome, stored on every change).
//
// It needs of the rest of the core only ChatHost: the current session and
// link, the server view, the own uid, the sound settings, the per-server
// stored state and its deferred save, the state mark, the task starter and
// the carrying out of Effects.
//
// Locks: its state is guarded by the one client lock (Options::mu), which
// it never holds while it asks the server or calls the host's run. Methods
// ending in Locked run with that lock held by the caller; the others take
// it themselves and must be called without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "client/core/chat/chat_state.h"
#include "client/core/chat/server_state.h"
#include "client/core/config/settings.h"
#include "client/core/effects.h"
#include "client/core/errors.h"
#include "client/core/session/session.h"
#include "client/core/session/snapshot.h"
#include "client/core/session/view.h"
#include "proto/messages.h"

namespace voxharbor::core {

// Errors of the chat operations.
extern const base::Error kErrInvalidChatTarget;  // "invalid chat target"
extern const base::Error kErrEmptyMessage;       // "empty message"
extern const base::Error kErrInvalidEmoji;       // "invalid emoji"

// ChatHost: what chat reaches of the rest of the core.
class ChatHost {
 public:
  virtual ~ChatHost() = default;
  // With the client lock held:
  // currentLocked: the current session; null without one.
  virtual const SessionPtr& currentLocked() const = 0;
  // viewLocked: the connected server as the client sees it.
  virtual const View& viewLocked() const = 0;
  virtual const std::string& ownUIDLocked() const = 0;
  // settingsLocked: the settings, whose sounds the welcome's notices obey.
  virtual const Settings& settingsLocked() const = 0;
  // soundLocked adds the sound to fx when the settings enable it.
  virtual void soundLocked(Effects& fx, const char* name) const = 0;
  // findServerStateLocked: the stored state of a server, null when none;
  // serverStateLocked makes it when missing; saveStateLaterLocked
  // arranges the deferred save of "state.json".
  virtual const ServerState* findServerStateLocked(const std::string& address) const = 0;
  virtual ServerState& serverStateLocked(const std::string& address) = 0;
  virtual void saveStateLaterLocked() = 0;
  // markDirtyLocked: the state changed.
  virtual void markDirtyLocked() = 0;
  // Without it:
  // current: the current session and its installed link, or neither.
  virtual std::pair<SessionPtr, LinkPtr> current() const = 0;
  // goLoop starts a task that shutdown waits for; false once the task
  // starter is closed.
  virtual bool goLoop(std::function<void()> fn) = 0;
  // run carries out what handlers collected under the lock.
  virtual void run(Effects fx) = 0;
};

class Chat {
 public:
  struct Options {
    std::mutex* mu = nullptr;  // the client lock
    ChatHost* host = nullptr;
    base::Logger log;
    base::Clock* clock = nullptr;
    base::Duration resendDelay{};  // 0: kDefaultResendDelay
  };

  explicit Chat(Options o);
  Chat(const Chat&) = delete;
  Chat& operator=(const Chat&) = delete;

  // ---- the client's operations (see Client; chat_send.cpp, chat_ops.cpp) ----
  base::Result<proto::ChatMessage> Send(proto::ChatSend req);
  base::Result<proto::ChatHistory> LoadHistory(proto::ChatTarget target, uint64_t before);
  std::vector<proto::ChatMessage> Cached(const proto::ChatTarget& target);
  void MarkRead(const proto::ChatTarget& target);
  void SendTyping(const proto::ChatTarget& target);
  base::Error Edit(uint64_t id, const std::string& text);
  base::Error Delete(uint64_t id);
  base::Error React(uint64_t id, const std::string& emoji, bool on);
  void OpenDM(const std::string& uid, const std::string& nick);
  void CloseDM(const std::string& uid);

  // ---- the session's part (chat_inbound.cpp; the snapshot in chat_ops.cpp) ----
  // ResetLocked empties the cache (a new session).
  void ResetLocked() { cache_.Reset(); }
  // OnEventLocked hands "chat.msg", "chat.updated" and "chat.typing" of
  // the current link to their handlers; false when the payload did not
  // decode.
  bool OnEventLocked(const proto::Envelope& env, Effects& fx);
  // OnMessageLocked: a message from the server, or the reply to an own
  // send (own).
  void OnMessageLocked(bool own, Effects& fx, proto::ChatMessage m);
  // SnapshotLocked fills the snapshot's unread and mention counts and open
  // conversations.
  void SnapshotLocked(SnapshotSource& src) const;
  // CacheLocked: the cache; the view's events rename open conversations.
  ChatState& CacheLocked() { return cache_; }

  // ---- per-server direct-message memory (dm_memory.cpp) ----
  // The address is the current session's ("" without a session, which
  // makes the saving steps do nothing).
  void RestoreDMsLocked(const std::string& address);
  void SaveDMsLocked(const std::string& address);
  void NoteSeenLocked(const std::string& address, uint64_t id);
  void WelcomeDMsLocked(const std::string& address, const proto::Welcome& w, Effects& fx);

 private:
  // ---- inbound (chat_inbound.cpp) ----
  void onUpdatedLocked(Effects& fx, proto::ChatMessage m);
  void onTypingLocked(Effects& fx, proto::ChatTyping t);
  bool sanitizeMessageLocked(proto::ChatMessage& m) const;
  bool knownTargetLocked(proto::ChatTarget& t) const;
  void openDMLocked(const std::string& uid, std::string nick);
  std::string addressLocked() const;

  // ---- sending and resend (chat_send.cpp) ----
  bool confirmSendLocked(Session& s, const proto::ChatMessage& m);
  // startResendLocked marks the loop running; true when the caller must
  // start resendLoop once the lock is released.
  bool startResendLocked(Session& s);
  void resendLoop(SessionPtr s);
  base::Duration resendDelay() const;
  bool isCurrentLocked(const SessionPtr& s) const { return s && host_.currentLocked() == s; }
  // liveLocked: s is the current session and its context runs.
  bool liveLocked(const SessionPtr& s) const { return isCurrentLocked(s) && !s->ctx->IsDone(); }

  // ---- direct-message memory (dm_memory.cpp) ----
  std::string presentNickLocked(const std::string& uid) const;

  // request: asks the server over the current link and waits.
  template <class Body, class Reply = std::nullptr_t>
  base::Error request(std::string_view type, const Body& body, Reply* reply = nullptr);

  std::mutex& mu_;
  ChatHost& host_;
  base::Logger log_;
  base::Clock* clock_;
  base::Duration resendDelay_;

  // Guarded by mu_.
  ChatState cache_;  // the session's chat cache, counts and open conversations
};

template <class Body, class Reply>
base::Error Chat::request(std::string_view type, const Body& body, Reply* reply) {
  auto [s, l] = host_.current();
  if (!l) return kErrNotConnected;
  return l->conn->Request(s->ctx, type, body, reply);
}

}  // namespace voxharbor::core
