/*
 * Defines the text form of a stream direction and the layer's shared error values.
 */
#include "client/audio/internal/device/records.h"

namespace voxharbor::audio::device {

std::string String(Kind k) {
  switch (k) {
    case Kind::Capture:
      return "capture";
    case Kind::Playback:
      return "playback";
  }
  // Only values outside the enum get here: a zero Kind gives "Kind(0)".
  return "Kind(" + std::to_string(static_cast<unsigned>(k)) + ")";
}

// Callers match these with base::Is, as AccessDenied does.
const base::Error ErrBackendClosed = base::NewError("device: backend closed");
const base::Error ErrMalformedDeviceID = base::NewError("device: malformed device id");
const base::Error ErrAccessDenied = base::NewError("device: access denied");
const base::Error ErrMicrophoneAccessDenied =
    base::NewError("audio: microphone access denied by the operating system");

}  // namespace voxharbor::audio::device
