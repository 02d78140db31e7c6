// RTCP packets; see rtcp.h.
#include "client/rtc/media/rtcp.h"

#include "client/rtc/internal/bytes.h"
#include "client/rtc/media/rtp.h"

namespace voxharbor::rtc {
namespace {

// For the two feedback types, 205 and 206, the header's count field holds a format instead: 1 is a
// generic NACK on 205 and a PLI on 206, and 4 is a FIR on 206.
constexpr uint8_t kSR = 200, kRR = 201, kSDES = 202, kRTPFB = 205, kPSFB = 206;

// Does not check for the end of the data itself. Callers read their blocks first, then test r.ok()
// and drop the whole result if it failed.
ReceptionReport ReadBlock(Reader& r) {
  ReceptionReport b;
  b.ssrc = r.U32();
  b.fractionLost = r.U8();
  uint32_t lost = r.U24();
  // The loss is a signed 24-bit number, negative when duplicates outnumber losses. Bit 23 is
  // carried into the top byte, so 0xffffff becomes -1.
  b.totalLost = (lost & 0x800000) ? static_cast<int32_t>(lost | 0xff000000u) : static_cast<int32_t>(lost);
  b.highestSeq = r.U32();
  b.jitter = r.U32();
  b.lsr = r.U32();
  b.dlsr = r.U32();
  return b;
}

void WriteBlock(Writer& w, const ReceptionReport& b) {
  w.U32(b.ssrc);
  w.U8(b.fractionLost);
  int32_t lost = b.totalLost;
  // Clamped to what 24 bits can hold. Without this a loss of 0x800000 would be read back as
  // -8388608.
  if (lost > 0x7fffff) lost = 0x7fffff;
  if (lost < -0x800000) lost = -0x800000;
  w.U24(static_cast<uint32_t>(lost) & 0xffffff);
  w.U32(b.highestSeq);
  w.U32(b.jitter);
  w.U32(b.lsr);
  w.U32(b.dlsr);
}

// Header: version 2, count/format, type; the length is patched by End.
size_t Begin(Writer& w, uint8_t count, uint8_t type) {
  // An offset, not a pointer, since the buffer may move as it grows. It is also not 0 when earlier
  // packets are already in the buffer.
  size_t at = w.Size();
  w.U8(static_cast<uint8_t>(0x80 | (count & 0x1f)));
  w.U8(type);
  w.U16(0);
  return at;
}

void End(Writer& w, size_t at) {
  // RTCP lengths count 32-bit words without the first one: a PLI of 12 bytes gets 12 / 4 - 1 = 2.
  // The packet must therefore be a multiple of 4 bytes long.
  w.Put16(at + 2, static_cast<uint16_t>((w.Size() - at) / 4 - 1));
}

}  // namespace

uint64_t NTPFromUnixMicros(int64_t micros) {
  constexpr uint64_t kEpochOffset = 2208988800ull;  // 1900 to 1970 in seconds
  uint64_t secs = static_cast<uint64_t>(micros / 1000000) + kEpochOffset;
  // The rest of the second becomes a fraction of 2^32: 1500000 microseconds give 2208988801
  // seconds and 500000 * 2^32 / 1000000 = 0x80000000. The remainder is under 2^20, so the shift
  // fits in 64 bits.
  uint64_t frac = (static_cast<uint64_t>(micros % 1000000) << 32) / 1000000;
  return secs << 32 | frac;
}

// Walks a compound packet header by header. One bad packet fails the whole call, and those decoded
// before it are not returned.
base::Result<std::vector<RtcpPacket>> ParseRTCP(std::span<const uint8_t> data) {
  static const base::Error kShort = base::NewError("rtc: rtcp: packet too short");
  static const base::Error kBad = base::NewError("rtc: rtcp: malformed packet");
  if (data.size() > kMaxRTPPacket) return base::NewError("rtc: rtcp: packet too long");
  std::vector<RtcpPacket> out;
  Reader all(data);
  if (data.size() < 4) return kShort;
  while (all.Remaining() > 0) {
    uint8_t b0 = all.U8(), type = all.U8();
    // The field counts words without the header, so the body is four times its value, and 0 means
    // an empty body.
    size_t len = (size_t{all.U16()} + 1) * 4 - 4;
    auto body = all.Take(len);
    // Checked before the body is used, since the stated length may be more than what is left.
    if (!all.ok()) return kShort;
    if (b0 >> 6 != 2) return kBad;
    uint8_t count = b0 & 0x1f;
    if (b0 & 0x20) {
      // Padding only on the last packet; its last byte counts the bytes.
      if (body.empty() || body.back() > body.size()) return kBad;
      body = body.first(body.size() - body.back());
    }
    // Past the cap packets are no longer decoded, but the loop goes on so that the remaining
    // headers are still checked.
    if (out.size() >= kMaxRTCPPackets) continue;
    // A reader of its own keeps a packet with a wrong count from reading into the next one. Bytes
    // left over at the end of the body are ignored.
    Reader r(body);
    switch (type) {
      case kSR: {
        SenderReport sr;
        sr.ssrc = r.U32();
        sr.ntpTime = r.U64();
        sr.rtpTime = r.U32();
        sr.packetCount = r.U32();
        sr.octetCount = r.U32();
        // count comes from five bits, so at most 31 blocks are read before the check below.
        for (int i = 0; i < count; ++i) sr.reports.push_back(ReadBlock(r));
        if (!r.ok()) return kShort;
        out.emplace_back(std::move(sr));
        break;
      }
      case kRR: {
        ReceiverReport rr;
        rr.ssrc = r.U32();
        for (int i = 0; i < count; ++i) rr.reports.push_back(ReadBlock(r));
        if (!r.ok()) return kShort;
        out.emplace_back(std::move(rr));
        break;
      }
      case kSDES: {
        // One entry per chunk, so the cap holds per chunk, not per packet.
        for (int i = 0; i < count && r.Remaining() >= 4 && out.size() < kMaxRTCPPackets; ++i) {
          Sdes s;
          s.ssrc = r.U32();
          while (r.ok()) {
            uint8_t item = r.U8();
            if (item == 0) break;
            uint8_t n = r.U8();
            auto text = r.Take(n);
            // Item 1 is the CNAME. Other items are passed over by their length.
            if (item == 1) s.cname.assign(text.begin(), text.end());
          }
          // Reached after the end marker or after running out of data. Only the second is an
          // error.
          if (!r.ok()) return kShort;
          // Chunks end on a 32-bit boundary.
          while (r.Pos() % 4 != 0 && r.Remaining() > 0) r.U8();
          out.emplace_back(std::move(s));
        }
        break;
      }
      case kRTPFB: {
        // Other transport feedback is kept as type and format only, so a caller can see that it
        // was there.
        if (count != 1) {
          out.emplace_back(OtherRTCP{type, count});
          break;
        }
        Nack n;
        n.senderSSRC = r.U32();
        n.mediaSSRC = r.U32();
        if (!r.ok()) return kShort;
        while (r.Remaining() >= 4) {
          // A pair names one lost packet and flags the 16 after it: PID 12 with mask 0x0009 means
          // 12, 13 and 16. The cast lets the numbers run over from 65535 to 0.
          uint16_t pid = r.U16(), blp = r.U16();
          n.lost.push_back(pid);
          for (int bit = 0; bit < 16; ++bit) {
            if (blp & (1u << bit)) n.lost.push_back(static_cast<uint16_t>(pid + bit + 1));
          }
          // Tested once per pair, and a pair adds up to 17 numbers, so the list ends at 1041 or
          // fewer.
          if (n.lost.size() > 1024) break;  // bounded: 64 bytes of FCI at most matter
        }
        out.emplace_back(std::move(n));
        break;
      }
      case kPSFB: {
        if (count == 1) {
          Pli p;
          p.senderSSRC = r.U32();
          p.mediaSSRC = r.U32();
          if (!r.ok()) return kShort;
          out.emplace_back(p);
        } else if (count == 4) {
          Fir f;
          f.senderSSRC = r.U32();
          r.U32();  // media source, unused (zero)
          if (!r.ok()) return kShort;
          // An entry is 8 bytes: SSRC, sequence number and three reserved bytes. A shorter rest is
          // ignored.
          while (r.Remaining() >= 8) {
            FirEntry e;
            e.ssrc = r.U32();
            e.seq = r.U8();
            r.U24();
            f.entries.push_back(e);
          }
          out.emplace_back(std::move(f));
        } else {
          out.emplace_back(OtherRTCP{type, count});
        }
        break;
      }
      default:
        // An unknown type is no error, so the packets after it are still decoded.
        out.emplace_back(OtherRTCP{type, count});
        break;
    }
  }
  return out;
}

// Appends behind what out already holds, so several calls build one compound packet.
void AppendRTCP(const RtcpPacket& pkt, std::vector<uint8_t>& out) {
  Writer w(out);
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, SenderReport>) {
          // The count field has five bits, so blocks past the 31st are left out.
          size_t n = std::min<size_t>(p.reports.size(), 31);
          size_t at = Begin(w, static_cast<uint8_t>(n), kSR);
          w.U32(p.ssrc);
          w.U64(p.ntpTime);
          w.U32(p.rtpTime);
          w.U32(p.packetCount);
          w.U32(p.octetCount);
          for (size_t i = 0; i < n; ++i) WriteBlock(w, p.reports[i]);
          End(w, at);
        } else if constexpr (std::is_same_v<T, ReceiverReport>) {
          size_t n = std::min<size_t>(p.reports.size(), 31);
          size_t at = Begin(w, static_cast<uint8_t>(n), kRR);
          w.U32(p.ssrc);
          for (size_t i = 0; i < n; ++i) WriteBlock(w, p.reports[i]);
          End(w, at);
        } else if constexpr (std::is_same_v<T, Nack>) {
          size_t at = Begin(w, 1, kRTPFB);
          w.U32(p.senderSSRC);
          w.U32(p.mediaSSRC);
          // Pack into PID + bitmask pairs, in the order given.
          size_t i = 0;
          while (i < p.lost.size()) {
            uint16_t pid = p.lost[i++];
            uint16_t blp = 0;
            while (i < p.lost.size()) {
              // Distance from the PID, modulo 2^16, so 0 after 65535 is 1. For 12, 13, 16 the
              // distances 1 and 4 set bits 0 and 3, giving mask 0x0009. A duplicate has distance 0
              // and starts a new pair, as does a number before the PID, so a list sorted by age
              // packs best.
              uint16_t d = static_cast<uint16_t>(p.lost[i] - pid);
              if (d < 1 || d > 16) break;
              blp = static_cast<uint16_t>(blp | (1u << (d - 1)));
              ++i;
            }
            w.U16(pid);
            w.U16(blp);
          }
          End(w, at);
        } else if constexpr (std::is_same_v<T, Pli>) {
          size_t at = Begin(w, 1, kPSFB);
          w.U32(p.senderSSRC);
          w.U32(p.mediaSSRC);
          End(w, at);
        } else if constexpr (std::is_same_v<T, Fir>) {
          size_t at = Begin(w, 4, kPSFB);
          w.U32(p.senderSSRC);
          w.U32(0);
          for (const auto& e : p.entries) {
            w.U32(e.ssrc);
            w.U8(e.seq);
            w.U24(0);
          }
          End(w, at);
        } else if constexpr (std::is_same_v<T, Sdes>) {
          size_t at = Begin(w, 1, kSDES);
          w.U32(p.ssrc);
          // The item's length is a single byte, so a longer name is cut.
          size_t n = std::min<size_t>(p.cname.size(), 255);
          w.U8(1);
          w.U8(static_cast<uint8_t>(n));
          w.Bytes({reinterpret_cast<const uint8_t*>(p.cname.data()), n});
          // This zero ends the item list, and more zeros fill the last word so that the division
          // in End comes out even. For the name "me" that is 4 + 4 + 2 + 2 + 1 = 13 bytes, filled
          // to 16.
          w.U8(0);
          while (w.Size() % 4 != at % 4) w.U8(0);
          End(w, at);
        } else {
          // The body was not kept when parsing, so only a header with length 0 is written.
          size_t at = Begin(w, p.count, p.type);
          End(w, at);
        }
      },
      pkt);
}

// Packets follow each other in the order given, without separators, as each header carries its own
// length.
std::vector<uint8_t> MarshalRTCP(const std::vector<RtcpPacket>& pkts) {
  std::vector<uint8_t> out;
  for (const auto& p : pkts) AppendRTCP(p, out);
  return out;
}

}  // namespace voxharbor::rtc
