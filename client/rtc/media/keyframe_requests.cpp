// KeyframeRequestHandler; see keyframe_requests.h.
#include "client/rtc/media/keyframe_requests.h"

#include <set>

#include "client/rtc/media/rtcp.h"

namespace voxharbor::rtc {

void KeyframeRequestHandler::Incoming(Messages& msgs, const SendFn&) {
  for (const auto& m : msgs) {
    if (m.kind != PacketKind::kRTCP) continue;
    auto pkts = ParseRTCP(m.data);
    if (!pkts.ok()) continue;
    // A new set for each RTCP packet merges a PLI and a FIR for one source into a single call.
    // Calls go out in ascending SSRC order.
    std::set<uint32_t> asked;
    for (const auto& p : *pkts) {
      if (auto* pli = std::get_if<Pli>(&p)) asked.insert(pli->mediaSSRC);
      if (auto* fir = std::get_if<Fir>(&p)) {
        for (const auto& e : fir->entries) asked.insert(e.ssrc);
      }
    }
    // Calling an empty std::function would throw.
    if (onRequest_) {
      for (uint32_t ssrc : asked) onRequest_(ssrc);
    }
  }
}

// Writes through AppendRTCP, so the message is a complete RTCP packet with its header and length.
Message MakePLI(uint32_t senderSSRC, uint32_t mediaSSRC) {
  Message msg{PacketKind::kRTCP, {}};
  AppendRTCP(Pli{senderSSRC, mediaSSRC}, msg.data);
  return msg;
}

}  // namespace voxharbor::rtc
