// Internals of the ALSA back end, shared by its context and stream files.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "client/audio/internal/device/library_context.h"

namespace voxharbor::audio::device::alsa {

// Error turns a libasound error code into "libasound: <snd_strerror>".
base::Error Error(int code);

// OpenAlsaStream opens pcm `id` ("default" when empty), keeping ctx alive.
base::Result<std::unique_ptr<Stream>> OpenAlsaStream(std::shared_ptr<LibraryContext> ctx,
                                                     Kind kind, const Config& cfg,
                                                     std::string_view id, Callbacks cb);

}  // namespace voxharbor::audio::device::alsa
