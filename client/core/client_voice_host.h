// Client::voiceHost: what voice reaches of the client, complete wherever
// the client's member that owns it is made.
#pragma once

#include "client/core/client.h"

namespace voxharbor::core {

// The Locked calls run under mu_, which the component's caller holds.
class Client::voiceHost final : public VoiceHost {
 public:
  // Keeps a plain reference, so the client must outlive this host.
  explicit voiceHost(Client& c) : c_(c) {}

  // Returns a reference into the session's state, as the other reference getters here do for
  // session or settings. Use it only while mu_ is held, and copy what is needed after unlocking.
  const SessionPtr& currentLocked() const override { return c_.session_->CurrentLocked(); }
  const View& viewLocked() const override { return c_.session_->ViewLocked(); }
  const AudioConfig& audioSettingsLocked() const override {
    return c_.config_->SettingsLocked().Audio;
  }
  const std::map<std::string, UserPrefs>& userPrefsLocked() const override {
    return c_.config_->SettingsLocked().Users;
  }
  // Loading the configuration raises this revision, so a changed number tells voice that
  // preferences it read earlier may be stale.
  std::uint64_t prefsRevLocked() const override { return c_.config_->PrefsRevLocked(); }
  const std::vector<WhisperBinding>& whispersLocked() const override {
    return c_.config_->SettingsLocked().Hotkeys.Whispers;
  }
  bool soundEnabledLocked(const Sound& name) const override {
    return c_.config_->SettingsLocked().SoundEnabled(name);
  }
  // Returned by value, so the three flags are one consistent snapshot that stays usable after mu_
  // is released.
  VoiceSelf ownStateLocked() const override {
    const SelfState& self = c_.session_->SelfLocked();
    return {self.muted, self.deaf, self.away};
  }
  std::string channelPasswordLocked(const std::string& address, uint64_t channel) const override {
    return c_.session_->ChannelPasswordLocked(address, channel);
  }
  void markDirtyLocked() override { c_.state_->MarkDirtyLocked(); }
  bool closed() const override { return c_.events_.Closed(); }
  // Passes on the answer of tasks_.Go, which the caller must check, whereas goAny goes through the
  // session and reports nothing back.
  bool goLoop(std::function<void()> fn) override { return c_.tasks_.Go(std::move(fn)); }
  void goAny(std::function<void()> fn) override { c_.session_->GoAny(std::move(fn)); }
  // Goes through the client's gates_ rather than straight to the clock.
  base::Timer afterFunc(base::Duration d, std::function<void()> fn) override {
    return c_.gates_.AfterFunc(d, std::move(fn));
  }
  void notify(const Notification& n) override { c_.events_.Notify(n); }
  void emitText(const std::string& event, const std::string& json) override {
    c_.events_.EmitText(event, json);
  }
  void logCall(signal::CallPtr call) override { c_.session_->LogCall(std::move(call)); }

 private:
  Client& c_;
};

}  // namespace voxharbor::core
