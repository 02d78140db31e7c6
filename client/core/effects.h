// Effects: the work a handler collects while it holds the client lock and
// that Client::run carries out after the lock is released (sounds,
// notices, events, audio and whisper updates, deferred calls).
//
//   Effects fx;
//   { std::lock_guard lk(mu_); onSomethingLocked(fx); }
//   run(std::move(fx));
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "client/core/notification.h"
#include "client/core/voice/voice.h"

namespace voxharbor::core {

// EmitItem: one event to emit, its name and its JSON payload.
struct EmitItem {
  std::string event;
  base::json::Json data;
};

struct Effects {
  std::vector<Sound> sounds;
  std::vector<Notification> notes;
  std::vector<EmitItem> emits;
  bool sync = false;     // bring the audio engine in line
  bool whisper = false;  // re-provision the whisper lists
  bool talking = false;  // emit "talking" when it changed
  std::vector<uint32_t> removed;  // sessions removed from the server view
  std::vector<uint32_t> ended;    // sessions whose playback is to end
  std::vector<std::function<void()>> deferred;

  void emit(std::string event, base::json::Json data) {
    emits.push_back({std::move(event), std::move(data)});
  }
  void sound(Sound name) { sounds.push_back(std::move(name)); }
};

}  // namespace voxharbor::core
