// The PulseAudio back end's context: libpulse's threaded main loop with one
// connection named "voxharbor" (never autospawning a server). Every wait on
// the server is bounded by kPulseWait.
//
//   auto be = ContextBackend::Make("pulseaudio", NewPulseContext);
//
// Device ids are the sink and source names, device names their
// descriptions. A stream opened on a named device is pinned to it
// (PA_STREAM_DONT_MOVE: when the device goes away the stream fails, and
// the manager notices); a stream on the system default follows the
// server's default.
#pragma once

#include <chrono>
#include <memory>

#include "base/error.h"
#include "client/audio/internal/device/library_context.h"

namespace voxharbor::audio::device {

// kPulseWait bounds each wait on the server: a stopped server leaves a new
// connection in AUTHORIZING for ever.
inline constexpr std::chrono::seconds kPulseWait{2};

// NewPulseContext connects to the PulseAudio server of the session.
base::Result<std::shared_ptr<LibraryContext>> NewPulseContext();

}  // namespace voxharbor::audio::device
