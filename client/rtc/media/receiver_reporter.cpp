// ReceiverReporter; see receiver_reporter.h.
#include "client/rtc/media/receiver_reporter.h"

#include "client/rtc/media/rtp.h"

namespace voxharbor::rtc {

void ReceiverReporter::Incoming(Messages& msgs, const SendFn&) {
  // One arrival time serves the whole batch, for the jitter of its packets and for the delay since
  // a sender report.
  base::MonoTime now = clock_.Now();
  for (const auto& m : msgs) {
    if (m.kind == PacketKind::kRTP) {
      if (m.data.size() < 12) continue;
      uint32_t ssrc = PeekSSRC(m.data);
      auto it = sources_.find(ssrc);
      if (it == sources_.end()) {
        if (sources_.size() >= kMaxStreams) continue;
        // The clock rate is looked up once, from the payload type of the source's first packet.
        // Without a rate function it is 0.
        it = sources_.emplace(ssrc, Source{ReceiveStream(rates_ ? rates_(PeekPayloadType(m.data)) : 0)}).first;
      }
      it->second.stream.OnPacket(PeekSequence(m.data), PeekTimestamp(m.data), now, m.data.size());
      continue;
    }
    auto pkts = ParseRTCP(m.data);
    if (!pkts.ok()) continue;
    for (const auto& p : *pkts) {
      if (auto* sr = std::get_if<SenderReport>(&p)) {
        auto it = sources_.find(sr->ssrc);
        // A sender report from a source without received RTP is dropped, as there is no report
        // block to carry its LSR.
        if (it == sources_.end()) continue;
        it->second.lsr = NTPMiddle(sr->ntpTime);
        it->second.srArrival = now;
      }
    }
  }
}

void ReceiverReporter::Tick(base::MonoTime now, const SendFn& send) {
  if (now < next_) return;
  // Set before the check for sources, so without any the next look is also a full interval away.
  next_ = now + interval_;
  if (sources_.empty()) return;
  ReceiverReport rr{localSSRC_, {}};
  for (auto& [ssrc, src] : sources_) {
    uint32_t dlsr = 0;
    // Without a sender report both LSR and DLSR stay 0, which tells the sender not to compute a
    // round trip.
    if (src.lsr != 0) {
      auto since = std::chrono::duration_cast<std::chrono::microseconds>(now - src.srArrival).count();
      // Units of 1/65536 s: 500 ms are 500000 * 65536 / 1000000 = 32768.
      dlsr = static_cast<uint32_t>(since * 65536 / 1000000);
    }
    rr.reports.push_back(src.stream.Block(ssrc, src.lsr, dlsr));
    if (rr.reports.size() == 31) break;  // one report holds at most 31 blocks
  }
  Message msg{PacketKind::kRTCP, {}};
  AppendRTCP(rr, msg.data);
  send(std::move(msg));
}

}  // namespace voxharbor::rtc
