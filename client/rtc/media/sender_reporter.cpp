// SenderReporter; see sender_reporter.h.
#include "client/rtc/media/sender_reporter.h"

#include "client/rtc/media/rtp.h"

namespace voxharbor::rtc {

// Each length is checked before the bytes it guards are read. Without CSRCs, an extension of one
// word gives 12 + 4 + 4 = 20.
size_t RTPHeaderLength(std::span<const uint8_t> d) {
  if (d.size() < 12) return 0;
  size_t n = 12 + size_t{d[0] & 0x0fu} * 4;
  if (d[0] & 0x10) {
    if (d.size() < n + 4) return 0;
    n += 4 + (size_t{d[n + 2]} << 8 | d[n + 3]) * 4;
  }
  return n <= d.size() ? n : 0;
}

void SenderReporter::Outgoing(Messages& msgs, const SendFn&) {
  base::MonoTime now = clock_.Now();
  for (const auto& m : msgs) {
    if (m.kind != PacketKind::kRTP) continue;
    size_t header = RTPHeaderLength(m.data);
    if (header == 0) continue;
    uint32_t ssrc = PeekSSRC(m.data);
    auto it = sources_.find(ssrc);
    if (it == sources_.end()) {
      // At the limit new sources go uncounted and get no reports; known ones carry on.
      if (sources_.size() >= kMaxStreams) continue;
      it = sources_.emplace(ssrc, Source{}).first;
      // The rate is looked up once, from the source's first packet. At 0, Tick repeats the last
      // RTP time unchanged.
      it->second.clockRate = rates_ ? rates_(PeekPayloadType(m.data)) : 0;
    }
    Source& s = it->second;
    ++s.packets;
    s.octets += static_cast<uint32_t>(m.data.size() - header);
    s.lastRTP = PeekTimestamp(m.data);
    s.lastSent = now;
  }
}

void SenderReporter::Tick(base::MonoTime now, const SendFn& send) {
  if (now < next_) return;
  // Counted from `now`, so a late tick does not cause a burst of catch-up reports.
  next_ = now + interval_;
  uint64_t ntp = NTPNow(clock_);
  for (const auto& [ssrc, s] : sources_) {
    // The RTP time of "now": the last packet's time moved on by the time
    // since it was sent.
    auto since = std::chrono::duration_cast<std::chrono::microseconds>(now - s.lastSent).count();
    // At 48000 Hz, 20000 microseconds add 960 units. The unsigned sum wraps as RTP timestamps do.
    uint32_t rtp = s.lastRTP + static_cast<uint32_t>(since * static_cast<int64_t>(s.clockRate) / 1000000);
    Message msg{PacketKind::kRTCP, {}};
    AppendRTCP(SenderReport{ssrc, ntp, rtp, s.packets, s.octets, {}}, msg.data);
    // Appended to the same buffer, so report and CNAME leave as one compound packet.
    if (!cname_.empty()) AppendRTCP(Sdes{ssrc, cname_}, msg.data);
    send(std::move(msg));
  }
}

}  // namespace voxharbor::rtc
