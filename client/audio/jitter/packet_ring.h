// PacketRing: the jitter buffer's stored packets, one slot per sequence
// number within reach of the next one due. It admits packets (putting
// reordered ones back in sequence, refusing late ones, following jumps),
// hands them out in order and skips the stale ones after a stall.
//
//   PacketRing ring;
//   if (ring.admit(seq, flags, playing, played) != PacketRing::Admit::kIgnore && ...)
//     ring.put(inPacket{payload, arrival, ts, 960, seq, flags});
//   if (ring.holds(ring.next())) { inPacket p = ring.at(ring.next()).pkt; ring.remove(p.seq); ring.advance(); }
//
// Only the playback path uses it; it neither locks nor allocates.
#pragma once

#include <array>
#include <cstdint>

#include "client/audio/jitter/in_packet.h"

namespace voxharbor::audio::jitter {

// jbSlot: one slot of the ring.
struct jbSlot {
  inPacket pkt;
  bool valid = false;
};

class PacketRing {
 public:
  static constexpr int kSlots = 128;
  // Sequence numbers index the slots through kSlotMask, so kSlots is a
  // power of two; a packet at most kAhead past the oldest one kept has a
  // slot of its own.
  static_assert(kSlots > 0 && (kSlots & (kSlots - 1)) == 0, "kSlots must be a power of two");
  static constexpr std::uint16_t kSlotMask = kSlots - 1;
  static constexpr int kAhead = kSlots - 1;
  // kLateWindow: a packet up to this far behind the next one due is late
  // (counted and dropped); farther behind, it starts the stream anew.
  static constexpr int kLateWindow = 511;
  static_assert(kLateWindow > kAhead && kLateWindow < 32768);

  // Admit: what admit decided for a packet.
  enum class Admit {
    kStore,    // goes into its slot (unless the slot is taken: put says)
    kRestart,  // the stream starts anew at it: the ring was emptied
    kLate,     // behind the next one due: dropped
    kIgnore,   // an end marker out of reach: dropped
  };
  // admit places the packet seq relative to the stream: it moves next back
  // to a packet that overtook the first ones before playout ever began,
  // drops the packets a jump far ahead leaves out of reach while waiting,
  // and empties the ring for a jump it cannot follow. playing and played
  // tell whether playout runs now and whether it ran since the restart.
  Admit admit(std::uint16_t seq, std::uint8_t flags, bool playing, bool played);
  // put stores an admitted packet; false when its slot is taken (a duplicate).
  bool put(const inPacket& pkt);
  // remove empties the slot of s, if it holds a packet.
  void remove(std::uint16_t s);
  // clear empties every slot; next and the stream start stay.
  void clear();
  // dropMarkers removes the bare end markers at the front; true if a
  // packet with audio remains.
  bool dropMarkers();
  // skipStale, after a stall, removes the packets from a that are older
  // than the newest keep ones, unless a talk start among them begins a
  // spurt that is kept from there on; next moves to the first kept.
  // Returns the packets removed.
  int skipStale(std::uint16_t a, int keep);
  // lowest: the oldest stored sequence number (next when empty).
  std::uint16_t lowest() const;

  const jbSlot& at(std::uint16_t s) const { return slots_[s & kSlotMask]; }
  // holds: the slot of s holds packet s itself.
  bool holds(std::uint16_t s) const { return at(s).valid && at(s).pkt.seq == s; }
  // offset: how far seq is past the next one due.
  int offset(std::uint16_t seq) const { return seqDiff(seq, next_); }
  // spanFrom: packets from s up to the newest, gaps included.
  int spanFrom(std::uint16_t s) const { return static_cast<std::uint16_t>(high_ - s) + 1; }
  void advance() { ++next_; }
  void moveTo(std::uint16_t s) { next_ = s; }

  int count() const { return count_; }  // stored packets
  int ends() const { return ends_; }    // stored packets that end a spurt
  bool started() const { return ref_; }  // a packet set the stream's position
  std::uint16_t next() const { return next_; }  // the next one due
  std::uint16_t high() const { return high_; }  // the newest stored

 private:
  std::array<jbSlot, kSlots> slots_{};
  int count_ = 0;
  int ends_ = 0;
  bool ref_ = false;
  std::uint16_t next_ = 0;
  std::uint16_t high_ = 0;
};

}  // namespace voxharbor::audio::jitter
