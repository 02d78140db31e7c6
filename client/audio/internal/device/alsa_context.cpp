#include "client/audio/internal/device/alsa.h"

namespace voxharbor::audio::device {

// Placeholder until the libasound context lands.
base::Result<std::shared_ptr<LibraryContext>> NewAlsaContext() {
  return base::NewError("libasound: not built yet");
}

}  // namespace voxharbor::audio::device
