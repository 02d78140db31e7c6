#include "client/audio/internal/device/pulse.h"

namespace voxharbor::audio::device {

// Placeholder until the libpulse context lands.
base::Result<std::shared_ptr<LibraryContext>> NewPulseContext() {
  return base::NewError("libpulse: not built yet");
}

}  // namespace voxharbor::audio::device
