// The engine's device back-end factory and the microphone permission
// wrapper around the back end.
//
//   BackendFactory factory = openPlatformBackend;         // the engine's default
//   base::Result<std::unique_ptr<device::Backend>> be = factory();
//
// The wrapper asks the operating system's permission before every capture
// open, and marks access denials of the sound system so that the core
// recognises them: their error wraps ErrMicrophoneAccessDenied.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "client/audio/internal/device/backend.h"

namespace voxharbor::audio {

// BackendFactory makes the engine's device back end.
using BackendFactory = std::function<base::Result<std::unique_ptr<device::Backend>>()>;

// PermissionQuery answers (denied, detail).
using PermissionQuery = std::function<std::pair<bool, std::string>()>;

// openPlatformBackend opens the back end chosen by device::Open with no
// name; its error is returned unchanged. "null" is returned as it is, any
// other back end wrapped by WithPermission with micperm::Denied.
base::Result<std::unique_ptr<device::Backend>> openPlatformBackend();

// WithPermission wraps a back end: a capture open first asks `denied`
// and, when denied, fails with "%w: %s" (ErrMicrophoneAccessDenied, the
// detail) without touching the device; capture open and start errors go
// through permissionError. Everything else passes through.
std::unique_ptr<device::Backend> WithPermission(std::unique_ptr<device::Backend> be,
                                                PermissionQuery denied);

// permissionError: null, an error that is no access denial, and one that
// already wraps ErrMicrophoneAccessDenied stay as they are; any other
// becomes "%w: %w" (ErrMicrophoneAccessDenied, err).
base::Error permissionError(const base::Error& err);

}  // namespace voxharbor::audio
