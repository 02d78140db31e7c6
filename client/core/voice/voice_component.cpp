// The voice component's construction; its parts live in the files named
// in voice_component.h.
#include "client/core/voice/voice_component.h"

namespace voxharbor::core {

VoiceComponent::VoiceComponent(Options o)
    : mu_(*o.mu),
      host_(*o.host),
      log_(std::move(o.log)),
      clock_(o.clock),
      ctx_(std::move(o.ctx)),
      newAudio_(std::move(o.newAudio)),
      engineLinger_(o.engineLinger),
      engineRetry_(o.engineRetry),
      whisperDebounce_(o.whisperDebounce) {}

}  // namespace voxharbor::core
