// The device back end: one sound system (PulseAudio, ALSA or the null back
// end), its device lists and its streams.
//
//   base::Result<std::unique_ptr<Backend>> be = device::Open("");   // PulseAudio, else ALSA
//   base::Result<std::vector<Info>> mics = (*be)->Devices(Kind::Capture);
//   auto s = (*be)->Open(Kind::Playback, cfg, {.Data = fill, .Stopped = lost});
//   if (s.ok()) (*s)->Start();
//   ...
//   (*s)->Close();        // no Data and no Stopped after it returns
//   (*be)->Close();
//
// A back end and its streams have no lock of their own: every call of
// Close, Devices, Open, and of Start and Close of its streams, must come
// from one thread at a time (the device manager serialises them). Data and
// Stopped run on the back end's device threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/audio/internal/device/records.h"

namespace voxharbor::audio::device {

// StreamFormat: what a stream runs at, as the sound system settled it.
struct StreamFormat {
  int rate = 0;
  int channels = 0;
  std::string format;  // the sound system's name of the sample format
};

// Stream: one open stream, not yet started.
class Stream {
 public:
  virtual ~Stream() = default;
  // Close stops and releases the stream. Stopped is not called for this;
  // no Data runs after Close returns. A second call does nothing. Must not
  // be called from the stream's own callbacks.
  virtual void Close() = 0;
  // Start starts the device; Data then runs on the device thread.
  // "device: stream closed" after Close; "device: start %s device: %w" on a
  // failure of the sound system.
  virtual base::Error Start() = 0;
  // Format: the rate, channel count and sample format the sound system
  // chose for the stream.
  virtual StreamFormat Format() const = 0;
};

// Backend: one sound system.
class Backend {
 public:
  virtual ~Backend() = default;
  // Close releases the back end's contexts; open streams are not closed
  // by it (they keep their context until they close). A second call
  // returns no error; every other operation then gives ErrBackendClosed.
  virtual base::Error Close() = 0;
  // Devices lists one direction, as a fresh list (empty when there is
  // none). Both directions come from one enumeration when the second is
  // asked for within 100 ms of the first.
  virtual base::Result<std::vector<Info>> Devices(Kind kind) = 0;
  // Name is the back end's name from the table ("pulseaudio", "alsa",
  // "null").
  virtual std::string Name() const = 0;
  // Open opens one stream, not yet started. cfg.ID empty opens the system
  // default of the direction.
  virtual base::Result<std::unique_ptr<Stream>> Open(Kind kind, const Config& cfg,
                                                     Callbacks cb) = 0;
};

// BackendDef: one row of the back-end table. `id` is the sound system's
// historic back-end number, kept so the table reads as everywhere else.
struct BackendDef {
  std::string_view name;
  int id;
};

// kBackendTable: every back-end name the environment may choose, in the
// table's order. Only "pulseaudio", "alsa" and "null" can be built here;
// the others fail as candidates.
inline constexpr BackendDef kBackendTable[] = {
    {"wasapi", 0}, {"dsound", 1}, {"winmm", 2},      {"coreaudio", 3},
    {"sndio", 4},  {"audio4", 5}, {"oss", 6},        {"pulseaudio", 7},
    {"alsa", 8},   {"jack", 9},   {"null", 14},
};

// kPlatformOrder: the candidates when no name is given.
inline constexpr std::string_view kPlatformOrder[] = {"pulseaudio", "alsa"};

// kBackendEnv names the environment variable that chooses the back end.
inline constexpr const char* kBackendEnv = "VOXHARBOR_AUDIO_BACKEND";

// Open chooses and creates the back end. An empty name is taken from
// VOXHARBOR_AUDIO_BACKEND (trimmed, lower-cased); a name outside the table
// fails with "device: unknown audio backend %q"; with no name the
// candidates are PulseAudio, then ALSA. When every candidate fails:
// "device: no audio backend available: %w" with their errors joined.
// "null" opens the process's shared null sound system (null.h).
base::Result<std::unique_ptr<Backend>> Open(std::string_view name);

// AccessDenied reports whether err is or wraps ErrAccessDenied, or a sound
// system's own access-denied result.
bool AccessDenied(const base::Error& err);

}  // namespace voxharbor::audio::device
