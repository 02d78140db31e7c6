// The client's notification sounds, synthesised once per process from
// short recipes of sine tones with harmonics, exponential pitch glides and
// simple envelopes, and kept as a bank of 16 mono float buffers at 48 kHz.
//
//   const SoundBank& bank = soundBank();       // rendered on first use
//   int i = soundIndex("ptt_on");              // 11; -1 for an unknown name
//   if (i >= 0) mixer.start(bank[i]);
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voxharbor::audio {

// Sound names one built-in sound ("connect", "ptt_on", ...).
using Sound = std::string;

// kSoundCount is the number of built-in sounds.
inline constexpr int kSoundCount = 16;

// kSoundNames lists the sound names in bank order: a name's place here is
// its index in the bank and in the sound queue.
inline constexpr std::array<std::string_view, kSoundCount> kSoundNames = {
    "connect", "disconnect", "user_join", "user_leave", "mute",    "unmute",
    "deafen",  "undeafen",   "message",   "mention",    "poke",    "ptt_on",
    "ptt_off", "whisper",    "error",     "channel_switch",
};

// soundIndex returns the bank index of a sound name (exact, case-sensitive
// match), or -1 when the name is not a built-in sound.
int soundIndex(std::string_view name);

// tone: one sine component of a recipe. Times in seconds, frequencies in
// Hz; attack 0 means 4 ms; decay 0 means no exponential decay; h2..h4 are
// the harmonics' amplitudes relative to the fundamental.
struct tone {
  double offset = 0;
  double dur = 0;
  double f0 = 0;
  double f1 = 0;
  double amp = 0;
  double decay = 0;
  double attack = 0;
  double h2 = 0, h3 = 0, h4 = 0;
};

// synth renders one recipe and normalises it so that its largest absolute
// sample is exactly peak (all zero when the recipe is silent). The length
// is ⌊max(offset + dur) · 48000⌋ + 1 samples.
std::vector<float> synth(std::span<const tone> tones, double peak);

// SoundBank: the rendered sounds, indexed as kSoundNames.
using SoundBank = std::array<std::vector<float>, kSoundCount>;

// soundBank returns the process's sound bank, rendering it on the first
// call (thread-safe, once); afterwards it is shared read-only. Call it
// outside the audio callbacks: the first call allocates and takes a few
// milliseconds.
const SoundBank& soundBank();

}  // namespace voxharbor::audio
