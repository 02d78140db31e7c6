// NackGenerator; see nack_generator.h.
#include "client/rtc/media/nack_generator.h"

#include <algorithm>

#include "client/rtc/media/rtcp.h"
#include "client/rtc/media/rtp.h"
#include "client/rtc/media/stats.h"

namespace voxharbor::rtc {

void NackGenerator::Forget(Source& s) {
  // Drop entries that fell out of the window behind the newest packet.
  for (auto it = s.missing.begin(); it != s.missing.end();) {
    // The 16-bit difference stays right across the wrap: with newest 1, entry 65535 is 2 behind.
    // An entry exactly size_ behind is dropped.
    if (static_cast<uint16_t>(s.newest - it->first) >= size_) {
      it = s.missing.erase(it);
    } else {
      ++it;
    }
  }
}

void NackGenerator::Incoming(Messages& msgs, const SendFn&) {
  for (const auto& m : msgs) {
    // 12 bytes is the fixed RTP header, which the Peek functions read from.
    if (m.kind != PacketKind::kRTP || m.data.size() < 12) continue;
    uint32_t ssrc = PeekSSRC(m.data);
    auto it = sources_.find(ssrc);
    if (it == sources_.end()) {
      // At the cap new sources are ignored, while known ones are still followed.
      if (sources_.size() >= kMaxStreams) continue;
      it = sources_.emplace(ssrc, Source{}).first;
    }
    Source& s = it->second;
    uint16_t seq = PeekSequence(m.data);
    // The first packet only sets the starting point, so nothing sent before it is asked for.
    if (!s.started) {
      s.started = true;
      s.newest = seq;
      continue;
    }
    if (SeqNewer(seq, s.newest)) {
      // From 11 to 14 the gap is 2, for 12 and 13. The cast keeps this right across the wrap.
      uint16_t gap = static_cast<uint16_t>(seq - s.newest - 1);
      if (gap >= size_) {
        s.missing.clear();  // a jump past the window: start over
      } else {
        for (uint16_t q = static_cast<uint16_t>(s.newest + 1); q != seq; ++q) s.missing.emplace(q, 0);
      }
      s.newest = seq;
      Forget(s);
    } else {
      // newest stays as it is. Erasing a number that is not listed, such as a duplicate's, does
      // nothing.
      s.missing.erase(seq);  // a late or resent packet
    }
  }
}

void NackGenerator::Tick(base::MonoTime now, const SendFn& send) {
  if (now < next_) return;
  // Counted from now, not from the old due time, so a late tick causes no burst afterwards.
  next_ = now + interval_;
  for (auto& [ssrc, s] : sources_) {
    if (s.missing.empty()) continue;
    Nack nack{localSSRC_, ssrc, {}};
    // Oldest first in sequence order behind the newest packet.
    std::vector<std::pair<uint16_t, uint16_t>> order;  // (distance, seq)
    // The map is in numeric order, which is wrong across the wrap, so age is the distance behind
    // newest. The copy also allows erasing from the map in the loop below.
    for (const auto& [seq, n] : s.missing) order.emplace_back(static_cast<uint16_t>(s.newest - seq), seq);
    std::sort(order.begin(), order.end(), [](auto a, auto b) { return a.first > b.first; });
    for (auto [dist, seq] : order) {
      int& count = s.missing[seq];
      nack.lost.push_back(seq);
      // Dropped with its last request, which is still part of this NACK.
      if (++count >= maxPerPacket_) s.missing.erase(seq);
    }
    Message msg{PacketKind::kRTCP, {}};
    AppendRTCP(nack, msg.data);
    send(std::move(msg));
  }
}

std::vector<uint16_t> NackGenerator::Missing(uint32_t ssrc) const {
  std::vector<uint16_t> out;
  auto it = sources_.find(ssrc);
  if (it == sources_.end()) return out;
  for (const auto& [seq, n] : it->second.missing) out.push_back(seq);
  return out;
}

}  // namespace voxharbor::rtc
