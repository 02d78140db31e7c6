// The Client's per-server direct-message memory: the steps of the session
// and chat code that restore, store and raise it.
#include "client/core/client.h"

namespace voxharbor::core {

// Looks the address up without adding it; an unknown server reaches RestoreDMs as null. The result
// of TakeTouched is dropped on purpose of the call alone.
void Client::restoreDMsLocked(const std::string& address) {
  auto it = config_->ServerStatesLocked().find(address);
  RestoreDMs(it == config_->ServerStatesLocked().end() ? nullptr : &it->second, chat_.dm);
  chat_.TakeTouched();
}

// Without an address there is no record to write to; a save is scheduled only if StoreDMs reports
// true.
void Client::saveDMsLocked(const std::string& address) {
  if (address.empty()) return;
  if (StoreDMs(serverStateLocked(address), chat_.dm)) saveLaterLocked(kSaveState);
}

// Id 0 is turned away before the record is fetched, so it cannot create one.
void Client::noteSeenLocked(const std::string& address, uint64_t id) {
  if (address.empty() || id == 0) return;
  if (NoteSeen(serverStateLocked(address), id)) saveLaterLocked(kSaveState);
}

// Scans the view by uid, since users are keyed by session; an absent user gives an empty nick.
std::string Client::presentNickLocked(const std::string& uid) const {
  for (const auto& [sid, u] : view_.users) {
    if (u.UID == uid) return u.Nick;
  }
  return {};
}

void Client::welcomeDMsLocked(const std::string& address, const proto::Welcome& w, Effects& fx) {
  WelcomeInputs in;
  in.ownUID = uidLocked();
  in.nowMs = clock_->UnixMilli();
  in.settings = &settingsLocked();
  in.present = [this](const std::string& uid) { return presentNickLocked(uid); };
  WelcomeDMs(serverStateLocked(address), w, in, chat_.dm, fx);
  chat_.TakeTouched();
  saveLaterLocked(kSaveState);
  markDirtyLocked();
}

}  // namespace voxharbor::core
