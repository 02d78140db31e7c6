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
  const uint8_t* d = au.data();
  size_t n = au.size(), start = SIZE_MAX, i = 2;
  auto close = [&](size_t end) {
    // A four-byte start code's leading zero belongs to it, not the NAL.
    while (end > start && d[end - 1] == 0) --end;
    if (end > start) nals.push_back(au.subspan(start, end - start));
  };
  while (i < n) {
    // Start codes end in 0x01: find the next one (memchr is vectorised).
    const void* hit = std::memchr(d + i, 1, n - i);
    if (!hit) break;
    size_t j = static_cast<size_t>(static_cast<const uint8_t*>(hit) - d);
    if (d[j - 1] == 0 && d[j - 2] == 0) {
      if (start != SIZE_MAX) close(j - 2);
      start = j + 1;
    }
    i = j + 1;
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
  const uint8_t header[kRTPHeader] = {
      0x80,
      static_cast<uint8_t>(pt_ & 0x7f),
      static_cast<uint8_t>(seq_ >> 8),
      static_cast<uint8_t>(seq_),
      static_cast<uint8_t>(ts_ >> 24),
      static_cast<uint8_t>(ts_ >> 16),
      static_cast<uint8_t>(ts_ >> 8),
      static_cast<uint8_t>(ts_),
      static_cast<uint8_t>(ssrc_ >> 24),
      static_cast<uint8_t>(ssrc_ >> 16),
      static_cast<uint8_t>(ssrc_ >> 8),
      static_cast<uint8_t>(ssrc_),
  };
  // Reserve and append (no zero fill first: the payload is copied once).
  std::vector<uint8_t>& p = out.emplace_back();
  p.reserve(kRTPHeader + head.size() + body.size());
  p.insert(p.end(), header, header + kRTPHeader);
  p.insert(p.end(), head.begin(), head.end());
  p.insert(p.end(), body.begin(), body.end());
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
