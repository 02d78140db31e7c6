// The RTP payload format read here is RFC 6184 in packetization mode 1:
// NAL unit types 1-23 travel whole, 24 (STAP-A) aggregates several NAL
// units behind 16-bit sizes, 28 (FU-A) fragments one NAL unit with start
// (0x80) and end (0x40) bits in its second byte.
#include "client/video/h264_assembler.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "client/video/limits.h"

namespace voxharbor::video {

const base::Error kErrMalformed = base::NewError("video: malformed H.264 RTP payload");

namespace {

using namespace std::chrono_literals;

constexpr base::Duration kDefaultGiveUp = 200ms;
constexpr base::Duration kDefaultMinPLI = 300ms;
constexpr base::Duration kDefaultRePLI = 1s;

// NAL unit types (H.264 table 7-1) and RTP packet types (RFC 6184).
constexpr uint8_t kNalIDR = 5;
constexpr uint8_t kNalSPS = 7;
constexpr uint8_t kNalPPS = 8;
constexpr uint8_t kNalAUD = 9;
constexpr uint8_t kSTAPA = 24;
constexpr uint8_t kFUA = 28;
constexpr uint8_t kFUStart = 0x80;
constexpr uint8_t kFUEnd = 0x40;

// The RTP timestamp runs at 90 kHz.
constexpr int64_t kRTPClock = 90000;
constexpr int64_t kMicrosPerSecond = 1000000;

// SeqLess: a precedes b in 16-bit sequence order (survives the wrap).
bool SeqLess(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)) < 0; }

int SeqDistance(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }

// SaturatingAdd: a + b held at the int64 range; a hostile sender's
// timestamps cannot make the extended timestamp overflow.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

// TicksToMicros: ext x 1,000,000 / 90,000 truncated toward zero, computed
// without overflow (held at the int64 range).
int64_t TicksToMicros(int64_t ext) {
  const int64_t q = ext / kRTPClock, r = ext % kRTPClock;
  int64_t whole;
  if (__builtin_mul_overflow(q, kMicrosPerSecond, &whole)) {
    return q > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return SaturatingAdd(whole, r * kMicrosPerSecond / kRTPClock);
}

base::Duration OrDefault(base::Duration d, base::Duration def) { return d > base::Duration::zero() ? d : def; }

}  // namespace

base::Result<Depacketized> Depacketize(std::span<const std::span<const uint8_t>> payloads) {
  Depacketized out;
  size_t total = 0;
  for (const auto& p : payloads) total += p.size();
  out.Data.reserve(std::min(total + 4 * payloads.size(), kMaxAccessUnit));

  bool inFU = false;
  size_t fuStart = 0;
  // Append refuses to grow the unit past kMaxAccessUnit.
  auto append = [&out](std::span<const uint8_t> bytes) {
    if (bytes.size() > kMaxAccessUnit - out.Data.size()) return false;
    out.Data.insert(out.Data.end(), bytes.begin(), bytes.end());
    return true;
  };
  // Begin puts the start code and returns where the NAL unit begins.
  auto begin = [&append, &out](size_t& at) {
    if (!append(kStartCode)) return false;
    at = out.Data.size();
    return true;
  };
  // Complete examines a finished NAL unit starting at `at`.
  auto complete = [&out](size_t at) {
    const uint8_t type = out.Data[at] & 0x1F;
    if (type == kNalIDR) out.Key = true;
    if (type == kNalSPS && !out.SPS) out.SPS = std::make_pair(at, out.Data.size() - at);
  };

  for (const auto& p : payloads) {
    if (p.empty()) return kErrMalformed;
    const uint8_t t = p[0] & 0x1F;
    if (inFU && t != kFUA) return kErrMalformed;
    if (t >= 1 && t <= 23) {
      size_t at;
      if (!begin(at) || !append(p)) return kErrMalformed;
      complete(at);
    } else if (t == kSTAPA) {
      size_t off = 1;
      while (off < p.size()) {
        if (p.size() - off < 2) return kErrMalformed;
        const size_t n = size_t{p[off]} << 8 | p[off + 1];
        off += 2;
        if (n == 0 || n > p.size() - off) return kErrMalformed;
        size_t at;
        if (!begin(at) || !append(p.subspan(off, n))) return kErrMalformed;
        complete(at);
        off += n;
      }
    } else if (t == kFUA) {
      if (p.size() < 2) return kErrMalformed;
      const uint8_t h = p[1];
      if (h & kFUStart) {
        if (inFU) return kErrMalformed;
        const uint8_t header = static_cast<uint8_t>((p[0] & 0xE0) | (h & 0x1F));
        if (!begin(fuStart) || !append(std::span(&header, 1))) return kErrMalformed;
        inFU = true;
      } else if (!inFU) {
        return kErrMalformed;
      }
      if (!append(p.subspan(2))) return kErrMalformed;
      if (h & kFUEnd) {
        complete(fuStart);
        inFU = false;
      }
    } else {
      return kErrMalformed;  // 0, 25-27 (STAP-B, MTAPs), 29 (FU-B), 30-31
    }
  }
  if (inFU) return kErrMalformed;
  return out;
}

