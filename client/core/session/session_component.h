// SessionComponent: the core's side of the server session, one per client.
//
//   SessionComponent session({&mu, &host, log, clock, ctx, gate, ...});
//   base::Error err = session.Connect(req);  // back once the first attempt ended
//   auto [s, l] = session.Current();          // the current session and link, or neither
//   session.JoinChannel(2, "secret");         // and the other server operations
//   session.SetMuted(true);                   // the own state: local at once, then the server
//   session.Disconnect();
//
// It owns the session's lifecycle: Connect with its handshake and the
// install of a link, the supervision of the link with the reconnects that
// replace a lost one, the end of a session and the teardown of its links,
// the trust of a changed certificate; the dispatch of the server's events
// (applied to the server view under the lock, media events to their own
// link without it); and with them the current session, the connection
// status shown, the last and the certificate-refused requests, and the
// connected server as the client sees it (the view). It also owns the
// request path (the one way the core asks the server and waits, the
// logging of requests sent without waiting, the task starter that never
// refuses), the server operations on top of it, the channel passwords
// remembered per server (memory only), and the own user's state (nick,
// mute, deafness, away state, status, echo test) with its changes.
//
// It needs of the rest of the core only SessionHost: the configuration's
// parts a session reads and writes (settings, bookmarks, last channels,
// pins, the identity, the per-server memory), what the chat, voice and
// screen sides do at each step of a session and for the events routed to
// them, the state marks, the task starter, the shutdown flag, the carrying
// out of Effects, notices and the certificate prompt.
//
// Locks: its state is guarded by the one client lock (Options::mu), which
// it never holds while it asks the server, dials, tears a link down or
// calls the host's methods that are not Locked. Methods ending in Locked
// run with that lock held by the caller; the others take it themselves
// and must be called without it. The event handlers run on each link's
// event task under the event gate (Options::gate) held shared.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "client/core/config/bookmark.h"
#include "client/core/config/identity.h"
#include "client/core/config/settings.h"
#include "client/core/config/store.h"
#include "client/core/effects.h"
#include "client/core/errors.h"
#include "client/core/event_gate.h"
#include "client/core/notification.h"
#include "client/core/screen/screen_state.h"
#include "client/core/session/conn_state.h"
#include "client/core/session/session.h"
#include "client/core/session/view.h"
#include "client/core/voice/voice.h"
#include "client/rtc/voice_peer.h"
#include "client/signal/conn.h"
#include "proto/messages.h"

namespace voxharbor::core {

// Errors of the session's operations.
extern const base::Error kErrNoPrevious;          // "no previous server to reconnect to"
extern const base::Error kErrInvalidFingerprint;  // "invalid certificate fingerprint"
extern const base::Error kErrInvalidChannel;      // "invalid channel"
extern const base::Error kErrEmptyChannelName;    // "channel name must not be empty"
extern const base::Error kErrEmptyNick;           // "nick must not be empty"
extern const base::Error kErrEmptyPrivilegeKey;   // "empty privilege key"
extern const base::Error kErrUnknownRole;         // "server returned an unknown role"

// SelfState: the own user's local state.
struct SelfState {
  std::string nick;
  bool muted = false;
  bool deaf = false;
  bool away = false;
  std::string awayMsg;
  std::string status;
  bool echo = false;
  friend bool operator==(const SelfState&, const SelfState&) = default;
};

// SessionHost: what the session reaches of the rest of the core.
class SessionHost {
 public:
  virtual ~SessionHost() = default;

