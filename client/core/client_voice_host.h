// Client::voiceHost: what voice reaches of the client, complete wherever
// the client's member that owns it is made.
#pragma once

#include "client/core/client.h"

namespace voxharbor::core {

// The Locked calls run under mu_, which the component's caller holds.
class Client::voiceHost final : public VoiceHost {
 public:
  explicit voiceHost(Client& c) : c_(c) {}

  const SessionPtr& currentLocked() const override { return c_.currentLocked(); }
  const View& viewLocked() const override { return c_.viewLocked(); }
  const AudioConfig& audioSettingsLocked() const override { return c_.settingsLocked().Audio; }
  const std::map<std::string, UserPrefs>& userPrefsLocked() const override {
    return c_.settingsLocked().Users;
  }
  std::uint64_t prefsRevLocked() const override { return c_.config_->PrefsRevLocked(); }
  const std::vector<WhisperBinding>& whispersLocked() const override {
    return c_.settingsLocked().Hotkeys.Whispers;
  }
  bool soundEnabledLocked(const Sound& name) const override {
    return c_.settingsLocked().SoundEnabled(name);
  }
  VoiceSelf ownStateLocked() const override {
    return {c_.session_->SelfLocked().muted, c_.session_->SelfLocked().deaf, c_.session_->SelfLocked().away};
  }
  std::string channelPasswordLocked(const std::string& address, uint64_t channel) const override {
    return c_.session_->ChannelPasswordLocked(address, channel);
  }
  void markDirtyLocked() override { c_.markDirtyLocked(); }
  bool closed() const override { return c_.isClosed(); }
  bool goLoop(std::function<void()> fn) override { return c_.goLoop(std::move(fn)); }
  void goAny(std::function<void()> fn) override { c_.session_->GoAny(std::move(fn)); }
  base::Timer afterFunc(base::Duration d, std::function<void()> fn) override {
    return c_.afterFunc(d, std::move(fn));
  }
  void notify(const Notification& n) override { c_.notify(n); }
  void emitText(const std::string& event, const std::string& json) override {
    c_.emitText(event, json);
  }
  void logCall(signal::CallPtr call) override { c_.session_->LogCall(std::move(call)); }

 private:
  Client& c_;
};

}  // namespace voxharbor::core
