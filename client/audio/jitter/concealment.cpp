/*
 * Fills gaps in the decoded stream and keeps the loss state behind the choice of cushion. fromFEC
 * and conceal both take their length from duration(), so the last packet noted fixes how much is
 * filled, and each counts its successes or uses in the shared stats. Losses and FEC sightings are
 * stamped with the caller's clock, which later checks measure against.
 */
#include "client/audio/jitter/concealment.h"

#include <algorithm>

#include "client/audio/jitter/in_packet.h"

namespace voxharbor::audio::jitter {

namespace {

// The times the loss state holds.
constexpr std::int64_t kLossyHold = 20 * kJitterRate;  // the lossy flag expires after 20 s
constexpr std::int64_t kFecHold = kJitterRate;         // FEC counts for 1 s after the last use
constexpr double kLossyAvg = 0.01;               // the loss average that makes a stream lossy

}  // namespace

int Concealment::duration() const {
  if (lastDur_ >= 1 && lastDur_ <= 2880 && lastDur_ % 120 == 0) return lastDur_;
  return 480;
}

int Concealment::conceal(opus::Decoder& dec, std::span<float> dst) {
  int d = duration();
  dst = dst.first(static_cast<std::size_t>(2 * d));
  auto r = dec.DecodePLC(dst);
  // A decode of another length counts as failed too, and d stereo frames of silence replace it.
  if (!r.ok() || *r != d) std::fill(dst.begin(), dst.end(), 0.0f);
  st_.plc.fetch_add(1, std::memory_order_relaxed);
  return d;
}

int Concealment::fromFEC(opus::Decoder& dec, std::span<const std::uint8_t> following,
                         std::span<float> dst) {
  if (following.empty() || !opus::PacketHasFEC(following)) return 0;
  int d = duration();
  auto r = dec.DecodeFloat(following, dst.first(static_cast<std::size_t>(2 * d)), true);
  if (!r.ok() || *r != d) return 0;
  st_.fec.fetch_add(1, std::memory_order_relaxed);
  return d;
}

void Concealment::start(int samples) {
  lastDur_ = samples;
  run_ = 0;
}

void Concealment::sawFEC(std::int64_t clock) {
  fecAt_ = clock;
  haveFEC_ = true;
}

void Concealment::lost(std::int64_t clock) {
  // Each loss moves the average 1/128 of the way to 1: from 0, one loss gives about 0.0078, under
  // the 0.01 limit, and a second soon after gives about 0.0155 and sets the flag.
  lossAvg_ += (1 - lossAvg_) / 128;
  lossAt_ = clock;
  if (lossAvg_ >= kLossyAvg) lossy_ = true;
}

bool Concealment::absorb(int d) {
  if (d > run_) return false;
  run_ -= d;
  return true;
}

int Concealment::endRun() {
  int n = run_;
  run_ = 0;
  return n;
}

void Concealment::expire(std::int64_t clock) {
  if (lossy_ && clock - lossAt_ >= kLossyHold) lossy_ = false;
}

bool Concealment::lossWithFEC(std::int64_t clock, bool lossy, std::int64_t lossAt, bool haveFEC,
                              std::int64_t fecAt) {
  // Applied to the local copy, so the answer is right even if expire has not run yet.
  if (lossy && clock - lossAt >= kLossyHold) lossy = false;
  return lossy && haveFEC && clock - fecAt < kFecHold;
}

}  // namespace voxharbor::audio::jitter
