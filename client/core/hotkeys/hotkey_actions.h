// HotkeyActions: what the core's hotkey loop does with each event of the
// hotkey manager: push-to-talk and whisper keys go to the running audio
// engine while held; mute, deafen, away and stop-sharing act on the press.
//
//   HotkeyActions actions(targets);        // lives as long as the loop
//   while (auto ev = events.Pop(ctx); ev.ok()) actions.On(*ev);
//
// The held whisper slots live here, touched only by the loop's task: a
// whisper key released after its entry was changed or removed still ends
// the whisper on the slot it started. With two whisper keys held,
// releasing one whispers on to the other one's slot instead of ending the
// whisper for both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/config/settings.h"
#include "client/core/hotkeys/hotkeys.h"

namespace voxharbor::core {

// TalkKeys: the audio engine's key controls.
class TalkKeys {
 public:
  virtual ~TalkKeys() = default;
  virtual void SetPTT(bool down) = 0;
  virtual void SetWhisper(bool on, std::uint8_t slot) = 0;
};

// HotkeyTargets: what the actions act on. Each call is made without the
// client lock; whisperSlot takes it itself.
class HotkeyTargets {
 public:
  virtual ~HotkeyTargets() = default;
  // talk: the running engine's key controls; null without an engine.
  virtual std::shared_ptr<TalkKeys> talk() = 0;
  // whisperSlot: the slot (0 to 7) of the whisper entry `id` on this
  // session, or none.
  virtual std::optional<int> whisperSlot(const std::string& id) = 0;
  virtual void toggleMute() = 0;
  virtual void toggleDeafen() = 0;
  virtual void toggleAway() = 0;
  virtual void stopScreenShares() = 0;
};

class HotkeyActions {
 public:
  explicit HotkeyActions(HotkeyTargets& targets) : t_(targets) {}

  // On carries out one event; unknown action names are ignored.
  void On(const HotkeyEvent& ev);

 private:
  void whisper(const std::string& action, const std::string& id, bool down);

  HotkeyTargets& t_;
  // Held whisper keys in press order: action name and slot.
  std::vector<std::pair<std::string, int>> held_;
};

// kWhisperSlots: the engine's whisper lists; only the first this many
// whisper entries can be held.
inline constexpr int kWhisperSlots = 8;

// whisperIndex: the index of the first of the first 8 whisper entries that
// has this id and applies to the session; none when there is no such entry.
std::optional<int> whisperIndex(const std::vector<WhisperBinding>& whispers,
                                const std::string& id,
                                const std::function<bool(const WhisperBinding&)>& applies);

}  // namespace voxharbor::core
