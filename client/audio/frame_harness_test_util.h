// The frame harness of the capture tests: the capture chain and its
// transmitter driven frame by frame on a fake clock, with every callback
// recorded.
#pragma once

#include <chrono>
#include <vector>

#include "base/clock.h"
#include "client/audio/capture.h"
#include "client/audio/dsp_test_util.h"

namespace voxharbor::audio::testing {

struct Harness {
  base::FakeClock clock;
  std::vector<Frame> frames;
  std::vector<std::pair<bool, bool>> self;  // OnSelfTalking (transmitting, whisper)
  std::vector<Packet> loops;                // loopback packets
  engineShared sh;
  capture cap;
  std::vector<Levels> meters;

  explicit Harness(Config c = DefaultConfig())
      : sh(Callbacks{.OnFrame = [this](Frame f) { frames.push_back(std::move(f)); },
                     .OnSpeaker = {},
                     .OnSelfTalking = [this](bool t, bool w) { self.emplace_back(t, w); },
                     .OnDeviceChange = {}},
           &clock, normalizeConfig(std::move(c)).first),
        cap(sh, [this](Packet p) { loops.push_back(std::move(p)); }) {
    cap.open();
  }
  ~Harness() { cap.finish(); }

  void setConfig(Config c) { sh.cfg.publish(normalizeConfig(std::move(c)).first); }

  // feed delivers one callback of samples 10 ms later and processes what
  // the ring holds.
  void feed(const std::vector<float>& samples) {
    clock.Advance(std::chrono::milliseconds(10));
    cap.onData(samples);
    cap.drain();
    meters.push_back(sh.meter.Load());
  }
  void tone(float amp = 0.1f, int n = 1) {
    for (int i = 0; i < n; ++i) feed(sine(440, amp, 480));
  }
  void silence(int n = 1) {
    for (int i = 0; i < n; ++i) feed(std::vector<float>(480, 0.0f));
  }
};

// plain: a configuration without the stages that delay or reshape the
// signal, in the given mode.
inline Config plain(std::string_view mode) {
  Config c = DefaultConfig();
  c.NoiseSuppression = false;
  c.AGC = false;
  c.HighPass = false;
  c.VADAuto = false;
  c.TransmitMode = std::string(mode);
  return c;
}

}  // namespace voxharbor::audio::testing
