// RTP packets; see rtp.h.
#include "client/rtc/media/rtp.h"

#include "client/rtc/internal/bytes.h"

namespace voxharbor::rtc {

// Finds the element by a linear scan. The pointer leads into `extensions`, so a later SetExtension
// that adds an element can leave it dangling.
const RtpExtension* RtpPacket::Extension(uint8_t id) const {
  for (const auto& e : extensions) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// Replaces the first match in place, which keeps the order of the elements. Neither id nor size is
// checked here: AppendRTP silently skips id 0 and data over 255 bytes.
void RtpPacket::SetExtension(uint8_t id, std::vector<uint8_t> data) {
  for (auto& e : extensions) {
    if (e.id == id) {
      e.data = std::move(data);
      return;
    }
  }
  extensions.push_back(RtpExtension{id, std::move(data)});
}

base::Result<RtpPacket> ParseRTP(std::span<const uint8_t> data) {
  static const base::Error kShort = base::NewError("rtc: rtp: packet too short");
  static const base::Error kVersion = base::NewError("rtc: rtp: not version 2");
  static const base::Error kPadding = base::NewError("rtc: rtp: bad padding");
  if (data.size() > kMaxRTPPacket) return base::NewError("rtc: rtp: packet too long");
  Reader r(data);
  uint8_t b0 = r.U8(), b1 = r.U8();
  RtpPacket p;
  p.sequence = r.U16();
  p.timestamp = r.U32();
  p.ssrc = r.U32();
  // One check covers the 12 fixed bytes, so a truncated packet is reported as short before its
  // version is judged.
  if (!r.ok()) return kShort;
  if (b0 >> 6 != 2) return kVersion;
  p.marker = (b1 & 0x80) != 0;
  p.payloadType = b1 & 0x7f;
  int cc = b0 & 0x0f;
  for (int i = 0; i < cc; ++i) p.csrcs.push_back(r.U32());
  if (!r.ok()) return kShort;
  size_t end = data.size();
  if (b0 & 0x20) {
    uint8_t pad = data.back();
    // The last byte counts the padding including itself, so 0 is invalid, and the padding may not
    // reach back into the header or CSRCs. With 14 bytes and 12 already read, at most 2 can be
    // padding.
    if (pad == 0 || pad > end - r.Pos()) return kPadding;
    p.padding = pad;
    end -= pad;
  }
  if (b0 & 0x10) {
    uint16_t profile = r.U16();
    size_t len = size_t{r.U16()} * 4;
    auto ext = r.Take(len);
    // Compared with `end`, not the packet size, so the extension cannot run into the padding.
    if (!r.ok() || r.Pos() > end) return kShort;
    Reader e(ext);
    if (profile == 0xBEDE) {
      while (e.Remaining() > 0) {
        uint8_t h = e.U8();
        if (h == 0) continue;  // padding
        uint8_t id = h >> 4;
        // The low four bits hold the length minus one: 0x31 is id 3 with 2 bytes.
        size_t n = (h & 0x0f) + 1u;
        if (id == 15) break;  // reserved: stop reading elements
        auto d = e.Take(n);
        if (!e.ok()) return base::NewError("rtc: rtp: bad header extension");
        p.extensions.push_back(RtpExtension{id, {d.begin(), d.end()}});
      }
    } else if ((profile & 0xfff0) == 0x1000) {
      while (e.Remaining() > 0) {
        uint8_t id = e.U8();
        if (id == 0) continue;  // padding
        size_t n = e.U8();
        auto d = e.Take(n);
        if (!e.ok()) return base::NewError("rtc: rtp: bad header extension");
        p.extensions.push_back(RtpExtension{id, {d.begin(), d.end()}});
      }
    }
    // Other profiles: the extension is skipped.
  }
  if (r.Pos() > end) return kShort;
  p.payload.assign(data.begin() + static_cast<std::ptrdiff_t>(r.Pos()),
                   data.begin() + static_cast<std::ptrdiff_t>(end));
  return p;
}

void AppendRTP(const RtpPacket& p, std::vector<uint8_t>& out) {
  bool twoByte = false;
  std::vector<const RtpExtension*> exts;
  // The profile word covers the whole extension block, so a single element that needs the two-byte
  // form switches all of them. This has to be settled before anything is written.
  for (const auto& e : p.extensions) {
    if (e.id == 0 || e.data.size() > 255) continue;
    if (e.id > 14 || e.data.empty() || e.data.size() > 16) twoByte = true;
    exts.push_back(&e);
  }
  Writer w(out);
  // The count field has four bits, so CSRCs past the fifteenth are dropped.
  size_t cc = p.csrcs.size() > 15 ? 15 : p.csrcs.size();
  w.U8(static_cast<uint8_t>(0x80 | (p.padding ? 0x20 : 0) | (exts.empty() ? 0 : 0x10) | cc));
  w.U8(static_cast<uint8_t>((p.marker ? 0x80 : 0) | (p.payloadType & 0x7f)));
  w.U16(p.sequence);
  w.U32(p.timestamp);
  w.U32(p.ssrc);
  for (size_t i = 0; i < cc; ++i) w.U32(p.csrcs[i]);
  if (!exts.empty()) {
    w.U16(twoByte ? 0x1000 : 0xBEDE);
    // The length is known only after the elements are written, so its place is held here and
    // filled in below, in 32-bit words without this 4-byte header.
    size_t lenAt = w.Size();
    w.U16(0);
    size_t start = w.Size();
    for (const auto* e : exts) {
      if (twoByte) {
        w.U8(e->id);
        w.U8(static_cast<uint8_t>(e->data.size()));
      } else {
        w.U8(static_cast<uint8_t>(e->id << 4 | (e->data.size() - 1)));
      }
      w.Bytes(e->data);
    }
    while ((w.Size() - start) % 4 != 0) w.U8(0);
    w.Put16(lenAt, static_cast<uint16_t>((w.Size() - start) / 4));
  }
  w.Bytes(p.payload);
  if (p.padding) {
    // Padding of 4 is written as 0, 0, 0, 4, the form ParseRTP reads back from the last byte.
    for (int i = 1; i < p.padding; ++i) w.U8(0);
    w.U8(p.padding);
  }
}

std::vector<uint8_t> MarshalRTP(const RtpPacket& p) {
  std::vector<uint8_t> out;
  out.reserve(12 + p.payload.size() + 32);
  AppendRTP(p, out);
  return out;
}

}  // namespace voxharbor::rtc
