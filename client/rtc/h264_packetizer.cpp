// H264Packetizer; see h264_packetizer.h.
#include "client/rtc/h264_packetizer.h"

#include <cstring>

namespace voxharbor::rtc {
namespace {

constexpr size_t kRTPHeader = 12;
constexpr size_t kMaxPayload = kMaxVideoPacket - kRTPHeader;
constexpr uint8_t kSTAPA = 24, kFUA = 28;
constexpr uint8_t kNALAccessUnitDelimiter = 9, kNALFiller = 12;

}  // namespace

std::vector<std::span<const uint8_t>> SplitAnnexB(std::span<const uint8_t> au) {
  std::vector<std::span<const uint8_t>> nals;
  size_t n = au.size(), i = 0, start = SIZE_MAX;
  while (i + 2 < n) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t end = i;
        // A four-byte start code's leading zero belongs to it, not the NAL.
        while (end > start && au[end - 1] == 0) --end;
        if (end > start) nals.push_back(au.subspan(start, end - start));
      }
      i += 3;
      start = i;
      continue;
    }
    // Skip quickly: a start code needs a zero at i+2 at least.
    i += au[i + 2] > 1 ? 3 : 1;
  }
  if (start == SIZE_MAX) {
    if (n > 0) nals.push_back(au);  // no start code: one NAL unit
  } else if (start < n) {
    nals.push_back(au.subspan(start));
  }
  return nals;
}

void H264Packetizer::Emit(std::vector<std::vector<uint8_t>>& out, std::span<const uint8_t> head,
                          std::span<const uint8_t> body) {
  std::vector<uint8_t>& p = out.emplace_back(kRTPHeader + head.size() + body.size());
  p[0] = 0x80;
  p[1] = pt_ & 0x7f;
  p[2] = static_cast<uint8_t>(seq_ >> 8);
  p[3] = static_cast<uint8_t>(seq_);
  p[4] = static_cast<uint8_t>(ts_ >> 24);
  p[5] = static_cast<uint8_t>(ts_ >> 16);
  p[6] = static_cast<uint8_t>(ts_ >> 8);
  p[7] = static_cast<uint8_t>(ts_);
  p[8] = static_cast<uint8_t>(ssrc_ >> 24);
  p[9] = static_cast<uint8_t>(ssrc_ >> 16);
  p[10] = static_cast<uint8_t>(ssrc_ >> 8);
  p[11] = static_cast<uint8_t>(ssrc_);
  if (!head.empty()) std::memcpy(p.data() + kRTPHeader, head.data(), head.size());
  if (!body.empty()) std::memcpy(p.data() + kRTPHeader + head.size(), body.data(), body.size());
  ++seq_;
}

std::vector<std::vector<uint8_t>> H264Packetizer::Packetize(std::span<const uint8_t> au,
                                                            uint32_t advance) {
  std::vector<std::vector<uint8_t>> out;
  std::vector<std::span<const uint8_t>> nals;
  for (auto nal : SplitAnnexB(au)) {
    uint8_t type = nal[0] & 0x1f;
    if (type == kNALAccessUnitDelimiter || type == kNALFiller) continue;
    nals.push_back(nal);
  }
  out.reserve(au.size() / kMaxPayload + nals.size() + 1);
  std::vector<uint8_t> agg;  // a STAP-A being filled
  size_t aggCount = 0;
  std::span<const uint8_t> pendingSingle;  // one small NAL waiting for a partner
  auto flush = [&] {
    if (aggCount >= 2) {
      Emit(out, {}, agg);
    } else if (!pendingSingle.empty()) {
      Emit(out, {}, pendingSingle);
    }
    agg.clear();
    aggCount = 0;
    pendingSingle = {};
  };
  for (auto nal : nals) {
    if (nal.size() <= kMaxPayload) {
      // Aggregate while the STAP-A (1 header byte, 2 size bytes per NAL)
      // stays within one packet.
      size_t need = (aggCount == 0 ? 1 + 2 + pendingSingle.size() : agg.size()) + 2 + nal.size();
      if (!pendingSingle.empty() || aggCount > 0) {
        if (need <= kMaxPayload) {
          if (aggCount == 0) {
            agg.push_back(0);  // STAP-A header, NRI filled in below
            agg.push_back(static_cast<uint8_t>(pendingSingle.size() >> 8));
            agg.push_back(static_cast<uint8_t>(pendingSingle.size()));
            agg.insert(agg.end(), pendingSingle.begin(), pendingSingle.end());
            agg[0] = static_cast<uint8_t>((pendingSingle[0] & 0xe0) | kSTAPA);
            aggCount = 1;
            pendingSingle = {};
          }
          agg.push_back(static_cast<uint8_t>(nal.size() >> 8));
          agg.push_back(static_cast<uint8_t>(nal.size()));
          agg.insert(agg.end(), nal.begin(), nal.end());
          // F is the OR of the parts, NRI their highest value.
          uint8_t f = static_cast<uint8_t>((agg[0] | nal[0]) & 0x80);
          uint8_t nri = std::max<uint8_t>(agg[0] & 0x60, nal[0] & 0x60);
          agg[0] = static_cast<uint8_t>(f | nri | kSTAPA);
          ++aggCount;
          continue;
        }
        flush();
      }
      pendingSingle = nal;
      continue;
    }
    flush();
    // FU-A: the NAL header becomes the FU indicator and header.
    uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xe0) | kFUA);
    uint8_t type = nal[0] & 0x1f;
    auto rest = nal.subspan(1);
    constexpr size_t kFragment = kMaxPayload - 2;
    for (size_t off = 0; off < rest.size(); off += kFragment) {
      size_t len = std::min(kFragment, rest.size() - off);
      uint8_t header = type;
      if (off == 0) header |= 0x80;
      if (off + len == rest.size()) header |= 0x40;
      uint8_t head[2] = {indicator, header};
      Emit(out, head, rest.subspan(off, len));
    }
  }
  flush();
  if (!out.empty()) out.back()[1] |= 0x80;  // marker on the access unit's last packet
  ts_ += advance;
  return out;
}

}  // namespace voxharbor::rtc
