// Assembler: H.264 access units from the RTP packets of one received track
// (RFC 6184: single NAL unit packets, STAP-A aggregates, FU-A fragments).
//
//   video::Assembler asm_({});
//   for (;;) {
//     auto frames = asm_.Push(rtp.seq, rtp.ts, rtp.marker, rtp.payload, now);
//     for (auto& f : asm_.Tick(now)) frames.push_back(std::move(f));
//     if (asm_.WantKeyframe(now)) IgnoreError(src.RequestKeyframe());
//     for (auto& f : frames) deliver(f);
//   }
//
// Packets are put back in order in a fixed ring of kRingSlots slots; the
// assembler waits for a point where a keyframe begins, cuts the stream into
// units (one picture each, ended by the marker bit or by a new timestamp)
// and hands them out in order. A hole is waited for at most GiveUp after it
// is noticed; then the unit is discarded and decoding resumes at the next
// keyframe, which WantKeyframe asks the sender for. Malformed units are
// dropped and counted; nothing from the network is reported as an error.
//
// Thread: one assembler belongs to one receive task; it has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "client/video/frame.h"

namespace voxharbor::video {

// AssemblerConfig: a value of 0 or less takes the default.
struct AssemblerConfig {
  base::Duration GiveUp{};  // how long a hole is waited for (200 ms)
  base::Duration MinPLI{};  // shortest spacing of keyframe requests (300 ms)
  base::Duration RePLI{};   // repeat while a keyframe is awaited (1 s)
};

// AssemblerStats: counters since construction.
struct AssemblerStats {
  uint64_t Frames = 0;     // units delivered
  uint64_t Keyframes = 0;  // delivered units with Key
  uint64_t Dropped = 0;    // units discarded as malformed or while a keyframe was awaited
  uint64_t Lost = 0;       // holes given up on
  uint64_t Packets = 0;    // packets offered, refused ones included
  uint64_t Bytes = 0;      // their payload bytes

  friend bool operator==(const AssemblerStats&, const AssemblerStats&) = default;
};

// kErrMalformed: "video: malformed H.264 RTP payload".
extern const base::Error kErrMalformed;

// Depacketized: one unit's payloads turned into Annex-B.
struct Depacketized {
  std::vector<uint8_t> Data;
  bool Key = false;  // a complete NAL unit of type 5 was in it
  // The first SPS NAL unit (without start code) as a range of Data.
  std::optional<std::pair<size_t, size_t>> SPS;  // offset, length
};

// Depacketize: the payloads of one unit, in sequence order, as Annex-B.
// Any malformed payload, an unfinished FU-A or an output above
// kMaxAccessUnit gives kErrMalformed, and the unit is discarded whole.
base::Result<Depacketized> Depacketize(std::span<const std::span<const uint8_t>> payloads);

class Assembler {
 public:
  explicit Assembler(AssemblerConfig cfg = {});

  // Push: offers one RTP packet (the payload is copied) and returns the
  // units it completed, oldest first.
  std::vector<Frame> Push(uint16_t seq, uint32_t ts, bool marker, std::span<const uint8_t> payload,
                          base::MonoTime now);

  // Tick: gives up on a hole older than GiveUp; call it after every packet
  // and whenever a read times out. Returns the units that became complete.
  std::vector<Frame> Tick(base::MonoTime now);

  // WantKeyframe: whether the caller must ask the sender for a keyframe
  // now; a true answer counts as the request sent. A requested keyframe is
  // asked for at most every MinPLI, and repeated every RePLI while the
  // assembler waits for one.
  bool WantKeyframe(base::MonoTime now);

  // RequestKeyframe: makes a keyframe request due (a viewer wants one).
  void RequestKeyframe() { pliDue_ = true; }

  AssemblerStats Stats() const { return stats_; }

  const AssemblerConfig& Config() const { return cfg_; }

 private:
  struct Slot {
    bool valid = false;
    bool marker = false;
    uint16_t seq = 0;
    uint32_t ts = 0;
    std::vector<uint8_t> data;
  };

  Slot& At(uint16_t seq) { return ring_[seq % ring_.size()]; }
  const Slot& At(uint16_t seq) const { return ring_[seq % ring_.size()]; }
  bool Held(uint16_t seq) const;
  void Release(Slot& s);
  void Reset();
  void LoseSync();
  bool StartsKeyframe(uint16_t seq) const;
  void Sync();
  void NoteGap(base::MonoTime now);
  void Assemble(base::MonoTime now, std::vector<Frame>& out);
  void Deliver(uint16_t end, base::MonoTime now, std::vector<Frame>& out);

  AssemblerConfig cfg_;
  std::vector<Slot> ring_;  // kRingSlots slots, made once
  size_t bytes_ = 0;        // payload bytes held
  size_t held_ = 0;         // valid slots
  uint16_t newest_ = 0;
  bool haveNewest_ = false;
  bool synced_ = false;
  uint16_t start_ = 0;  // first sequence number of the next unit
  // The unit walk resumes where it stopped: while walkValid_, every packet
  // from start_ up to (not including) walkNext_ is held, has start_'s
  // timestamp and no marker. Any release or a new start_ clears it, so a
  // unit of n packets costs O(n) walking, not O(n^2).
  uint16_t walkNext_ = 0;
  bool walkValid_ = false;
  bool needKey_ = true;
  std::optional<base::MonoTime> gapSince_;
  uint16_t floor_ = 0;  // while unsynced, packets before it are refused
  bool haveFloor_ = false;
  bool tsInit_ = false;
  uint32_t lastTS_ = 0;
  int64_t extTS_ = 0;
  std::optional<base::MonoTime> lastPLI_;
  bool pliDue_ = true;
  AssemblerStats stats_;
  std::vector<std::span<const uint8_t>> pays_;  // reused between units
};

}  // namespace voxharbor::video
