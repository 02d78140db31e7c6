// The members of the engine that its parts share: the capture chain and
// transmitter, the receive registry and player, the notifier and the
// device manager read and write these without knowing the engine object.
//
//   engineShared sh(callbacks, &clock, config);
//   sh.ctl.mute.store(true);                 // a control, from any task
//   const Config& c = sh.cfg.current();      // inside a pull or a capture frame
//   std::int64_t t = sh.nowNs();             // ns since the engine's epoch
//
// Everything here is a single atomic (or, for cfg, an atomic pointer to an
// immutable record) except devNames, which the leaf lock devMu guards.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "client/audio/config_cell.h"
#include "client/audio/meter.h"
#include "client/audio/records.h"

namespace voxharbor::audio {

struct engineShared {
  // REQUIRES: clock outlives the engine.
  engineShared(Callbacks callbacks, const base::Clock* clk, Config initial)
      : cb(std::move(callbacks)),
        clock(clk),
        epoch(clk->Now()),
        cfg(pullSeq, frameSeq, std::move(initial)) {}

  const Callbacks cb;
  const base::Clock* const clock;
  const base::MonoTime epoch;

  // The reader counters of cfg: raised by one when a playback pull or a
  // capture frame starts and again when it ends (odd while it runs).
  std::atomic<std::uint64_t> pullSeq{0};
  std::atomic<std::uint64_t> frameSeq{0};
  configCell cfg;

  Controls ctl;
  EngineStats st;
  MeterWord meter;
  std::atomic<std::int64_t> cpuNanos{0};  // capture frames and pulls, summed
  std::atomic<std::uint64_t> capCalls{0}, pbCalls{0};
  std::atomic<std::int32_t> capPeriod{0}, pbPeriod{0};

  std::mutex devMu;                     // leaf lock
  std::array<std::string, 2> devNames;  // open input (0) and output (1) device, empty when none

  // nowNs: nanoseconds since the engine's construction.
  std::int64_t nowNs() const { return toNs(clock->Now()); }
  std::int64_t toNs(base::MonoTime t) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t - epoch).count();
  }
  base::MonoTime fromNs(std::int64_t ns) const { return epoch + std::chrono::nanoseconds(ns); }
};

}  // namespace voxharbor::audio