  // With the client lock held:
  // The configuration: the settings (the nick, the event sounds), the
  // bookmarks, the channel last joined per server, the pinned certificate
  // of a server and its update after a login, the identity key, and the
  // direct-message id seen last on a server (0 when none).
  virtual const Settings& settingsLocked() const = 0;
  virtual const std::vector<Bookmark>& bookmarksLocked() const = 0;
  virtual const std::map<std::string, uint64_t>& lastChannelsLocked() const = 0;
  // setLastChannelLocked stores it and arranges the deferred save when it
  // changed.
  virtual void setLastChannelLocked(const std::string& address, uint64_t channel) = 0;
  virtual std::string pinLocked(const std::string& address) const = 0;
  virtual void updatePinLocked(const std::string& address, const std::string& certFP,
                               std::string_view verified) = 0;
  virtual IdentityKey identityKeyLocked() const = 0;
  virtual const std::string& uidLocked() const = 0;
  virtual uint64_t dmSeenLocked(const std::string& address) const = 0;
  // A session became current (its chat cache restored, the talk state
  // reset), ended (watching and talk state reset), or lost its link
  // (talk state reset).
  virtual void sessionStartedLocked(const std::string& address) = 0;
  virtual void sessionEndedLocked() = 0;
  virtual void resetTalkLocked() = 0;
  // welcomeLocked: a link was installed; the chat side takes the welcome's
  // direct-message summaries and the screen side its screens.
  virtual void welcomeLocked(const SessionPtr& s, const LinkPtr& l, const proto::Welcome& w,
                             Effects& fx) = 0;
  // The event context's parts kept elsewhere: the remote sessions talking
  // now and the open direct-message conversations.
  virtual std::set<uint32_t>& speakersLocked() = 0;
  virtual std::vector<SavedDM>& openDMsLocked() = 0;
  // The events the dispatcher routes on: chat (false when the payload did
  // not decode) and screens; usersLeftLocked after users left the view.
  virtual bool chatEventLocked(const proto::Envelope& env, Effects& fx) = 0;
  virtual void screenEventLocked(const LinkPtr& l, const proto::Envelope& env, Effects& fx) = 0;
  virtual void usersLeftLocked() = 0;
  // markDirtyLocked: the state changed; markUrgentLocked: and is shown at
  // once.
  virtual void markDirtyLocked() = 0;
  virtual void markUrgentLocked() = 0;
  // captureReminderLocked: the notice of a standing capture problem, if
  // any (the echo test was turned on).
  virtual std::optional<Notification> captureReminderLocked() = 0;

  // Without it:
  // closed: the client is shut down.
  virtual bool closed() const = 0;
  // goLoop starts a task that shutdown waits for; false once the task
  // starter is closed.
  virtual bool goLoop(std::function<void()> fn) = 0;
  // run carries out what handlers collected under the lock.
  virtual void run(Effects fx) = 0;
  virtual void notify(const Notification& n) = 0;
  // emitCertPrompt: the "cert" event of a refused changed certificate.
  virtual void emitCertPrompt(const CertPrompt& p) = 0;
  // pinNow stores a pin and writes it at once (it takes the client lock).
  virtual base::Error pinNow(const std::string& address, const std::string& fingerprint) = 0;
  // A link's parts kept elsewhere: newLinkVideo makes its screen-video
  // state (null without screen sharing on the server); linkUp hands its
  // voice peer to voice; linkStarted starts its whisper lists, media
  // worker and video tasks; linkClosing ends its video and withdraws its
  // voice peer; videoOffer hands the server's down offer to its video.
  virtual std::shared_ptr<LinkVideo> newLinkVideo(const SessionPtr& s, const LinkPtr& l,
                                                  const std::string& remote,
                                                  const proto::Welcome& w) = 0;
  virtual void linkUp(const LinkPtr& l) = 0;
  virtual void linkStarted(const SessionPtr& s, const LinkPtr& l) = 0;
  virtual void linkClosing(const SessionPtr& s, const LinkPtr& l) = 0;
  virtual void videoOffer(const LinkPtr& l, const proto::Envelope& env) = 0;
  // peerPacket: a packet of a voice peer, for the engine; no lock.
  virtual void peerPacket(rtc::Packet p) = 0;
  // scheduleMediaCheck has the link's media restarted after delay unless
  // it recovered.
  virtual void scheduleMediaCheck(const SessionPtr& s, const LinkPtr& l, base::Duration delay) = 0;
  // What voice does for the session: updateEngine starts or releases the
  // engine as the state needs, syncAudio pushes the audio state,
  // emitTalking emits "talking" when it changed, checkConsent asks about
  // the microphone when needed, playSound queues a notification sound,
  // checkAFK looks at idling.
  virtual void updateEngine() = 0;
  virtual void syncAudio() = 0;
  virtual void emitTalking() = 0;
  virtual void checkConsent() = 0;
  virtual void playSound(const Sound& name) = 0;
  virtual void checkAFK() = 0;
};

class SessionComponent {
 public:
  struct Options {
    std::mutex* mu = nullptr;  // the client lock
    SessionHost* host = nullptr;
    base::Logger log;
    base::Clock* clock = nullptr;  // the core's timers (reconnect waits)
    // The client's context: every session's context is made under it.
    base::ContextPtr ctx;
    // The event gate: held shared while a link's event handler runs.
    std::shared_ptr<EventGate> gate;
    std::string version;  // the client's version ("dev" when empty)
    std::function<base::Duration(int attempt)> backoff;  // reconnection delays
    signal::Roots roots;                                 // trusted certificate roots
    base::Duration handshakeLimit{};                     // one attempt's whole handshake
    base::Duration requestTimeout{};                     // 0: the connection's own default
    base::Duration signalPing{};                         // 0: the connection's own default
    // connectSeam: the client's test seam inside Connect (see Options).
    std::function<void(const ConnectRequest&)> connectSeam;
  };

