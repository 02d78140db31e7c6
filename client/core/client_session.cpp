// The client's session, own-state and server operations forward to its
// SessionComponent, which reaches the rest of the client through
// sessionHost.
#include "client/core/client.h"

namespace voxharbor::core {

// Client::sessionHost: what the session reaches of the client. The Locked
// calls run under mu_, which the component's caller holds.
class Client::sessionHost final : public SessionHost {
 public:
  explicit sessionHost(Client& c) : c_(c) {}

  const Settings& settingsLocked() const override { return c_.config_->SettingsLocked(); }
  const std::vector<Bookmark>& bookmarksLocked() const override {
    return c_.config_->BookmarksLocked();
  }
  const std::map<std::string, uint64_t>& lastChannelsLocked() const override {
    return c_.config_->LastChannelsLocked();
  }
  // A save of state.json is scheduled only when SetLastChannelLocked returns true; otherwise the
  // call causes no disk write.
  void setLastChannelLocked(const std::string& address, uint64_t channel) override {
    if (c_.config_->SetLastChannelLocked(address, channel)) {
      c_.config_->SaveLaterLocked(kSaveState);
    }
  }
  std::string pinLocked(const std::string& address) const override {
    return c_.config_->PinLocked(address);
  }
  // verified is the verdict on the certificate and decides what happens to the pin: "new" stores
  // it, "pinned" leaves the stored one alone, and "ca" replaces a different one.
  void updatePinLocked(const std::string& address, const std::string& certFP,
                       std::string_view verified) override {
    c_.config_->UpdatePinLocked(address, certFP, verified);
  }
  IdentityKey identityKeyLocked() const override { return c_.config_->IdentityKeyLocked(); }
  const std::string& uidLocked() const override { return c_.config_->UIDLocked(); }
  // Looks the server up with find, so asking about an unknown one adds no entry to the saved
  // state; it simply gives 0.
  uint64_t dmSeenLocked(const std::string& address) const override {
    const auto& srv = c_.config_->ServerStatesLocked();
    auto it = srv.find(address);
    return it == srv.end() ? 0 : it->second.DmSeen;
  }
  // The chat is reset before the direct messages of this address are restored. The other way round
  // the reset would act on what was just restored.
  void sessionStartedLocked(const std::string& address) override {
    c_.chat_->ResetLocked();
    c_.chat_->RestoreDMsLocked(address);
    c_.voice_->ResetTalkLocked();
  }
  // The chat is left alone here; it is reset when the next session starts.
  void sessionEndedLocked() override {
    c_.screen_->ClearWatchLocked();
    c_.voice_->ResetTalkLocked();
  }
  void resetTalkLocked() override { c_.voice_->ResetTalkLocked(); }
  // Chat and screen sharing add to the same fx, chat first. What they collect under mu_ is carried
  // out later, through run.
  void welcomeLocked(const SessionPtr& s, const LinkPtr& l, const proto::Welcome& w,
                     Effects& fx) override {
    c_.chat_->WelcomeDMsLocked(s->address, w, fx);
    c_.screen_->WelcomeLocked(l, w, fx);
  }
  // This and openDMsLocked give references into state owned by the voice and chat components. The
  // session may change it in place, but must not use the reference once mu_ is released.
  std::set<uint32_t>& speakersLocked() override { return c_.voice_->SpeakersLocked(); }
  std::vector<SavedDM>& openDMsLocked() override { return c_.chat_->CacheLocked().dm.open; }
  bool chatEventLocked(const proto::Envelope& env, Effects& fx) override {
    return c_.chat_->OnEventLocked(env, fx);
  }
  void screenEventLocked(const LinkPtr& l, const proto::Envelope& env, Effects& fx) override {
    c_.screen_->OnEventLocked(l, env, fx);
  }
  void usersLeftLocked() override { c_.screen_->PruneWatchLocked(); }
  void markDirtyLocked() override { c_.state_->MarkDirtyLocked(); }
  void markUrgentLocked() override { c_.state_->MarkUrgentLocked(); }
  std::optional<Notification> captureReminderLocked() override {
    return c_.voice_->RemindCaptureProblemLocked();
  }

