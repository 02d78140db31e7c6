// Records of the audio device layer: stream directions, listed devices,
// what to open, the stream callbacks, and the layer's error values.
//
//   device::Config cfg{.ID = "", .Channels = 1, .SampleRate = 48000,
//                      .PeriodFrames = 480, .Periods = 3,
//                      .StreamName = "voxharbor microphone"};
//   device::Callbacks cb{.Data = [](std::span<float> s) { ... }, .Stopped = {}};
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/error.h"

namespace voxharbor::audio::device {

// Kind is the direction of a stream.
enum class Kind : uint8_t {
  Capture = 1,
  Playback = 2,
};

// String returns "capture", "playback", or "Kind(N)" for any other value.
std::string String(Kind k);

// Info: one listed device. ID is the device id (see EncodeID), Name the
// sound system's device name, IsDefault whether the sound system marks it
// as the default of its direction.
struct Info {
  std::string ID;
  std::string Name;
  bool IsDefault = false;

  friend bool operator==(const Info&, const Info&) = default;
};

// Config: what to open. An empty ID means the system default device.
struct Config {
  std::string ID;
  int Channels = 0;
  int SampleRate = 0;
  int PeriodFrames = 0;  // frames per period
  int Periods = 0;       // number of periods
  std::string StreamName;  // the stream's name shown by the sound server
};

// Callbacks of an open stream. Data runs on the device thread with the
// samples interleaved by channel (capture: to read, playback: to fill); it
// must not block, lock or allocate. Stopped reports a stop that the layer
// did not cause itself; it must only signal.
struct Callbacks {
  std::function<void(std::span<float>)> Data = {};
  std::function<void()> Stopped = {};
};

// Error values of the layer.
extern const base::Error ErrBackendClosed;           // "device: backend closed"
extern const base::Error ErrMalformedDeviceID;       // "device: malformed device id"
extern const base::Error ErrAccessDenied;            // "device: access denied"
extern const base::Error ErrMicrophoneAccessDenied;  // "audio: microphone access denied by the operating system"

}  // namespace voxharbor::audio::device