Assembler::Assembler(AssemblerConfig cfg) : ring_(kRingSlots) {
  cfg_.GiveUp = OrDefault(cfg.GiveUp, kDefaultGiveUp);
  cfg_.MinPLI = OrDefault(cfg.MinPLI, kDefaultMinPLI);
  cfg_.RePLI = OrDefault(cfg.RePLI, kDefaultRePLI);
  pays_.reserve(kRingSlots);
}

bool Assembler::Held(uint16_t seq) const {
  const Slot& s = At(seq);
  return s.valid && s.seq == seq;
}

void Assembler::Release(Slot& s) {
  if (!s.valid) return;
  bytes_ -= s.data.size();
  --held_;
  s.valid = false;
  walkValid_ = false;
  if (s.data.capacity() > kKeepSlotCapacity) {
    std::vector<uint8_t>().swap(s.data);
  } else {
    s.data.clear();
  }
}

void Assembler::Reset() {
  // The newest packet first: after a restart the ring often holds only it.
  if (haveNewest_) Release(At(newest_));
  for (size_t i = 0; i < ring_.size() && held_ > 0; ++i) Release(ring_[i]);
  bytes_ = 0;
  haveNewest_ = false;
  synced_ = false;
  haveFloor_ = false;
  gapSince_.reset();
  LoseSync();
}

void Assembler::LoseSync() {
  if (!needKey_) {
    needKey_ = true;
    pliDue_ = true;
  }
}

bool Assembler::StartsKeyframe(uint16_t seq) const {
  if (!Held(seq)) return false;
  if (haveFloor_ && SeqLess(seq, floor_)) return false;
  const Slot& s = At(seq);
  const std::vector<uint8_t>& p = s.data;
  if (p.empty()) return false;
  const uint8_t t = p[0] & 0x1F;
  uint8_t first = t;  // the type of the first NAL unit the packet carries
  if (t == kSTAPA && p.size() >= 4) first = p[3] & 0x1F;
  if (first == kNalSPS || first == kNalPPS || first == kNalAUD) return true;
  const bool idr = first == kNalIDR ||
                   (t == kFUA && p.size() >= 2 && (p[1] & kFUStart) && (p[1] & 0x1F) == kNalIDR);
  if (!idr) return false;
  // An IDR slice begins a unit only when the packet before it ended one.
  const uint16_t prev = static_cast<uint16_t>(seq - 1);
  if (!Held(prev)) return false;
  const Slot& ps = At(prev);
  return ps.marker || ps.ts != s.ts;
}

void Assembler::Sync() {
  if (!haveNewest_) return;
  const uint16_t first = static_cast<uint16_t>(newest_ - (kRingSlots - 1));
  std::optional<uint16_t> cand;
  for (size_t i = 0; i < kRingSlots; ++i) {
    const uint16_t s = static_cast<uint16_t>(first + i);
    if (Held(s) && StartsKeyframe(s)) {
      cand = s;
      break;
    }
  }
  if (!cand) return;
  // Take in the packets before it that belong to the same unit (NAL units
  // sent ahead of the SPS, such as SEI).
  uint16_t st = *cand;
  const uint32_t ts = At(st).ts;
  for (size_t i = 0; i + 1 < kRingSlots; ++i) {
    const uint16_t p = static_cast<uint16_t>(st - 1);
    if (!Held(p) || At(p).ts != ts || At(p).marker) break;
    if (haveFloor_ && SeqLess(p, floor_)) break;
    st = p;
  }
  for (uint16_t s = first, i = 0; s != st && i < kRingSlots; ++s, ++i) {
    if (Held(s)) Release(At(s));
  }
  start_ = st;
  walkValid_ = false;
  synced_ = true;
  haveFloor_ = false;
  gapSince_.reset();
}

void Assembler::NoteGap(base::MonoTime now) {
  if (!gapSince_) gapSince_ = now;
}

