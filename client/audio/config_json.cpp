/*
 * Converts Config to and from JSON through a single field list, so that both directions share the
 * same keys and order. ToJSON and FromJSON only wrap their stream in an object writer or reader
 * and pass it to describeConfig.
 */
#include "client/audio/config_json.h"

namespace voxharbor::audio {

namespace {
// C is const Config when writing and Config when reading. A member is stored only if it is listed
// here, and its place in the list is its place in the output; CaptureOff is absent because it must
// not be stored.
template <class IO, class C>
void describeConfig(IO& io, C& c) {
  io.Field("inputDevice", c.InputDevice)
      .Field("outputDevice", c.OutputDevice)
      .Field("inputGainDb", c.InputGainDb)
      .Field("outputVolume", c.OutputVolume)
      .Field("effectsVolume", c.EffectsVolume)
      .Field("noiseSuppression", c.NoiseSuppression)
      .Field("agc", c.AGC)
      .Field("highPass", c.HighPass)
      .Field("transmitMode", c.TransmitMode)
      .Field("vadThresholdDb", c.VADThresholdDb)
      .Field("vadAuto", c.VADAuto)
      .Field("vadHangover", c.VADHangover)
      .Field("pttRelease", c.PTTRelease)
      .Field("frameMs", c.FrameMs)
      .Field("jitterMode", c.JitterMode)
      .Field("playPttSound", c.PlayPTTSound)
      .Field("bitrate", c.Bitrate)
      .Field("music", c.Music)
      .Field("micConsent", c.MicConsent);
}
}  // namespace

void ToJSON(base::json::Writer& out, const Config& c) {
  base::json::ObjectWriter w(out);
  describeConfig(w, c);
}

void FromJSON(base::json::Reader& in, Config& c) {
  base::json::ObjectReader r(in);
  describeConfig(r, c);
}

}  // namespace voxharbor::audio
