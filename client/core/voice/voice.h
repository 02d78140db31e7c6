// What the client core needs of the voice subsystem: the records that cross
// between the core, the audio engine and the voice peer, and the engine's
// interface as the core sees it.
//
// The default factory builds the platform engine (audio::Engine::New, not
// started); tests hand in their own:
//
//   Options opts;
//   opts.NewAudio = [](Callbacks cb, const AudioConfig& cfg) -> base::Result<EnginePtr> {
//     return EnginePtr(audio::Engine::New(std::move(cb), cfg));
//   };
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/audio/engine.h"
#include "client/audio/records.h"
#include "client/audio/sounds.h"
#include "client/core/notification.h"
#include "client/core/voice/audio_config.h"
#include "proto/messages.h"

namespace voxharbor::core {

// The records that cross between the engine, the core and the voice peer
// are the audio engine's own.
using Sound = audio::Sound;  // also the key of the settings' notifications.sounds map
using Frame = audio::Frame;
using Packet = audio::Packet;
using Levels = audio::Levels;
using Device = audio::Device;
using Devices = audio::Devices;
using Callbacks = audio::Callbacks;

inline constexpr const char* kSoundConnect = "connect";
inline constexpr const char* kSoundDisconnect = "disconnect";
inline constexpr const char* kSoundUserJoin = "user_join";
inline constexpr const char* kSoundUserLeave = "user_leave";
inline constexpr const char* kSoundMute = "mute";
inline constexpr const char* kSoundUnmute = "unmute";
inline constexpr const char* kSoundDeafen = "deafen";
inline constexpr const char* kSoundUndeafen = "undeafen";
inline constexpr const char* kSoundMessage = "message";
inline constexpr const char* kSoundMention = "mention";
inline constexpr const char* kSoundPoke = "poke";
inline constexpr const char* kSoundPTTOn = "ptt_on";
inline constexpr const char* kSoundPTTOff = "ptt_off";
inline constexpr const char* kSoundWhisper = "whisper";
inline constexpr const char* kSoundError = "error";
inline constexpr const char* kSoundChannelSwitch = "channel_switch";

// Talking: payload of the "talking" event.
struct Talking {
  std::vector<uint32_t> Sessions;  // sorted
  std::vector<uint32_t> Whisper;   // sorted
  bool SelfWhisper = false;
  friend bool operator==(const Talking&, const Talking&) = default;
};

// AudioStatus: the "audio" member of the state snapshot. Every member is
// left out of the JSON when empty or false.
struct AudioStatus {
  std::string Problem;  // "no_capture_device", "capture_unavailable", ... or empty
  std::string Detail;
  std::string Input;
  std::string Output;
  bool NoConsent = false;
  friend bool operator==(const AudioStatus&, const AudioStatus&) = default;
};

// ConnStats: payload of the "stats" event, once a second while a link is
// installed.
struct ConnStats {
  double RttMs = 0;    // round trip of the voice link
  double WsRttMs = 0;  // round trip of the signaling connection
  double JitterMs = 0;
  double LossPct = 0;  // incoming loss
  int64_t BitrateUp = 0;
  int64_t BitrateDown = 0;
  audio::Stats Audio;  // all zero without an engine
  double EstMouthToEarMs = 0;
};

// ProblemNote: the notice of an audio problem ("engine_unavailable",
// "permission", "no_capture_device", ...), with its detail text.
Notification ProblemNote(const std::string& problem, const std::string& detail);
// EventNote: the notice of a device report that leaves no problem standing
// (a device fell back to the default or dropped out and was reopened).
Notification EventNote(const base::Error& err);
// WhisperEqual: same list, same subchannels flag, the same sessions and
// channels in the same order.
bool WhisperEqual(const proto::WhisperSet& a, const proto::WhisperSet& b);
// SDPUDPPort: the server's UDP media port in a session description: the
// first usable host candidate's, else the first usable candidate's of any
// other type, else 0.
int SDPUDPPort(std::string_view sdp);
// EstimateMouthToEar: the delay from the speaker's mouth to the listener's
// ear in milliseconds; st is null without an engine. nsMs is the noise
// suppressor's lag (0 when it is off).
double EstimateMouthToEar(double rttMs, double wsRttMs, const audio::Stats* st, int frameMs,
                          int nsMs);

// EngineAPI: the audio engine as the core holds it (client/audio/engine.h);
// RetryDevices is reached through audio::DeviceRetrier.
using EngineAPI = audio::EngineAPI;
using DeviceRetrier = audio::DeviceRetrier;
using DeviceListing = audio::DeviceListing;

using EnginePtr = std::shared_ptr<EngineAPI>;

// AudioFactory makes the audio engine when voice needs one.
using AudioFactory = std::function<base::Result<EnginePtr>(Callbacks, const AudioConfig&)>;

// kErrNoAudioEngine: the default audio factory's error while the engine is
// not part of the build.
extern const base::Error kErrNoAudioEngine;

}  // namespace voxharbor::core
