// Client::screenHost: what screen sharing reaches of the client, complete
// wherever the client's member that owns it is made or destroyed.
#pragma once

#include "client/core/client.h"

namespace voxharbor::core {

// The Locked calls run under mu_, which the component's caller holds.
class Client::screenHost final : public ScreenHost {
 public:
  explicit screenHost(Client& c) : c_(c) {}

  SessionPtr currentLocked() const override { return c_.session_->CurrentLocked(); }
  View& viewLocked() override { return c_.session_->ViewLocked(); }
  const ScreenSettings& screenSettingsLocked() const override {
    return c_.config_->SettingsLocked().Screen;
  }
  const std::string& ownNickLocked() const override { return c_.session_->SelfLocked().nick; }
  void markDirtyLocked() override { c_.state_->MarkDirtyLocked(); }
  void markUrgentLocked() override { c_.state_->MarkUrgentLocked(); }
  bool closed() const override { return c_.events_.Closed(); }
  bool goLoop(std::function<void()> fn) override { return c_.tasks_.Go(std::move(fn)); }
  void goAny(std::function<void()> fn) override { c_.session_->GoAny(std::move(fn)); }
  void run(Effects fx) override { c_.run(std::move(fx)); }

 private:
  Client& c_;
};

}  // namespace voxharbor::core
