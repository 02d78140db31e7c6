/*
 * Sums the playing voices into a mono buffer, applies one shared gain ramp and adds the result to
 * both output channels. A voice is freed as soon as its buffer is used up, which is what start
 * looks for.
 */
#include "client/audio/fx_mixer.h"

#include <algorithm>

namespace voxharbor::audio {

void fxMixer::start(std::span<const float> buf) {
  if (buf.empty()) return;
  size_t pick = kVoices;
  for (size_t i = 0; i < kVoices; ++i) {
    if (voices_[i].buf.empty()) {
      pick = i;
      break;
    }
  }
  if (pick == kVoices) {
    pick = 0;
    for (size_t i = 1; i < kVoices; ++i) {
      if (voices_[i].pos > voices_[pick].pos) pick = i;
    }
  }
  voices_[pick] = fxVoice{buf, 0};
}

bool fxMixer::active() const {
  return std::any_of(voices_.begin(), voices_.end(),
                     [](const fxVoice& v) { return !v.buf.empty(); });
}

void fxMixer::mix(std::span<float> out, size_t n, float gain) {
  n = std::min(n, out.size() / 2);
  size_t done = 0;
  // Runs once even for n = 0, so the gain is still taken over; 2000 frames go as 960, 960 and 80.
  do {
    const size_t step = std::min(n - done, kMaxFrames);
    mixStep(out.subspan(2 * done, 2 * step), step, gain);
    done += step;
  } while (done < n);
}

void fxMixer::mixStep(std::span<float> out, size_t n, float gain) {
  if (!active()) {
    ramp_.cur = gain;
    return;
  }
  const std::span<float> mono(scratch_.data(), n);
  std::fill(mono.begin(), mono.end(), 0.0f);
  for (fxVoice& v : voices_) {
    if (v.buf.empty()) continue;
    // The voice may end inside this block; the rest of mono keeps the other voices' sum.
    const size_t take = std::min(v.buf.size() - v.pos, n);
    for (size_t i = 0; i < take; ++i) mono[i] += v.buf[v.pos + i];
    v.pos += take;
    if (v.pos >= v.buf.size()) v = fxVoice{};
  }
  ramp_.apply(mono, gain);
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] += mono[i];
    out[2 * i + 1] += mono[i];
  }
}

}  // namespace voxharbor::audio
