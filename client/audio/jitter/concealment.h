// Concealment: what the jitter buffer plays where audio is missing. A lost
// packet is repaired from the in-band FEC of the packet after it when that
// is stored, else the decoder conceals it; a run of concealment while the
// stream runs dry is counted, so that the packets that arrive late then
// can be skipped or owed. It keeps the loss average, the lossy flag (which
// expires after 20 s without a loss) and when FEC was last seen: together
// they tell whether the cushion keeps the one frame FEC needs.
//
//   Concealment c(stats);
//   c.lost(clock);
//   int d = c.fromFEC(dec, following, tail);    // 0: no FEC there
//   if (d == 0) d = c.conceal(dec, tail);
//   bool keepOne = c.lossWithFEC(clock);
//
// Only the playback path uses it; it neither locks nor allocates.
#pragma once

#include <cstdint>
#include <span>

#include "client/audio/opus/codec.h"
#include "client/audio/records.h"

namespace voxharbor::audio::jitter {

class Concealment {
 public:
  static constexpr int kMaxRun = 2880;  // a run of concealment stops after 60 ms

  explicit Concealment(EngineStats& st) : st_(st) {}

  // duration: frames one concealment plays: the last packet's, if valid.
  int duration() const;
  // conceal writes duration() frames of the decoder's concealment (silence
  // if it fails) to the start of dst and returns them.
  int conceal(opus::Decoder& dec, std::span<float> dst);
  // fromFEC decodes duration() frames from the in-band FEC of following
  // (the packet after the lost one; empty if it is not stored) to the
  // start of dst; 0 when it carries none or the decode fails.
  int fromFEC(opus::Decoder& dec, std::span<const std::uint8_t> following, std::span<float> dst);

  // start begins playout at a packet of samples frames.
  void start(int samples);
  // decoded notes a packet of n frames played, sawFEC one that carries FEC.
  void decoded(int n) { lastDur_ = n; }
  void sawFEC(std::int64_t clock);
  // received and lost update the loss average for the packet due.
  void received() { lossAvg_ -= lossAvg_ / 128; }
  void lost(std::int64_t clock);

  // extendRun adds n frames to the run while the stream runs dry; absorb
  // takes d frames of it for a packet that arrived too late to matter;
  // endRun ends it and returns the frames it stretched the stream by;
  // dropRun ends it without any.
  void extendRun(int n) { run_ += n; }
  bool absorb(int d);
  int endRun();
  void dropRun() { run_ = 0; }
  int run() const { return run_; }
  bool exhausted() const { return run_ >= kMaxRun; }

  // expire clears the lossy flag 20 s after the last loss.
  void expire(std::int64_t clock);
  // lossWithFEC: lossy, with FEC seen in the last second: one frame of
  // cushion lets FEC repair the next loss.
  bool lossWithFEC(std::int64_t clock) const {
    return lossWithFEC(clock, lossy_, lossAt_, haveFEC_, fecAt_);
  }
  // The same from published copies, with the expiry applied.
  static bool lossWithFEC(std::int64_t clock, bool lossy, std::int64_t lossAt, bool haveFEC,
                          std::int64_t fecAt);

  int lastDuration() const { return lastDur_; }  // the last packet's frames, as decoded
  double lossAvg() const { return lossAvg_; }
  std::int64_t lossAt() const { return lossAt_; }
  bool lossy() const { return lossy_; }
  bool haveFEC() const { return haveFEC_; }
  std::int64_t fecAt() const { return fecAt_; }

 private:
  EngineStats& st_;
  int lastDur_ = 480;
  int run_ = 0;
  double lossAvg_ = 0;
  std::int64_t lossAt_ = 0;
  bool lossy_ = false;
  std::int64_t fecAt_ = 0;
  bool haveFEC_ = false;
};

}  // namespace voxharbor::audio::jitter
