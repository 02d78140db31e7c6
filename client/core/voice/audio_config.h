// AudioConfig: the "audio" section of the settings, which is the audio
// engine's own configuration record (client/audio), with its JSON form.
#pragma once

#include "client/audio/config.h"
#include "client/audio/config_json.h"

namespace voxharbor::core {

using AudioConfig = audio::Config;

inline AudioConfig DefaultAudioConfig() { return audio::DefaultConfig(); }

}  // namespace voxharbor::core
