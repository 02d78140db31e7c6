/*
 * Turns a settings record from any source into one that keeps the engine's bounds, and never fails
 * in doing so. normalizeConfig works on its own copy: numbers and durations are clamped without a
 * word, while an unknown mode, an unsupported frame size or an undecodable device id is replaced
 * and leaves a note. The notes keep the order of the checks and leave as one joined Error.
 */
#include "client/audio/config.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/format.h"
#include "client/audio/internal/device/device_id.h"

namespace voxharbor::audio {

namespace {

constexpr float kMinInputGainDb = -20, kMaxInputGainDb = 20;
constexpr float kMaxOutputVolume = 2;
constexpr float kMaxEffectsVolume = 1;
constexpr float kMinVADThresholdDb = -70, kMaxVADThresholdDb = 0;
constexpr std::chrono::nanoseconds kMaxHold = std::chrono::seconds(5);
constexpr int kMinBitrate = 6000, kMaxBitrate = 510000;

// clampNaN replaces NaN by ifNaN, then clamps to [lo, hi].
float clampNaN(float v, float ifNaN, float lo, float hi) {
  // The NaN test must come first: every comparison with NaN is false, so std::clamp would hand it
  // back unchanged. Infinity needs no such step; an infinite input gain clamps to 20.
  if (std::isnan(v)) v = ifNaN;
  return std::clamp(v, lo, hi);
}

// The match is exact, case included: "PTT" is not "ptt" and counts as unknown.
bool oneOf(std::string_view v, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), v) != names.end();
}

// checkDevice empties an id that does not decode and notes it.
void checkDevice(std::string& id, std::string_view which, std::vector<base::Error>& notes) {
  // An empty id means the system default, so it passes without being decoded and without a note.
  if (id.empty() || device::DecodeID(id).ok()) return;
  id.clear();
  notes.push_back(base::NewError("audio: invalid " + std::string(which) +
                                 " device id, using the system default"));
}

}  // namespace

Config DefaultConfig() { return Config{}; }

std::pair<Config, base::Error> normalizeConfig(Config c) {
  const Config d = DefaultConfig();
  std::vector<base::Error> notes;

  // NaN gain takes the lowest gain, not the default: an unreadable value
  // never amplifies.
  c.InputGainDb = clampNaN(c.InputGainDb, kMinInputGainDb, kMinInputGainDb, kMaxInputGainDb);
  c.OutputVolume = clampNaN(c.OutputVolume, d.OutputVolume, 0, kMaxOutputVolume);
  c.EffectsVolume = clampNaN(c.EffectsVolume, d.EffectsVolume, 0, kMaxEffectsVolume);
  c.VADThresholdDb =
      clampNaN(c.VADThresholdDb, d.VADThresholdDb, kMinVADThresholdDb, kMaxVADThresholdDb);

  c.VADHangover = std::clamp(c.VADHangover, std::chrono::nanoseconds(0), kMaxHold);
  c.PTTRelease = std::clamp(c.PTTRelease, std::chrono::nanoseconds(0), kMaxHold);

  // Empty text counts as unset and takes the default silently; only text that was really written
  // is worth a note.
  if (c.TransmitMode.empty()) {
    c.TransmitMode = d.TransmitMode;
  } else if (!oneOf(c.TransmitMode, {kTransmitPTT, kTransmitVAD, kTransmitContinuous})) {
    // The note is built before the member is overwritten, as it quotes the rejected text.
    notes.push_back(base::NewError("audio: unknown transmit mode " + base::Quote(c.TransmitMode) +
                                   ", using " + base::Quote(d.TransmitMode)));
    c.TransmitMode = d.TransmitMode;
  }

  if (c.JitterMode.empty()) {
    c.JitterMode = d.JitterMode;
  } else if (!oneOf(c.JitterMode, {kJitterLow, kJitterAuto, kJitterStable})) {
    notes.push_back(base::NewError("audio: unknown jitter mode " + base::Quote(c.JitterMode) +
                                   ", using " + base::Quote(d.JitterMode)));
    c.JitterMode = d.JitterMode;
  }

  // 0 counts as unset and is replaced silently; other unsupported sizes, negative ones included,
  // are noted.
  if (c.FrameMs == 0) {
    c.FrameMs = d.FrameMs;
  } else if (c.FrameMs != 10 && c.FrameMs != 20) {
    notes.push_back(base::NewError("audio: frame size " + std::to_string(c.FrameMs) +
                                   " ms not supported, using " + std::to_string(d.FrameMs) +
                                   " ms"));
    c.FrameMs = d.FrameMs;
  }

  // The default must go in before the clamp. 0 and -5 count as unset and become 48000, while 1 is
  // a real but low request and becomes 6000; clamping first would turn all three into 6000.
  if (c.Bitrate < 1) c.Bitrate = d.Bitrate;
  c.Bitrate = std::clamp(c.Bitrate, kMinBitrate, kMaxBitrate);

  checkDevice(c.InputDevice, "input", notes);
  checkDevice(c.OutputDevice, "output", notes);

  return {std::move(c), base::Join(std::move(notes))};
}

}  // namespace voxharbor::audio