  // The calls from here on lack the Locked suffix, so they do not count on the caller holding mu_.
  bool closed() const override { return c_.events_.Closed(); }
  // The result matters: on false, as after a shutdown, fn is not run and the caller must not wait
  // for it.
  bool goLoop(std::function<void()> fn) override { return c_.tasks_.Go(std::move(fn)); }
  // Call this with mu_ free. An emitter or a deferred effect may call back into the client, for
  // example GetSettings, which takes mu_ and would deadlock.
  void run(Effects fx) override { c_.run(std::move(fx)); }
  void notify(const Notification& n) override { c_.events_.Notify(n); }
  void emitCertPrompt(const CertPrompt& p) override { c_.events_.EmitValue("cert", p); }
  // Writes the pin at once and returns the error, unlike updatePinLocked, which leaves the write
  // to the deferred save. After a failed write the pin is still used in memory and the save is
  // tried again.
  base::Error pinNow(const std::string& address, const std::string& fingerprint) override {
    return c_.config_->PinNow(address, fingerprint);
  }
  std::shared_ptr<LinkVideo> newLinkVideo(const SessionPtr& s, const LinkPtr& l,
                                          const std::string& remote,
                                          const proto::Welcome& w) override {
    return c_.screen_->NewLinkVideo(s, l, remote, w);
  }
  // The voice component gets the new link's peer first, then its speakers are reset.
  void linkUp(const LinkPtr& l) override {
    c_.voice_->SetPeer(l->peer);
    c_.voice_->ResetSpeakers();
  }
  void linkStarted(const SessionPtr& s, const LinkPtr& l) override {
    c_.voice_->ScheduleWhisper();
    c_.voice_->StartMediaWorker(s, l);
    c_.screen_->StartLinkVideo(s, l);
  }
  // Video is closed while the voice component still has the peer. A link may close without ever
  // having had a peer, hence the check.
  void linkClosing(const SessionPtr& s, const LinkPtr& l) override {
    c_.screen_->CloseLinkVideo(s, l);
    if (l->peer) c_.voice_->ClearPeer(l->peer);
  }
  void videoOffer(const LinkPtr& l, const proto::Envelope& env) override {
    c_.screen_->OnVideoOffer(l, env);
  }
  void peerPacket(rtc::Packet p) override { c_.voice_->OnPeerPacket(std::move(p)); }
  // The last argument is fixed to false here, so the session has no say in it.
  void scheduleMediaCheck(const SessionPtr& s, const LinkPtr& l, base::Duration delay) override {
    c_.voice_->ScheduleMediaCheck(s, l, delay, false);
  }
  void updateEngine() override { c_.voice_->UpdateEngine(); }
  void syncAudio() override { c_.voice_->SyncAudio(); }
  void emitTalking() override { c_.voice_->EmitTalking(); }
  void checkConsent() override { c_.voice_->CheckConsent(); }
  void playSound(const Sound& name) override { c_.voice_->PlaySound(name); }
  void checkAFK() override { c_.voice_->CheckAFK(); }

 private:
  // The client owns this host through session_.host, so a plain reference is enough and the host
  // must not outlive the client.
  Client& c_;
};

// Builds the host before the component, because the component gets only a raw pointer to it. The
// options are copied out of opts_, not moved, and ctx_ and gates_ must be ready by now.
void Client::initSession() {
  session_.host = std::make_unique<sessionHost>(*this);
  SessionComponent::Options o;
  // The component locks the client's own mutex, not one of its own. This is why the host's Locked
  // calls can read the other components without locking again.
  o.mu = &mu_;
  o.host = session_.host.get();
  o.log = opts_.Logger;
  o.clock = opts_.clock;
  o.ctx = ctx_.ctx;
  o.gate = gates_.Events();
  o.version = opts_.Version;
  o.backoff = opts_.backoff;
  o.roots = opts_.roots;
  o.handshakeLimit = opts_.handshakeLimit;
  o.requestTimeout = opts_.requestTimeout;
  o.signalPing = opts_.signalPing;
  o.connectSeam = opts_.connectSeam;
  session_.component = std::make_unique<SessionComponent>(std::move(o));
}

// Like the operations below, this takes no lock and leaves that to the component. Except for
// Disconnect they use session_ unchecked, so initSession must have run.
base::Error Client::Connect(const ConnectRequest& req) { return session_->Connect(req); }

base::Error Client::Reconnect() { return session_->Reconnect(); }

// None when construction failed before the session was made.
void Client::Disconnect() {
  if (session_) session_->Disconnect();
}

base::Error Client::TrustCertificate(const std::string& address, const std::string& fingerprint) {
  return session_->TrustCertificate(address, fingerprint);
}

base::Error Client::SetMuted(bool on) { return session_->SetMuted(on); }

base::Error Client::SetDeaf(bool on) { return session_->SetDeaf(on); }

base::Error Client::SetAway(bool on, const std::string& message) {
  return session_->SetAway(on, message);
}

base::Error Client::SetStatus(const std::string& text) { return session_->SetStatus(text); }

base::Error Client::SetNick(const std::string& nick) { return session_->SetNick(nick); }

base::Error Client::SetEchoTest(bool on) { return session_->SetEchoTest(on); }

base::Error Client::JoinChannel(uint64_t id, const std::string& password) {
  return session_->JoinChannel(id, password);
}

// The spec is taken by value and moved on, so a caller that passes a temporary pays for no copy.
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
