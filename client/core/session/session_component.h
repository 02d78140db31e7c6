// SessionComponent: the core's side of the server session, one per client.
//
//   SessionComponent session({&mu, &host, log});
//   base::Error err = session.Request(proto::kTypePoke, proto::PokeReq{7, "hi"});
//   auto [s, l] = session.Current();        // the current session and link, or neither
//   session.JoinChannel(2, "secret");       // and the other server operations
//
// It owns the request path (the one way the core asks the server and
// waits, the logging of requests sent without waiting, the task starter
// that never refuses), the server operations on top of it, and the
// channel passwords remembered per server (memory only).
//
// It needs of the rest of the core only SessionHost: the current session,
// the server view (a redeemed privilege key changes the own role in it),
// the state mark and the task starter.
//
// Locks: its state is guarded by the one client lock (Options::mu), which
// it never holds while it asks the server. Methods ending in Locked run
// with that lock held by the caller; the others take it themselves and
// must be called without it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "client/core/errors.h"
#include "client/core/session/session.h"
#include "client/core/session/view.h"
#include "client/signal/conn.h"
#include "proto/messages.h"

namespace voxharbor::core {

// SessionHost: what the session reaches of the rest of the core.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // With the client lock held:
  // currentLocked: the current session; null without one.
  virtual const SessionPtr& currentLocked() const = 0;
  // viewLocked: the connected server as the client sees it.
  virtual View& viewLocked() = 0;
  // markUrgentLocked: the state changed and is shown at once.
  virtual void markUrgentLocked() = 0;
  // Without it:
  // goLoop starts a task that shutdown waits for; false once the task
  // starter is closed.
  virtual bool goLoop(std::function<void()> fn) = 0;
};

class SessionComponent {
 public:
  struct Options {
    std::mutex* mu = nullptr;  // the client lock
    SessionHost* host = nullptr;
    base::Logger log;
  };

  explicit SessionComponent(Options o);
  SessionComponent(const SessionComponent&) = delete;
  SessionComponent& operator=(const SessionComponent&) = delete;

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

  // ---- the remembered channel passwords ----
  // ChannelPasswordLocked: the password remembered for a channel of a
  // server; empty when none.
  std::string ChannelPasswordLocked(const std::string& address, uint64_t channel) const;
  // ChannelPasswordsLocked: those of one server.
  const std::map<uint64_t, std::string>& ChannelPasswordsLocked(const std::string& address) {
    return chanPw_[address];
  }

 private:
  void rememberChannelPassword(uint64_t channel, const std::string& password);

  std::mutex& mu_;
  SessionHost& host_;
  base::Logger log_;

  // Guarded by mu_.
  std::map<std::string, std::map<uint64_t, std::string>> chanPw_;  // memory only
};

template <class Body, class Reply>
base::Error SessionComponent::Request(std::string_view type, const Body& body, Reply* reply) {
  auto [s, l] = Current();
  if (!l) return kErrNotConnected;
  return l->conn->Request(s->ctx, type, body, reply);
}

}  // namespace voxharbor::core
