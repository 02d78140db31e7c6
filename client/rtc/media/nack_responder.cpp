// NackResponder; see nack_responder.h.
#include "client/rtc/media/nack_responder.h"

#include "client/rtc/media/rtcp.h"
#include "client/rtc/media/rtp.h"
#include "client/rtc/media/stats.h"

namespace voxharbor::rtc {

void NackResponder::Outgoing(Messages& msgs, const SendFn&) {
  for (const auto& m : msgs) {
    if (m.kind != PacketKind::kRTP || m.data.size() < 12) continue;
    uint32_t ssrc = PeekSSRC(m.data);
    auto it = stores_.find(ssrc);
    if (it == stores_.end()) {
      if (stores_.size() >= kMaxStreams) continue;
      // All slots of a source are allocated with its first packet.
      it = stores_.emplace(ssrc, std::vector<Slot>(size_)).first;
    }
    uint16_t seq = PeekSequence(m.data);
    // Numbers size_ apart share a slot and the newer overwrites the older: with 2048 slots, 60951
    // and 62999 both use slot 1559. The number is stored beside the data so that Incoming can tell
    // them apart.
    Slot& s = it->second[seq % size_];
    s.used = true;
    s.seq = seq;
    // A copy, since later handlers may change the message. assign can reuse the memory of the
    // packet it replaces.
    s.data.assign(m.data.begin(), m.data.end());
  }
}

void NackResponder::Incoming(Messages& msgs, const SendFn& send) {
  for (const auto& m : msgs) {
    if (m.kind != PacketKind::kRTCP) continue;
    auto pkts = ParseRTCP(m.data);
    if (!pkts.ok()) continue;
    for (const auto& p : *pkts) {
      const auto* nack = std::get_if<Nack>(&p);
      if (!nack) continue;
      auto it = stores_.find(nack->mediaSSRC);
      if (it == stores_.end()) continue;
      for (uint16_t seq : nack->lost) {
        const Slot& s = it->second[seq % size_];
        if (!s.used || s.seq != seq) continue;  // too old or never sent
        // Sent as stored and straight to the transport, so a resend does not pass through Outgoing
        // again.
        send(Message{PacketKind::kRTP, s.data});
        ++resent_;
      }
    }
  }
}

}  // namespace voxharbor::rtc