std::vector<Frame> Assembler::Push(uint16_t seq, uint32_t ts, bool marker,
                                   std::span<const uint8_t> payload, base::MonoTime now) {
  std::vector<Frame> out;
  ++stats_.Packets;
  stats_.Bytes += payload.size();
  if (payload.empty()) return out;

  if (haveNewest_) {
    const int d = SeqDistance(seq, newest_);
    if (d < -kMaxSeqJump || d > kMaxSeqJump) Reset();
  }
  if (synced_ && SeqLess(seq, start_)) return out;  // its unit is done with
  if (!synced_ && haveFloor_ && SeqLess(seq, floor_)) return out;

  Slot& slot = At(seq);
  if (slot.valid && slot.seq == seq) return out;  // duplicate
  Release(slot);
  slot.valid = true;
  slot.marker = marker;
  slot.seq = seq;
  slot.ts = ts;
  slot.data.assign(payload.begin(), payload.end());
  bytes_ += payload.size();
  ++held_;
  if (!haveNewest_ || SeqLess(newest_, seq)) {
    newest_ = seq;
    haveNewest_ = true;
  }
  if (bytes_ > kMaxHeldBytes) {
    Reset();
    return out;
  }

  if (!synced_) {
    const uint16_t next = static_cast<uint16_t>(seq + 1);
    if (StartsKeyframe(seq) || (Held(next) && StartsKeyframe(next))) Sync();
  }
  Assemble(now, out);
  return out;
}

void Assembler::Assemble(base::MonoTime now, std::vector<Frame>& out) {
  for (;;) {
    if (!synced_) return;
    if (!Held(start_)) {
      if (SeqLess(start_, newest_)) NoteGap(now);
      return;
    }
    const uint32_t ts0 = At(start_).ts;
    std::optional<uint16_t> end;
    uint16_t s = start_;
    size_t k = 0;
    if (walkValid_) {
      s = walkNext_;
      k = static_cast<uint16_t>(walkNext_ - start_);
    }
    for (; k < kRingSlots; ++k, ++s) {
      if (!Held(s)) {
        walkNext_ = s;
        walkValid_ = true;
        if (SeqLess(s, newest_)) NoteGap(now);  // a hole; else still arriving
        return;
      }
      const Slot& sl = At(s);
      if (sl.ts != ts0) {  // a new picture: the marker was lost
        end = static_cast<uint16_t>(s - 1);
        break;
      }
      if (sl.marker) {
        end = s;
        break;
      }
      if (s == newest_) {  // the rest is still on its way
        walkNext_ = static_cast<uint16_t>(s + 1);
        walkValid_ = true;
        return;
      }
    }
    if (!end) {
      walkNext_ = s;
      walkValid_ = true;
      return;
    }
    Deliver(*end, now, out);
  }
}

void Assembler::Deliver(uint16_t end, base::MonoTime now, std::vector<Frame>& out) {
  gapSince_.reset();
  const uint32_t ts = At(start_).ts;
  pays_.clear();
  for (uint16_t s = start_;; ++s) {
    pays_.emplace_back(At(s).data);
    if (s == end) break;
  }
  auto unit = Depacketize(pays_);
  pays_.clear();
  for (uint16_t s = start_;; ++s) {
    Release(At(s));
    if (s == end) break;
  }
  start_ = static_cast<uint16_t>(end + 1);
  walkValid_ = false;

  if (!unit.ok()) {
    ++stats_.Dropped;
    LoseSync();
    return;
  }
  if (needKey_ && !unit->Key) {
    ++stats_.Dropped;
    return;
  }
  needKey_ = false;

  Frame f;
  f.Key = unit->Key;
  f.TS = ts;
  if (unit->SPS) {
    auto info = ParseSPS(std::span(unit->Data).subspan(unit->SPS->first, unit->SPS->second));
    if (info.ok()) f.SPS = *info;
  }
  if (!tsInit_) {
    tsInit_ = true;
  } else {
    extTS_ = SaturatingAdd(extTS_, static_cast<int32_t>(ts - lastTS_));
  }
  lastTS_ = ts;
  f.PTS = TicksToMicros(extTS_);
  f.Recv = now;
  f.Data = std::move(unit->Data);
  ++stats_.Frames;
  if (f.Key) ++stats_.Keyframes;
  out.push_back(std::move(f));
}

std::vector<Frame> Assembler::Tick(base::MonoTime now) {
  std::vector<Frame> out;
  if (!synced_ || !gapSince_ || now - *gapSince_ < cfg_.GiveUp) return out;
  ++stats_.Lost;
  gapSince_.reset();
  if (Held(start_)) {
    // Drop what arrived of the incomplete unit.
    const uint32_t ts0 = At(start_).ts;
    uint16_t s = start_;
    for (size_t k = 0; k < kRingSlots; ++k, ++s) {
      if (Held(s) && At(s).ts == ts0) Release(At(s));
      if (s == newest_) break;
    }
  }
  floor_ = start_;
  haveFloor_ = true;
  synced_ = false;
  LoseSync();
  pliDue_ = true;
  Sync();
  Assemble(now, out);
  return out;
}

bool Assembler::WantKeyframe(base::MonoTime now) {
  const base::Duration since =
      lastPLI_ ? base::Duration(now - *lastPLI_) : base::Duration::max();
  if ((pliDue_ && since >= cfg_.MinPLI) || (needKey_ && since >= cfg_.RePLI)) {
    lastPLI_ = now;
    pliDue_ = false;
    return true;
  }
  return false;
}

}  // namespace voxharbor::video
