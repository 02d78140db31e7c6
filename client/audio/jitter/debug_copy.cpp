/*
 * Passes jitter state from the playback path to other tasks through relaxed atomics. publish
 * stores the raw values in frames and seconds, and read converts them to milliseconds and works
 * out the cushion on the reader's side. Relaxed order keeps each word whole but orders nothing
 * between words, so one snapshot can mix values from two publishes.
 */
#include "client/audio/jitter/debug_copy.h"

namespace voxharbor::audio::jitter {

// The values other tasks read are single atomic words, never a lock.
static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

void DebugCopy::publish(bool playing, const PacketRing& ring, const DelayEstimate& delay,
                        const Concealment& conceal, const TalkSpurt& spurt, int buffered) {
  constexpr auto kR = std::memory_order_relaxed;
  playing_.store(playing, kR);
  talking_.store(spurt.talking(), kR);
  lossy_.store(conceal.lossy(), kR);
  haveFEC_.store(conceal.haveFEC(), kR);
  target_.store(delay.target(), kR);
  frame_.store(delay.frame(), kR);
  count_.store(ring.count(), kR);
  buffered_.store(buffered, kR);
  depth_.store(delay.depth(), kR);
  jit_.store(delay.jitter(), kR);
  jitHold_.store(delay.jitterHold(), kR);
  lossAvg_.store(conceal.lossAvg(), kR);
  lossAt_.store(conceal.lossAt(), kR);
  fecAt_.store(conceal.fecAt(), kR);
}

SpeakerDebug DebugCopy::read(std::uint32_t id, std::int64_t clock, std::string_view mode) const {
  constexpr auto kR = std::memory_order_relaxed;
  SpeakerDebug d;
  d.ID = id;
  d.Playing = playing_.load(kR);
  d.Talking = talking_.load(kR);
  // 48 frames last one millisecond, so a target of 960 reads as 20 ms; the double divisor keeps
  // fractions.
  d.TargetMs = target_.load(kR) / 48.0;
  d.DepthMs = depth_.load(kR) / 48.0;
  d.BufferedMs = buffered_.load(kR) / 48.0;
  d.JitterMs = jit_.load(kR) * 1000.0;
  // The loss state is evaluated at the reader's clock, so its expiry needs no further publish.
  const bool fec =
      Concealment::lossWithFEC(clock, lossy_.load(kR), lossAt_.load(kR), haveFEC_.load(kR), fecAt_.load(kR));
  // The static cushionOf works from the copied words, so a reader never touches the live
  // DelayEstimate.
  d.CushionMs = DelayEstimate::cushionOf(jitterRowFor(mode), frame_.load(kR), jitHold_.load(kR), fec) / 48.0;
  d.LossAvg = lossAvg_.load(kR);
  d.Queued = count_.load(kR);
  return d;
}

}  // namespace voxharbor::audio::jitter
