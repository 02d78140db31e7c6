// Helpers of the chat tests on top of the session harness: message
// records, reading the page's chat events, and access to the chat
// handlers and the outbox.
//
//   Harness h;
//   SrvSession srv = h.Connected(ChatWelcome());
//   srv->Event("chat.msg", J(Msg(10, Channel(1), "bob", "hi")));
//   ASSERT_TRUE(h.emitter->WaitFor("chat:message", 1));
#pragma once

#include <string>
#include <vector>

#include "client/core/client.h"
#include "tests/session/harness.h"

namespace voxharbor::core {

// ChatPeer: the chat component's handlers and the current session's
// outbox, through ClientPeer.
class ChatPeer {
 public:
  // Inbound hands m to the handler of "chat.msg" and gives its effects
  // without carrying them out.
  static Effects Inbound(Client& c, proto::ChatMessage m) {
    Effects fx;
    std::lock_guard lk(ClientPeer::Mu(c));
    ClientPeer::Chat(c).OnMessageLocked(false, fx, std::move(m));
    return fx;
  }
  static std::size_t Outbox(Client& c) {
    std::lock_guard lk(ClientPeer::Mu(c));
    const SessionPtr& s = ClientPeer::Session(c).CurrentLocked();
    return s ? s->sends.Size() : 0;
  }
  static bool Running(Client& c) {
    std::lock_guard lk(ClientPeer::Mu(c));
    const SessionPtr& s = ClientPeer::Session(c).CurrentLocked();
    return s && s->sends.running;
  }
  static std::map<std::string, base::MonoTime> TypingSent(Client& c) {
    std::lock_guard lk(ClientPeer::Mu(c));
    return ClientPeer::Chat(c).CacheLocked().typingSent;
  }
};

}  // namespace voxharbor::core

namespace voxharbor::core::testing {

inline proto::ChatTarget Channel(uint64_t id) {
  proto::ChatTarget t;
  t.Kind = "channel";
  t.ID = id;
  return t;
}
inline proto::ChatTarget Server() {
  proto::ChatTarget t;
  t.Kind = "server";
  return t;
}
inline proto::ChatTarget DM(const std::string& uid) {
  proto::ChatTarget t;
  t.Kind = "dm";
  t.UID = uid;
  return t;
}

inline proto::ChatMessage Msg(uint64_t id, proto::ChatTarget t, const std::string& fromUID,
                              const std::string& text, const std::string& nonce = "") {
  proto::ChatMessage m;
  m.ID = id;
  m.Target = std::move(t);
  m.FromUID = fromUID;
  m.FromNick = fromUID == "bob" ? "Bob" : fromUID;
  m.FromSession = fromUID == "bob" ? 7 : 0;
  m.Text = text;
  m.TS = 1700000000000;
  m.Nonce = nonce;
  return m;
}

// ChatWelcome: the basic welcome with bob (session 7, uid "bob") present.
inline proto::Welcome ChatWelcome(bool chatNonce = true) {
  proto::Welcome w = BasicWelcome();
  proto::User bob;
  bob.Session = 7;
  bob.UID = "bob";
  bob.Nick = "Bob";
  bob.Channel = 1;
  bob.Role = "user";
  w.Users.push_back(bob);
  if (!chatNonce) w.Features.clear();
  return w;
}

// Decode reads an event payload into a record.
template <class T>
T Decode(const base::json::Json& payload) {
  T v{};
  auto text = base::json::Marshal(payload);
  EXPECT_TRUE(text.ok());
  if (text.ok()) {
    EXPECT_FALSE(base::json::Unmarshal(*text, v)) << *text;
  }
  return v;
}

// Messages: the "chat:message" (or other) payloads so far as records.
inline std::vector<proto::ChatMessage> Messages(RecordingEmitter& e, const std::string& name = "chat:message") {
  std::vector<proto::ChatMessage> out;
  for (const auto& ev : e.Named(name)) out.push_back(Decode<proto::ChatMessage>(ev.payload));
  return out;
}

inline std::vector<uint64_t> IDs(const std::vector<proto::ChatMessage>& ms) {
  std::vector<uint64_t> out;
  for (const auto& m : ms) out.push_back(m.ID);
  return out;
}

}  // namespace voxharbor::core::testing
