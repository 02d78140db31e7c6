// The audio engine: one object that owns the microphone capture chain and
// its Opus encoder, the receive side (a jitter buffer and decoder per
// remote speaker, the playback mixer, the notification sounds) and the
// device manager. The client core holds it only through EngineAPI.
//
//   std::unique_ptr<Engine> e = Engine::New(callbacks, settings.audio);
//   if (auto err = e->Start()) ...;            // device problems come through OnDeviceChange
//   e->PushPacket(std::move(packet));          // from the voice link
//   e->SetPTT(true);
//   Levels l = e->Meter();
//   e->Close();                                // no callback runs after it returns
//
// Tasks of a running engine: the capture device callback, the capture
// worker, the playback callback (or the device manager's headless pump),
// the notifier and the device manager's task. OnFrame and OnSelfTalking run
// on the capture worker, OnSpeaker on the notifier, OnDeviceChange on the
// device manager's task: each must return quickly, and none may call Close.
//
// Lock order: life (Start, Close) before mu (state and the manager); the
// registry's and the device manager's locks are never taken under mu;
// devMu and statsMu are leaf locks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/sync.h"
#include "client/audio/capture.h"
#include "client/audio/config.h"
#include "client/audio/devices.h"
#include "client/audio/notifier.h"
#include "client/audio/permission.h"
#include "client/audio/playback.h"
#include "client/audio/records.h"
#include "client/audio/shared.h"
#include "client/audio/sounds.h"
#include "client/audio/talk_queue.h"

namespace voxharbor::audio {

// EngineAPI: what the client core holds of the engine. The operations are
// in a fixed order; keep it.
class EngineAPI {
 public:
  virtual ~EngineAPI() = default;

  // 1. Close stops the engine. Idempotent: later calls return no error.
  virtual base::Error Close() = 0;
  // 2. Config: a copy of the current configuration (with CaptureOff).
  virtual audio::Config Config() const = 0;
  // 3. EndSpeaker cuts the current stream of a speaker at the next pull.
  virtual void EndSpeaker(std::uint32_t id) = 0;
  // 4. ListDevices: the devices of the running back end, of a temporary one
  //    before Start, or an empty listing and ErrEngineClosed after Close.
  //    The error joins the directions that failed; the listing holds the
  //    others.
  virtual DeviceListing ListDevices() = 0;
  // 5. Meter: the current input levels.
  virtual Levels Meter() const = 0;
  // 6. PlaySound queues a notification sound (allowed before Start;
  //    nothing after Close).
  virtual void PlaySound(const Sound& s) = 0;
  // 7. PushPacket hands a received packet to the registry; speaker 0 only
  //    counts as invalid.
  virtual void PushPacket(Packet p) = 0;
  // 8. RemoveSpeaker forgets a speaker and its settings.
  virtual void RemoveSpeaker(std::uint32_t id) = 0;
  // 9. ResetSpeakers forgets all speakers and settings.
  virtual void ResetSpeakers() = 0;
  // 10. SetConfig applies a configuration; its error holds the adjustment
  //     notes (a warning: the adjusted configuration is applied), or
  //     ErrEngineClosed.
  virtual base::Error SetConfig(audio::Config c) = 0;
  // 11. SetDeaf.
  virtual void SetDeaf(bool on) = 0;
  // 12. SetExpectedLoss: clamped to [1, 50] percent.
  virtual void SetExpectedLoss(int percent) = 0;
  // 13. SetLoopback: the own voice is played back and not sent.
  virtual void SetLoopback(bool on) = 0;
  // 14. SetPTT: push-to-talk key state.
  virtual void SetPTT(bool down) = 0;
  // 15. SetSelfMute.
  virtual void SetSelfMute(bool on) = 0;
  // 16. SetSpeakerMuted: the local mute of one speaker.
  virtual void SetSpeakerMuted(std::uint32_t id, bool muted) = 0;
  // 17. SetSpeakerVolume: NaN becomes 1, other values are clamped to [0, 2].
  virtual void SetSpeakerVolume(std::uint32_t id, float gain) = 0;
  // 18. SetTransmitAllowed: false while the server or link forbids speaking.
  virtual void SetTransmitAllowed(bool on) = 0;
  // 19. SetWhisper: whisper key state and the list to whisper to.
  virtual void SetWhisper(bool on, std::uint8_t list) = 0;
  // 20. Start opens the devices and starts the engine's tasks. A factory
  //     error is returned and the engine stays new; after Close
  //     ErrEngineClosed.
  virtual base::Error Start() = 0;
  // 21. Stats: the engine's statistics.
  virtual audio::Stats Stats() = 0;
};

// DeviceRetrier: offered by engines that can retry failed devices now.
class DeviceRetrier {
 public:
  virtual ~DeviceRetrier() = default;
  virtual void RetryDevices() = 0;
};

// EngineOptions: the device back end factory, the device manager's
// intervals and the clock.
struct EngineOptions {
  BackendFactory backend = openPlatformBackend;
  base::Duration poll = std::chrono::seconds(3);
  base::Duration watchdog = std::chrono::seconds(4);
  base::Clock* clock = &base::SystemClock();
};

class Engine final : public EngineAPI, public DeviceRetrier {
 public:
  // New builds an engine on the platform's device back end (poll 3 s,
  // watchdog 4 s). It does not fail and touches no device.
  static std::unique_ptr<Engine> New(Callbacks cb, audio::Config cfg);

