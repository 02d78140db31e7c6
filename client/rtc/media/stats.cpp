// Per-stream statistics; see stats.h.
#include "client/rtc/media/stats.h"

#include <cmath>

#include "client/rtc/media/rtp.h"

namespace voxharbor::rtc {

// Uses the wall clock, whereas packet arrivals and intervals use the monotonic one, so a clock
// adjustment shows up here.
uint64_t NTPNow(const base::Clock& clock) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(clock.WallNow().time_since_epoch());
  return NTPFromUnixMicros(us.count());
}

// Every packet is counted, including duplicates and late ones; only a newer sequence number moves
// the highest one.
void ReceiveStream::OnPacket(uint16_t seq, uint32_t rtpTime, base::MonoTime arrival, size_t bytes) {
  ++received_;
  bytes_ += bytes;
  if (!started_) {
    started_ = true;
    baseSeq_ = maxSeq_ = seq;
  } else if (SeqNewer(seq, maxSeq_)) {
    // Going from 65535 to 2 is newer but numerically smaller, so a full cycle is added to keep the
    // extended number rising.
    if (seq < maxSeq_) cycles_ += 65536;  // wrapped
    maxSeq_ = seq;
  }
  // Interarrival jitter (RFC 3550 A.8), in timestamp units.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(arrival.time_since_epoch()).count();
  // Computed in floating point because the integer product would overflow 64 bits: at 48000 Hz,
  // after about 53 hours of clock time.
  int64_t arrivalUnits = static_cast<int64_t>(static_cast<double>(ns) * clockRate_ / 1e9);
  int64_t transit = arrivalUnits - static_cast<int64_t>(rtpTime);
  if (haveTransit_) {
    int64_t d = transit - lastTransit_;
    // The timestamp wraps at 32 bits; keep d in range.
    d = static_cast<int32_t>(static_cast<uint32_t>(d));
    // Each difference moves the average by a sixteenth: from 0, a difference of 160 units gives
    // 10. The first packet has nothing to compare with and only stores its transit time.
    jitter_ += (std::abs(static_cast<double>(d)) - jitter_) / 16.0;
  }
  lastTransit_ = transit;
  haveTransit_ = true;
}

// Duplicates can make this negative: a span of 10 sequence numbers with 11 packets received gives
// -1.
int64_t ReceiveStream::Lost() const {
  if (!started_) return 0;
  int64_t expected = static_cast<int64_t>(ExtendedHighest()) - baseSeq_ + 1;
  return expected - static_cast<int64_t>(received_);
}

// Each call closes a reporting interval by storing the totals for the next one, so an extra call
// shortens the span that the next loss fraction covers.
ReceptionReport ReceiveStream::Block(uint32_t ssrc, uint32_t lsr, uint32_t dlsr) {
  ReceptionReport b;
  b.ssrc = ssrc;
  uint64_t expected = started_ ? static_cast<uint64_t>(ExtendedHighest() - baseSeq_) + 1 : 0;
  int64_t expectedInterval = static_cast<int64_t>(expected - expectedPrior_);
  int64_t receivedInterval = static_cast<int64_t>(received_ - receivedPrior_);
  expectedPrior_ = expected;
  receivedPrior_ = received_;
  int64_t lostInterval = expectedInterval - receivedInterval;
  // 5 lost of 50 expected gives 1280 / 50 = 25, in 256ths. Losing everything would give 256, which
  // does not fit the byte, hence the cap at 255. Duplicates that outweigh the losses give 0.
  b.fractionLost = (expectedInterval <= 0 || lostInterval <= 0)
                       ? 0
                       : static_cast<uint8_t>(std::min<int64_t>(255, (lostInterval << 8) / expectedInterval));
  // The field on the wire has 24 signed bits, so the total sticks at its limits instead of
  // wrapping.
  b.totalLost = static_cast<int32_t>(std::clamp<int64_t>(Lost(), -0x800000, 0x7fffff));
  b.highestSeq = ExtendedHighest();
  b.jitter = JitterUnits();
  b.lsr = lsr;
  b.dlsr = dlsr;
  return b;
}

