#include "client/audio/sounds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "client/audio/biquad.h"

namespace voxharbor::audio {

namespace {

constexpr double kDefaultAttack = 0.004;  // a click-free onset
constexpr double kMaxRelease = 0.012;     // the end of every tone is rounded off
constexpr double kMaxSoundSec = 10;       // bounds a recipe's buffer

// Harmonic sets of the recipes: the 2nd, 3rd and 4th harmonic's amplitude.
struct harmonics {
  double h2, h3, h4;
};
constexpr harmonics kPlain{0.22, 0.06, 0.02};
constexpr harmonics kBright{0.35, 0.15, 0.06};
constexpr harmonics kHarsh{0.5, 0.33, 0.2};
constexpr harmonics kNone{0, 0, 0};

// t builds one tone of a recipe; f1 = f0 for a steady pitch.
constexpr tone t(harmonics h, double offset, double dur, double f0, double f1, double amp,
                 double decay, double attack = 0) {
  return tone{offset, dur, f0, f1, amp, decay, attack, h.h2, h.h3, h.h4};
}

struct recipe {
  double peak;
  std::vector<tone> tones;
};

// recipes returns the 16 recipes in bank order.
std::vector<recipe> recipes() {
  const harmonics P = kPlain, B = kBright, H = kHarsh, N = kNone;
  return {
      // connect: rising fifth
      {0.35, {t(P, 0, 0.16, 523.25, 523.25, 0.8, 0.12), t(P, 0.09, 0.24, 783.99, 783.99, 1, 0.14)}},
      // disconnect: falling fifth
      {0.35, {t(P, 0, 0.16, 783.99, 783.99, 0.8, 0.12), t(P, 0.09, 0.24, 523.25, 523.25, 1, 0.14)}},
      // user_join
      {0.28, {t(P, 0, 0.10, 659.25, 659.25, 0.7, 0.07), t(P, 0.06, 0.16, 880, 880, 1, 0.09)}},
      // user_leave
      {0.28, {t(P, 0, 0.10, 880, 880, 0.7, 0.07), t(P, 0.06, 0.16, 659.25, 659.25, 1, 0.09)}},
      // mute: falling glide
      {0.35, {t(P, 0, 0.16, 440, 329.63, 1, 0.1)}},
      // unmute: rising glide
      {0.35, {t(P, 0, 0.16, 329.63, 440, 1, 0.1)}},
      // deafen
      {0.35, {t(P, 0, 0.13, 293.66, 293.66, 0.8, 0.09), t(P, 0.08, 0.20, 220, 220, 1, 0.12)}},
      // undeafen
      {0.35, {t(P, 0, 0.13, 220, 220, 0.8, 0.09), t(P, 0.08, 0.20, 293.66, 293.66, 1, 0.12)}},
      // message
      {0.28, {t(P, 0, 0.07, 987.77, 987.77, 0.6, 0.04), t(P, 0.05, 0.15, 1318.51, 1318.51, 1, 0.07)}},
      // mention: three bright steps
      {0.35,
       {t(B, 0, 0.12, 1318.51, 1318.51, 0.8, 0.06), t(B, 0.06, 0.12, 1661.22, 1661.22, 0.9, 0.06),
        t(B, 0.12, 0.18, 1975.53, 1975.53, 1, 0.08)}},
      // poke: two equal knocks
      {0.385, {t(B, 0, 0.09, 880, 880, 1, 0.05), t(B, 0.13, 0.12, 880, 880, 1, 0.06)}},
      // ptt_on: short rising chirp
      {0.2, {t(N, 0, 0.018, 1800, 2400, 1, 0.005, 0.001)}},
      // ptt_off: short falling chirp
      {0.2, {t(N, 0, 0.018, 1600, 1100, 1, 0.005, 0.001)}},
      // whisper: soft rising dyad
      {0.245,
       {t(P, 0, 0.28, 698.46, 719.4138, 0.8, 0.15, 0.03), t(P, 0, 0.28, 880, 906.4, 0.6, 0.15, 0.03)}},
      // error: two dissonant pairs
      {0.35,
       {t(H, 0, 0.14, 329.63, 329.63, 0.8, 0.1), t(H, 0, 0.14, 349.23, 349.23, 0.8, 0.1),
        t(H, 0.16, 0.20, 329.63, 329.63, 0.8, 0.12), t(H, 0.16, 0.20, 349.23, 349.23, 0.8, 0.12)}},
      // channel_switch: sweep up, then a steady note
      {0.315, {t(P, 0, 0.14, 420, 900, 0.7, 0.2, 0.01), t(P, 0.12, 0.16, 900, 900, 1, 0.08)}},
  };
}

}  // namespace

int soundIndex(std::string_view name) {
  for (int i = 0; i < kSoundCount; ++i) {
    if (kSoundNames[i] == name) return i;
  }
  return -1;
}

std::vector<float> synth(std::span<const tone> tones, double peak) {
  double end = 0;
  for (const tone& tn : tones) end = std::max(end, tn.offset + tn.dur);
  if (!(end >= 0)) end = 0;
  end = std::min(end, kMaxSoundSec);
  const size_t len = static_cast<size_t>(end * kDspRate) + 1;
  std::vector<double> acc(len, 0.0);

  for (const tone& tn : tones) {
    if (!(tn.dur > 0) || !(tn.offset >= 0)) continue;
    const double a = tn.attack == 0 ? kDefaultAttack : tn.attack;
    const double r = std::min(kMaxRelease, tn.dur / 3);
    const size_t count = static_cast<size_t>(kDspRate * tn.dur);
    const size_t k = static_cast<size_t>(tn.offset * kDspRate);
    const double ratio = tn.f1 / tn.f0;
    double phi = 0;
    for (size_t i = 0; i < count && k + i < len; ++i) {
      const double tt = static_cast<double>(i) / kDspRate;
      const double f = tn.f0 * std::pow(ratio, tt / tn.dur);
      phi += 2 * std::numbers::pi * f / kDspRate;
      double g = 1;
      if (tt < a) g = 0.5 - 0.5 * std::cos(std::numbers::pi * tt / a);
      if (tn.decay > 0) g *= std::exp(-tt / tn.decay);
      if (tn.dur - tt < r) g *= 0.5 - 0.5 * std::cos(std::numbers::pi * (tn.dur - tt) / r);
      acc[k + i] += g * tn.amp *
                    (std::sin(phi) + tn.h2 * std::sin(2 * phi) + tn.h3 * std::sin(3 * phi) +
                     tn.h4 * std::sin(4 * phi));
    }
  }

  double top = 0;
  for (double s : acc) top = std::max(top, std::abs(s));
  std::vector<float> out(len, 0.0f);
  if (top > 0) {
    for (size_t i = 0; i < len; ++i) out[i] = static_cast<float>(acc[i] * peak / top);
  }
  return out;
}

const SoundBank& soundBank() {
  static const SoundBank bank = [] {
    SoundBank b;
    const std::vector<recipe> all = recipes();
    for (int i = 0; i < kSoundCount; ++i) b[i] = synth(all[i].tones, all[i].peak);
    return b;
  }();
  return bank;
}

}  // namespace voxharbor::audio
