// The client's server operations forward to its SessionComponent, which
// reaches the rest of the client through sessionHost.
#include "client/core/client.h"

namespace voxharbor::core {

// Client::sessionHost: what the session reaches of the client. The Locked
// calls run under mu_, which the component's caller holds.
class Client::sessionHost final : public SessionHost {
 public:
  explicit sessionHost(Client& c) : c_(c) {}

  const SessionPtr& currentLocked() const override { return c_.sess_; }
  View& viewLocked() override { return c_.view_; }
  void markUrgentLocked() override { c_.markUrgentLocked(); }
  bool goLoop(std::function<void()> fn) override { return c_.goLoop(std::move(fn)); }

 private:
  Client& c_;
};

void Client::initSession() {
  sessionHost_ = std::make_unique<sessionHost>(*this);
  SessionComponent::Options o;
  o.mu = &mu_;
  o.host = sessionHost_.get();
  o.log = log_;
  session_ = std::make_unique<SessionComponent>(std::move(o));
}

base::Error Client::JoinChannel(uint64_t id, const std::string& password) {
  return session_->JoinChannel(id, password);
}

base::Result<proto::Channel> Client::CreateChannel(proto::ChannelSpec spec) {
  return session_->CreateChannel(std::move(spec));
}

base::Result<proto::Channel> Client::EditChannel(proto::ChannelEdit edit) {
  return session_->EditChannel(std::move(edit));
}

base::Error Client::DeleteChannel(uint64_t id) { return session_->DeleteChannel(id); }

base::Result<proto::UserDetails> Client::UserInfo(uint32_t sid) { return session_->UserInfo(sid); }

base::Error Client::Poke(uint32_t sid, const std::string& message) {
  return session_->Poke(sid, message);
}

base::Error Client::Kick(uint32_t sid, bool fromServer, const std::string& reason) {
  return session_->Kick(sid, fromServer, reason);
}

base::Error Client::Ban(proto::BanReq req) { return session_->Ban(std::move(req)); }

base::Error Client::Unban(uint64_t id) { return session_->Unban(id); }

base::Result<std::vector<proto::Ban>> Client::BanList() { return session_->BanList(); }

base::Error Client::MoveUser(uint32_t sid, uint64_t channel) {
  return session_->MoveUser(sid, channel);
}

base::Error Client::ServerMute(uint32_t sid, bool muted) { return session_->ServerMute(sid, muted); }

base::Error Client::SetRole(const std::string& uid, const proto::Role& role) {
  return session_->SetRole(uid, role);
}

base::Error Client::EditServer(const proto::ServerEdit& edit) { return session_->EditServer(edit); }

base::Result<proto::Role> Client::UsePrivilegeKey(const std::string& key) {
  return session_->UsePrivilegeKey(key);
}

base::Result<proto::Token> Client::CreatePrivilegeKey(const proto::Role& role) {
  return session_->CreatePrivilegeKey(role);
}

}  // namespace voxharbor::core
