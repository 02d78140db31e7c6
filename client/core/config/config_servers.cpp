// The per-server records of the configuration: certificate pins
// ("known_hosts.json"), and the last channels and per-server memory
// ("state.json").
#include "client/core/config/configuration.h"

namespace voxharbor::core {

std::string Configuration::PinLocked(const std::string& address) const {
  auto it = known_.find(address);
  return it == known_.end() ? std::string() : it->second;
}

void Configuration::UpdatePinLocked(const std::string& address, const std::string& certFP,
                                    std::string_view verified) {
  if (verified != "new" && verified != "ca") return;  // "pinned" changes nothing
  if (PinLocked(address) == certFP) return;
  known_[address] = certFP;
  SaveLaterLocked(kSaveKnownHosts);
}

void Configuration::SetPinLocked(const std::string& address, const std::string& fingerprint) {
  known_[address] = fingerprint;
}

base::Error Configuration::PinNow(const std::string& address, const std::string& fingerprint) {
  {
    std::lock_guard lk(mu_);
    SetPinLocked(address, fingerprint);
  }
  base::Error err = SaveNow(kSaveKnownHosts);
  if (err) {
    log_.Warn("pinned certificate not saved", {{"err", err}});
    // The pin the user trusted is in use; it stays dirty and a deferred
    // save tries again soon, whose failure the user then sees as a notice.
    std::lock_guard lk(mu_);
    SaveLaterLocked(kSaveKnownHosts);
  }
  return err;
}

bool Configuration::SetLastChannelLocked(const std::string& address, uint64_t channel) {
  auto it = lastCh_.find(address);
  if (it != lastCh_.end() && it->second == channel) return false;
  lastCh_[address] = channel;
  return true;
}

ServerState& Configuration::ServerStateLocked(const std::string& address) {
  auto it = srv_.find(address);
  if (it != srv_.end()) return it->second;
  while (srv_.size() >= kMaxServerStates) {
    auto oldest = srv_.begin();
    for (auto e = srv_.begin(); e != srv_.end(); ++e) {
      if (e->second.Used < oldest->second.Used) oldest = e;
    }
    srv_.erase(oldest);
  }
  return srv_[address];
}

std::map<std::string, std::string> Configuration::Known() const {
  std::lock_guard lk(mu_);
  return known_;
}

std::map<std::string, uint64_t> Configuration::LastChannels() const {
  std::lock_guard lk(mu_);
  return lastCh_;
}

std::map<std::string, ServerState> Configuration::ServerStates() const {
  std::lock_guard lk(mu_);
  return srv_;
}

}  // namespace voxharbor::core
