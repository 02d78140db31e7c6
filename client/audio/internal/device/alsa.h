// The ALSA back end's context: device ids are pcm names from the device
// hints ("default" opens for the empty id), one thread per stream runs the
// data callbacks, paced by the clock.
//
//   auto be = ContextBackend::Make("alsa", NewAlsaContext);
#pragma once

#include <memory>

#include "base/error.h"
#include "client/audio/internal/device/library_context.h"

namespace voxharbor::audio::device {

// NewAlsaContext makes an ALSA context (ALSA has no server: it always
// succeeds unless libasound cannot read its configuration).
base::Result<std::shared_ptr<LibraryContext>> NewAlsaContext();

}  // namespace voxharbor::audio::device
