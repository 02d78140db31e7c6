// Chat's per-server direct-message memory: the steps of the session and
// chat code that restore, store and raise it.
#include "client/core/chat/chat.h"

namespace voxharbor::core {

// A null from the host means that nothing is stored for the address; the lookup adds no record.
void Chat::RestoreDMsLocked(const std::string& address) {
  RestoreDMs(host_.findServerStateLocked(address), cache_.dm);
  cache_.TakeTouched();
}

// The address check comes first because serverStateLocked may add a record, and an empty key must
// not get into the stored map.
void Chat::SaveDMsLocked(const std::string& address) {
  if (address.empty()) return;
  if (StoreDMs(host_.serverStateLocked(address), cache_.dm)) host_.saveStateLaterLocked();
}

// Both guards run before the record is fetched; a save follows only when NoteSeen reports true.
void Chat::NoteSeenLocked(const std::string& address, uint64_t id) {
  if (address.empty() || id == 0) return;
  if (NoteSeen(host_.serverStateLocked(address), id)) host_.saveStateLaterLocked();
}

std::string Chat::presentNickLocked(const std::string& uid) const {
  for (const auto& [sid, u] : host_.viewLocked().users) {
    if (u.UID == uid) return u.Nick;
  }
  return {};
}

// The inputs point into the host's settings and call back into its view, so the lock must stay
// held throughout. Save and mark follow in any case, with no check for a change.
void Chat::WelcomeDMsLocked(const std::string& address, const proto::Welcome& w, Effects& fx) {
  WelcomeInputs in;
  in.ownUID = host_.ownUIDLocked();
  in.nowMs = clock_->UnixMilli();
  in.settings = &host_.settingsLocked();
  in.present = [this](const std::string& uid) { return presentNickLocked(uid); };
  WelcomeDMs(host_.serverStateLocked(address), w, in, cache_.dm, fx);
  cache_.TakeTouched();
  host_.saveStateLaterLocked();
  host_.markDirtyLocked();
}

}  // namespace voxharbor::core