  explicit SessionComponent(Options o);
  SessionComponent(const SessionComponent&) = delete;
  SessionComponent& operator=(const SessionComponent&) = delete;

  // ---- the session (session.cpp; see Client) ----
  base::Error Connect(const ConnectRequest& req);
  base::Error Reconnect();
  void Disconnect();
  base::Error TrustCertificate(const std::string& address, const std::string& fingerprint);

  // ---- the request path (session_component.cpp) ----
  // Current: the current session and its installed link, or neither.
  std::pair<SessionPtr, LinkPtr> Current() const;
  // Request: the one way the core asks the server and waits;
  // kErrNotConnected without a link.
  template <class Body, class Reply = std::nullptr_t>
  base::Error Request(std::string_view type, const Body& body, Reply* reply = nullptr);
  // RequestEmpty: a request without a body.
  base::Error RequestEmpty(std::string_view type, proto::BanList* reply);
  // LogCall waits for a request sent without waiting and logs its failure.
  void LogCall(signal::CallPtr call);
  // GoAny starts a task that shutdown waits for; runs it here when the
  // task starter is closed.
  void GoAny(std::function<void()> fn);

  // ---- server operations (server_ops.cpp; see Client) ----
  base::Error JoinChannel(uint64_t id, const std::string& password);
  base::Result<proto::Channel> CreateChannel(proto::ChannelSpec spec);
  base::Result<proto::Channel> EditChannel(proto::ChannelEdit edit);
  base::Error DeleteChannel(uint64_t id);
  base::Result<proto::UserDetails> UserInfo(uint32_t sid);
  base::Error Poke(uint32_t sid, const std::string& message);
  base::Error Kick(uint32_t sid, bool fromServer, const std::string& reason);
  base::Error Ban(proto::BanReq req);
  base::Error Unban(uint64_t id);
  base::Result<std::vector<proto::Ban>> BanList();
  base::Error MoveUser(uint32_t sid, uint64_t channel);
  base::Error ServerMute(uint32_t sid, bool muted);
  base::Error SetRole(const std::string& uid, const proto::Role& role);
  base::Error EditServer(const proto::ServerEdit& edit);
  base::Result<proto::Role> UsePrivilegeKey(const std::string& key);
  base::Result<proto::Token> CreatePrivilegeKey(const proto::Role& role);

  // ---- own state (own_state.cpp; see Client) ----
  base::Error SetMuted(bool on);
  base::Error SetDeaf(bool on);
  base::Error SetAway(bool on, const std::string& message);
  base::Error SetStatus(const std::string& text);
  base::Error SetNick(const std::string& nick);
  base::Error SetEchoTest(bool on);
  // SelfChange changes the own state and gives what the server is told.
  using SelfChange = std::function<proto::SelfUpdate(SelfState&)>;
  // UpdateSelf applies a change, tells the server when linked and waits
  // for its reply only when wait is set (a refusal is then only logged).
  base::Error UpdateSelf(const SelfChange& change, bool wait);
  base::Error SetAway(bool on, const std::string& message, bool wait);
  static proto::SelfUpdate MuteChange(SelfState& st, bool on);
  static proto::SelfUpdate DeafChange(SelfState& st, bool on);

