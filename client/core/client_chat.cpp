// The client's chat operations forward to its Chat component, which
// reaches the rest of the client through chatHost.
#include "client/core/client.h"

namespace voxharbor::core {

// Client::chatHost: what chat reaches of the client. The Locked calls run
// under mu_, which the component's caller holds.
class Client::chatHost final : public ChatHost {
 public:
  explicit chatHost(Client& c) : c_(c) {}

  // These references point into the session and configuration components, whose state mu_ guards,
  // so copy what is needed before unlocking.
  const SessionPtr& currentLocked() const override { return c_.session_->CurrentLocked(); }
  const View& viewLocked() const override { return c_.session_->ViewLocked(); }
  const std::string& ownUIDLocked() const override { return c_.config_->UIDLocked(); }
  const Settings& settingsLocked() const override { return c_.config_->SettingsLocked(); }
  void soundLocked(Effects& fx, const char* name) const override { c_.soundLocked(fx, name); }
  // A read-only lookup: an address without stored state gives null and adds no entry. The pointer
  // leads into the configuration's map, so use it only while mu_ is held.
  const ServerState* findServerStateLocked(const std::string& address) const override {
    const auto& servers = c_.config_->ServerStatesLocked();
    auto it = servers.find(address);
    return it == servers.end() ? nullptr : &it->second;
  }
  ServerState& serverStateLocked(const std::string& address) override {
    return c_.config_->ServerStateLocked(address);
  }
  // Only arms a save of the state file. The write itself needs saveMu_, which comes before mu_ in
  // the lock order and so cannot be taken here.
  void saveStateLaterLocked() override { c_.config_->SaveLaterLocked(kSaveState); }
  void markDirtyLocked() override { c_.state_->MarkDirtyLocked(); }
  std::pair<SessionPtr, LinkPtr> current() const override { return c_.session_->Current(); }
  // Goes through the tracked task starter rather than a bare thread, so that the client's
  // destructor can wait for a function that still uses the client.
  bool goLoop(std::function<void()> fn) override { return c_.tasks_.Go(std::move(fn)); }
  // Call this after unlocking mu_: it carries out the emits and requests collected in fx.
  void run(Effects fx) override { c_.run(std::move(fx)); }

 private:
  Client& c_;
};

// The host is made first because the component gets a raw pointer to it; Hosted later destroys
// them in the opposite order. Chat shares the client's own mutex and makes none of its own.
void Client::initChat() {
  chat_.host = std::make_unique<chatHost>(*this);
  Chat::Options o;
  o.mu = &mu_;
  o.host = chat_.host.get();
  o.log = opts_.Logger;
  o.clock = opts_.clock;
  o.resendDelay = opts_.resendDelay;
  chat_.component = std::make_unique<Chat>(std::move(o));
}

// Reads the setting under mu_ but only records the sound in fx; run() acts on it after unlocking.
// A disabled sound leaves fx unchanged.
void Client::soundLocked(Effects& fx, const char* name) const {
  if (config_->SettingsLocked().SoundEnabled(name)) fx.sound(name);
}

// No lock is taken here or in the forwarders below: a request must not be made with mu_ held, and
// Chat has the mutex from initChat.
base::Result<proto::ChatMessage> Client::SendChat(proto::ChatSend req) {
  return chat_->Send(std::move(req));
}

base::Result<proto::ChatHistory> Client::LoadChatHistory(proto::ChatTarget target, uint64_t before) {
  return chat_->LoadHistory(std::move(target), before);
}

std::vector<proto::ChatMessage> Client::CachedChat(const proto::ChatTarget& target) {
  return chat_->Cached(target);
}

void Client::MarkRead(const proto::ChatTarget& target) { chat_->MarkRead(target); }

void Client::SendTyping(const proto::ChatTarget& target) { chat_->SendTyping(target); }

base::Error Client::EditChat(uint64_t id, const std::string& text) { return chat_->Edit(id, text); }

base::Error Client::DeleteChat(uint64_t id) { return chat_->Delete(id); }

base::Error Client::ReactChat(uint64_t id, const std::string& emoji, bool on) {
  return chat_->React(id, emoji, on);
}

void Client::OpenDM(const std::string& uid, const std::string& nick) { chat_->OpenDM(uid, nick); }

void Client::CloseDM(const std::string& uid) { chat_->CloseDM(uid); }

}  // namespace voxharbor::core
