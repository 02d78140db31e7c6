// JSON form of Config, the "audio" member of the user's settings file:
// every member but CaptureOff, in field order, none left out; durations as
// integer nanoseconds.
//
//   base::Result<std::string> text = base::json::Marshal(cfg);
//   Config back;
//   base::Error err = base::json::Unmarshal(*text, back);  // then normalizeConfig
//
// Reading is lenient (unknown keys ignored, missing keys keep the record's
// values, keys matched without regard to case); it does not normalise.
#pragma once

#include "base/json.h"
#include "client/audio/config.h"

namespace voxharbor::audio {

void ToJSON(base::json::Writer& out, const Config& c);
void FromJSON(base::json::Reader& in, Config& c);

}  // namespace voxharbor::audio