  // ---- the state it owns, with the client lock held ----
  // CurrentLocked: the current session; null without one.
  const SessionPtr& CurrentLocked() const { return sess_; }
  bool IsCurrentLocked(const SessionPtr& s) const { return s && sess_ == s; }
  // ConnLocked: the connection status shown.
  const ConnState& ConnLocked() const { return conn_; }
  // ViewLocked: the connected server as the client sees it.
  View& ViewLocked() { return view_; }
  const View& ViewLocked() const { return view_; }
  // SelfLocked: the own state.
  SelfState& SelfLocked() { return self_; }
  const SelfState& SelfLocked() const { return self_; }
  // ChannelPasswordLocked: the password remembered for a channel of a
  // server; empty when none. ChannelPasswordsLocked: those of one server.
  std::string ChannelPasswordLocked(const std::string& address, uint64_t channel) const;
  const std::map<uint64_t, std::string>& ChannelPasswordsLocked(const std::string& address) {
    return chanPw_[address];
  }

 private:
  friend class SessionPeer;  // white-box access for the tests

  // ---- session (session.cpp) ----
  base::Result<LinkPtr> establish(const SessionPtr& s);
  base::Result<std::pair<LinkPtr, proto::Welcome>> handshake(const SessionPtr& s);
  base::Error install(const SessionPtr& s, const LinkPtr& l, const proto::Welcome& w);
  void failSession(const SessionPtr& s, const base::Error& err, bool wasConnected);
  void teardownLink(const SessionPtr& s, const LinkPtr& l);
  // endSessionLocked: the common reset of Disconnect and failSession.
  void endSessionLocked(const SessionPtr& s);
  void noteMyChannelLocked(Session& s);
  std::string clientName() const;

  // ---- supervision and reconnection (session_supervise.cpp) ----
  void supervise(SessionPtr s, LinkPtr l);
  LinkPtr reconnect(const SessionPtr& s, base::Error err, base::Duration d);
  void setReconnectingLocked(const Session& s, int attempt, base::Duration d,
                             const base::Error& err);

  // ---- server events (session_events.cpp) ----
  void onEvent(const std::weak_ptr<Session>& ws, const std::weak_ptr<Link>& wl,
               const proto::Envelope& env);
  // onEventsDrained: the link's event queue is empty; runs the audio sync
  // its events asked for.
  void onEventsDrained(const std::weak_ptr<Link>& wl);
  void onMediaEvent(const SessionPtr& s, const LinkPtr& l, const proto::Envelope& env);
  void onMediaState(const std::weak_ptr<Session>& ws, const std::weak_ptr<Link>& wl,
                    const std::string& state);
  void noteMediaPort(const SessionPtr& s, const LinkPtr& l, const std::string& sdp);
  void reclaimNickDone(const SessionPtr& s, const LinkPtr& l, const std::string& want,
                       signal::CallPtr call);

  // ---- server operations (server_ops.cpp) ----
  void rememberChannelPassword(uint64_t channel, const std::string& password);

  std::mutex& mu_;
  SessionHost& host_;
  base::Logger log_;
  base::Clock* clock_;
  base::ContextPtr ctx_;
  std::shared_ptr<EventGate> gate_;
  const Options opts_;

  // Guarded by mu_.
  std::map<std::string, std::map<uint64_t, std::string>> chanPw_;  // memory only
  SelfState self_;
  std::uint64_t sessSeq_ = 0;
  SessionPtr sess_;  // the current session
  ConnState conn_;   // the connection status shown
  std::optional<ConnectRequest> lastReq_;    // the newest ended or current session's
  std::optional<ConnectRequest> certRetry_;  // refused for a changed certificate
  View view_;  // the connected server as the client sees it
};

template <class Body, class Reply>
base::Error SessionComponent::Request(std::string_view type, const Body& body, Reply* reply) {
  auto [s, l] = Current();
  if (!l) return kErrNotConnected;
  return l->conn->Request(s->ctx, type, body, reply);
}

}  // namespace voxharbor::core