  // The internal constructor: New's, with the options given.
  Engine(Callbacks cb, audio::Config cfg, EngineOptions opts);
  // Closes the engine when it was not closed.
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  base::Error Close() override;
  audio::Config Config() const override;
  void EndSpeaker(std::uint32_t id) override;
  DeviceListing ListDevices() override;
  Levels Meter() const override;
  void PlaySound(const Sound& s) override;
  void PushPacket(Packet p) override;
  void RemoveSpeaker(std::uint32_t id) override;
  void ResetSpeakers() override;
  base::Error SetConfig(audio::Config c) override;
  void SetDeaf(bool on) override;
  void SetExpectedLoss(int percent) override;
  void SetLoopback(bool on) override;
  void SetPTT(bool down) override;
  void SetSelfMute(bool on) override;
  void SetSpeakerMuted(std::uint32_t id, bool muted) override;
  void SetSpeakerVolume(std::uint32_t id, float gain) override;
  void SetTransmitAllowed(bool on) override;
  void SetWhisper(bool on, std::uint8_t list) override;
  base::Error Start() override;
  audio::Stats Stats() override;

  // RetryDevices wakes the device manager to retry failed devices now
  // (while running; a pending request absorbs further ones).
  void RetryDevices() override;
  // Counters: the raw counters, each read atomically by itself.
  audio::Counters Counters() const;
  // DebugSpeakers fills dst (cleared first) with a snapshot of every
  // published speaker; empty until the player has run.
  void DebugSpeakers(std::vector<SpeakerDebug>& dst);

  // For tests: the parts.
  engineShared& shared() { return sh_; }
  registry& rx() { return rx_; }
  player& play() { return play_; }
  capture& cap() { return cap_; }

 private:
  enum : int { kNew = 0, kRunning = 1, kClosed = 2 };
  class host;

  EngineOptions opts_;
  engineShared sh_;
  talkQueue talk_;
  registry rx_;
  player play_;
  capture cap_;
  notifier note_;
  std::unique_ptr<host> host_;

  std::mutex life_;
  mutable std::mutex mu_;
  std::atomic<int> state_{kNew};  // changed under mu_, read anywhere
  std::unique_ptr<DeviceManager> mgr_;
  base::Signal done_;
  std::vector<std::thread> tasks_;

  std::mutex statsMu_;
  std::optional<base::MonoTime> statsAt_;
  std::int64_t statsCPU_ = 0;
  double cpuPct_ = 0;
};

}  // namespace voxharbor::audio