std::optional<std::chrono::nanoseconds> RTTFromReport(const ReceptionReport& b, uint64_t arrivalNTP) {
  // Zero means the remote side has no sender report to refer to yet, so there is no round trip to
  // compute.
  if (b.lsr == 0) return std::nullopt;
  uint32_t now = NTPMiddle(arrivalNTP);
  // Unsigned arithmetic cancels the wrap of the middle bits, which comes every 65536 seconds. A
  // result of 32768 is 500 ms.
  uint32_t rtt = now - b.lsr - b.dlsr;  // 1/65536 s
  // A small round trip can come out just below zero through rounding or a clock adjustment; it is
  // reported as zero rather than as a huge value.
  if (static_cast<int32_t>(rtt) < 0) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(static_cast<int64_t>(rtt) * 1000000000 / 65536);
}

void StatsInterceptor::Outgoing(Messages& msgs, const SendFn&) {
  std::lock_guard lock(mu_);
  for (const auto& m : msgs) {
    if (m.kind != PacketKind::kRTP || m.data.size() < 12) continue;
    uint32_t ssrc = PeekSSRC(m.data);
    auto it = out_.find(ssrc);
    if (it == out_.end()) {
      if (out_.size() >= kMaxStreams) continue;
      it = out_.emplace(ssrc, OutboundStats{.ssrc = ssrc}).first;
    }
    ++it->second.packetsSent;
    // Counts whole packets with headers, unlike the octet count in SenderReporter.
    it->second.bytesSent += m.data.size();
  }
}

void StatsInterceptor::Incoming(Messages& msgs, const SendFn&) {
  // The whole batch shares one arrival time, taken before waiting for the lock so that contention
  // does not add to the jitter.
  base::MonoTime now = clock_.Now();
  uint64_t ntp = NTPNow(clock_);
  std::lock_guard lock(mu_);
  for (const auto& m : msgs) {
    if (m.kind == PacketKind::kRTP) {
      if (m.data.size() < 12) continue;
      uint32_t ssrc = PeekSSRC(m.data);
      auto it = in_.find(ssrc);
      if (it == in_.end()) {
        if (in_.size() >= kMaxStreams) continue;
        it = in_.emplace(ssrc, ReceiveStream(rates_ ? rates_(PeekPayloadType(m.data)) : 0)).first;
      }
      it->second.OnPacket(PeekSequence(m.data), PeekTimestamp(m.data), now, m.data.size());
      continue;
    }
    auto pkts = ParseRTCP(m.data);
    if (!pkts.ok()) continue;
    for (const auto& p : *pkts) {
      const std::vector<ReceptionReport>* blocks = nullptr;
      // Both report types can carry blocks about streams we send, so the blocks are matched
      // against `out_`, and unknown SSRCs are ignored.
      if (auto* sr = std::get_if<SenderReport>(&p)) blocks = &sr->reports;
      if (auto* rr = std::get_if<ReceiverReport>(&p)) blocks = &rr->reports;
      if (!blocks) continue;
      for (const auto& b : *blocks) {
        auto it = out_.find(b.ssrc);
        if (it == out_.end()) continue;
        it->second.haveRemote = true;
        it->second.fractionLost = b.fractionLost / 256.0;
        it->second.remoteLost = b.totalLost;
        // A block without a usable LSR leaves the previous round trip in place.
        if (auto rtt = RTTFromReport(b, ntp)) it->second.rtt = *rtt;
      }
    }
  }
}

std::optional<InboundStats> StatsInterceptor::Inbound(uint32_t ssrc) const {
  std::lock_guard lock(mu_);
  auto it = in_.find(ssrc);
  if (it == in_.end()) return std::nullopt;
  const ReceiveStream& s = it->second;
  // The values are copied under the lock, so the caller keeps no reference into the map.
  return InboundStats{ssrc, s.Received(), s.Lost(), s.Bytes(), s.JitterSeconds()};
}

std::optional<OutboundStats> StatsInterceptor::Outbound(uint32_t ssrc) const {
  std::lock_guard lock(mu_);
  auto it = out_.find(ssrc);
  if (it == out_.end()) return std::nullopt;
  return it->second;
}

}  // namespace voxharbor::rtc
