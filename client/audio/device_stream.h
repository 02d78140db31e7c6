// One stream of the device manager (capture or playback) and the
// configuration every open of it uses. Internal to the manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "client/audio/devices.h"
#include "client/audio/internal/device/backend.h"

namespace voxharbor::audio {

// Timing of the manager's back-offs.
namespace devtiming {
using namespace std::chrono_literals;
inline constexpr base::Duration kDefaultPoll = 3s;        // a poll of 0 or less
inline constexpr base::Duration kRetryMin = 250ms;         // retry back-off, doubled per failure
inline constexpr base::Duration kRetryMax = 20s;
inline constexpr base::Duration kFlapRun = 2s;             // ran less: flapping
inline constexpr base::Duration kFlapFirst = 250ms;        // flap back-off, doubled
inline constexpr base::Duration kFlapMax = 30s;
inline constexpr base::Duration kMoveFirst = 3s;           // move-back back-off, doubled
inline constexpr base::Duration kMoveMax = 60s;
inline constexpr base::Duration kIdleRetry = std::chrono::hours(1);  // retry timer with nothing due
inline constexpr base::Duration kPumpPeriod = 10ms;        // headless pump
inline constexpr size_t kPumpSamples = 960;                // 480 stereo frames: 10 ms at 48 kHz
}  // namespace devtiming

struct DeviceManager::Managed {
  device::Kind kind = device::Kind::Capture;
  int idx = 0;  // 0 capture, 1 playback
  std::unique_ptr<device::Stream> dev;
  std::uint64_t gen = 0;     // generation of the adopted stream
  std::uint64_t genSeq = 0;  // last generation given out
  std::string want;          // wanted device id; empty: the system default
  std::string opened;        // id the current or last stream was opened with
  bool up = false;           // a stream is open and started
  bool failing = false;      // a problem was reported and is not yet cleared
  base::Duration backoff{};
  std::optional<base::MonoTime> retryAt;  // none: no retry scheduled
  std::uint64_t calls = 0;   // callback counter when last seen changing
  base::MonoTime callsAt{};
  base::MonoTime openedAt{};
  std::uint64_t openCalls = 0;  // callback counter at the adoption
  std::atomic<std::uint64_t> lostGen{0};  // stored by Stopped on a device thread
  base::Duration flapBackoff{};           // 0: not flapping
  bool wantSeen = false;
  base::Duration moveBackoff{};           // 0: no move-back schedule
  base::MonoTime moveAt{};
  bool off = false;  // capture switched off; always false for playback
};

}  // namespace voxharbor::audio
