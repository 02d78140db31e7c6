/*
 * Turns hotkey events into calls on the client and its audio engine. On sorts an event by its
 * action name: push-to-talk and whisper keys act on press and release, the toggles on the press
 * alone. whisper keeps held_ in press order, so the last entry names the slot that is whispered
 * to. whisperIndex is a separate lookup in the settings list.
 */
#include "client/core/hotkeys/hotkey_actions.h"

#include <algorithm>
#include <string_view>

namespace voxharbor::core {

void HotkeyActions::On(const HotkeyEvent& ev) {
  const std::string& a = ev.Action;
  if (a == kActionPTT) {
    if (auto talk = t_.talk()) talk->SetPTT(ev.Down);
    return;
  }
  const std::string_view prefix = kActionWhisperPrefix;
  // The strict size test leaves a bare "whisper:" without an id to fall through and match nothing.
  if (a.size() > prefix.size() && a.compare(0, prefix.size(), prefix) == 0) {
    whisper(a, a.substr(prefix.size()), ev.Down);
    return;
  }
  if (!ev.Down) return;  // the rest act on the press
  if (a == kActionMute) {
    t_.toggleMute();
  } else if (a == kActionDeafen) {
    t_.toggleDeafen();
  } else if (a == kActionAway) {
    t_.toggleAway();
  } else if (a == kActionScreenStop) {
    t_.stopScreenShares();
  }
}

void HotkeyActions::whisper(const std::string& action, const std::string& id, bool down) {
  std::shared_ptr<TalkKeys> talk = t_.talk();  // read before the slot
  auto it = std::find_if(held_.begin(), held_.end(),
                         [&](const auto& h) { return h.first == action; });
  if (down) {
    std::optional<int> slot = t_.whisperSlot(id);
    // The range test comes before the narrowing cast, which would turn -1 into 255.
    if (!slot || *slot < 0 || *slot >= kWhisperSlots || !talk) return;
    // A repeated press moves the key to the back instead of listing it twice.
    if (it != held_.end()) held_.erase(it);
    held_.emplace_back(action, *slot);
    talk->SetWhisper(true, static_cast<std::uint8_t>(*slot));
    return;
  }
  if (it == held_.end()) return;
  const int slot = it->second;
  // Erased before the engine test, so a release without an engine still forgets the key.
  held_.erase(it);
  if (!talk) return;
  if (!held_.empty()) {
    // Another whisper key is still held: whisper on to its list.
    talk->SetWhisper(true, static_cast<std::uint8_t>(held_.back().second));
  } else {
    talk->SetWhisper(false, static_cast<std::uint8_t>(slot));
  }
}

std::optional<int> whisperIndex(const std::vector<WhisperBinding>& whispers,
                                const std::string& id,
                                const std::function<bool(const WhisperBinding&)>& applies) {
  const int n = std::min(static_cast<int>(whispers.size()), kWhisperSlots);
  for (int i = 0; i < n; i++) {
    if (whispers[i].Id == id && applies(whispers[i])) return i;
  }
  return std::nullopt;
}

}  // namespace voxharbor::core
