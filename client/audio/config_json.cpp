#include "client/audio/config_json.h"

#include "client/audio/records.h"

namespace voxharbor::audio {

namespace {
// f32 writes a float32 member with the float's shortest text (0.1, not
// 0.10000000149011612) and reads it in place.
double f32(const float& v) { return internal::Float32JSON(v); }
float& f32(float& v) { return v; }

template <class IO, class C>
void describeConfig(IO& io, C& c) {
  io.Field("inputDevice", c.InputDevice)
      .Field("outputDevice", c.OutputDevice)
      .Field("inputGainDb", f32(c.InputGainDb))
      .Field("outputVolume", f32(c.OutputVolume))
      .Field("effectsVolume", f32(c.EffectsVolume))
      .Field("noiseSuppression", c.NoiseSuppression)
      .Field("agc", c.AGC)
      .Field("highPass", c.HighPass)
      .Field("transmitMode", c.TransmitMode)
      .Field("vadThresholdDb", f32(c.VADThresholdDb))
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

void ToJSON(base::json::Json& out, const Config& c) {
  base::json::ObjectWriter w(out);
  describeConfig(w, c);
}

void FromJSON(const base::json::Json& in, Config& c, base::json::Decoder& d) {
  base::json::ObjectReader r(in, d);
  describeConfig(r, c);
}

}  // namespace voxharbor::audio
