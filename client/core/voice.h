// What the client core needs of the voice subsystem: the records that cross
// between the core, the audio engine and the voice peer, and the engine's
// interface as the core sees it.
//
// The engine itself lives in client/audio; until it is wired in, the core
// makes no engine (the default factory fails with kErrNoAudioEngine) and
// every voice path in the core treats "no engine" as the normal idle case.
//
//   Options opts;
//   opts.NewAudio = [](Callbacks cb, const AudioConfig& cfg) -> base::Result<EnginePtr> {
//     return std::make_shared<MyEngine>(std::move(cb), cfg);
//   };
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "client/core/audio_config.h"

namespace voxharbor::core {

// Sound: the name of a built-in sound; also the key of the settings'
// notifications.sounds map.
using Sound = std::string;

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

// Frame: one encoded outgoing voice frame, handed to the voice peer.
struct Frame {
  std::vector<uint8_t> Payload;  // one Opus packet
  int Samples = 0;               // length at 48 kHz
  bool TalkStart = false;
  bool TalkEnd = false;
  bool Whisper = false;
  uint8_t WhisperList = 0;
  // When the frame's audio was captured; the epoch (zero) means "now".
  std::chrono::steady_clock::time_point Captured{};
};

// Packet: one received voice packet, made by the voice peer's read loop.
struct Packet {
  uint32_t Speaker = 0;  // the talking user's session id
  uint16_t Seq = 0;
  uint32_t Timestamp = 0;         // 48 kHz units
  std::vector<uint8_t> Payload;   // empty only together with TalkEnd
  bool TalkStart = false;
  bool TalkEnd = false;
  bool Whisper = false;
  std::chrono::steady_clock::time_point Arrival{};
};

// Levels: payload of the "meter" event.
struct Levels {
  float InputDb = 0;
  float PeakDb = 0;
  float SpeechProb = 0;
  bool GateOpen = false;
  bool Transmitting = false;
};

// Device: one audio device; Id is the library's raw id in URL-safe Base64
// without padding, the value kept in inputDevice/outputDevice.
struct Device {
  std::string Id;
  std::string Name;
  bool IsDefault = false;
};

// Devices: payload of "devices" and result of ListAudioDevices.
struct Devices {
  std::string Backend;
  std::vector<Device> Inputs;
  std::vector<Device> Outputs;
};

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

// Callbacks: what the engine reports back to the core.
struct Callbacks {
  std::function<void(Frame)> OnFrame;
  // A remote speaker started (true) or stopped (false) talking.
  std::function<void(uint32_t session, bool talking, bool whisper)> OnSpeaker;
  std::function<void(bool transmitting, bool whispering)> OnSelfTalking;
  std::function<void(base::Error)> OnDeviceChange;
};

// EngineAPI: the audio engine as the core sees it.
// Thread: every operation may be called from any task; none blocks on
// the network.
class EngineAPI {
 public:
  virtual ~EngineAPI() = default;
  // EndSpeaker ends that remote speaker's playback stream.
  virtual void EndSpeaker(uint32_t session) = 0;
  // SetSpeakerVolume sets one speaker's playback volume factor.
  virtual void SetSpeakerVolume(uint32_t session, float volume) = 0;
  // PushPacket queues one received packet.
  virtual void PushPacket(Packet packet) = 0;
  // Close stops the engine and releases its devices.
  virtual base::Error Close() = 0;
};

using EnginePtr = std::shared_ptr<EngineAPI>;

// AudioFactory makes the audio engine when voice needs one.
using AudioFactory = std::function<base::Result<EnginePtr>(Callbacks, const AudioConfig&)>;

// kErrNoAudioEngine: the default audio factory's error while the engine is
// not part of the build.
extern const base::Error kErrNoAudioEngine;

}  // namespace voxharbor::core
