/*
 * Stores packets by the low bits of their sequence number and tracks the next one due. admit runs
 * before put: it may move next_ or empty the ring so that the packet falls within reach, and put
 * then fills the slot. count_, ends_ and high_ follow from put and remove, and the front is found
 * by walking on from next_.
 */
#include "client/audio/jitter/packet_ring.h"

namespace voxharbor::audio::jitter {

PacketRing::Admit PacketRing::admit(std::uint16_t seq, std::uint8_t flags, bool playing, bool played) {
  const bool marker = flags & kPktEndMarker;
  bool restarted = false;
  if (ref_) {
    int diff = seqDiff(seq, next_);
    // A talk start that finds the ring empty while waiting may begin anew from behind instead of
    // counting as late.
    bool fresh = (flags & kPktTalkStart) && !playing && count_ == 0;
    if (marker && (diff < 0 || diff > kAhead)) return Admit::kIgnore;
    // The distance to high_ must stay within kAhead, or the oldest and newest packets would share
    // slots.
    if (diff < 0 && !played && !playing && static_cast<std::uint16_t>(high_ - seq) <= kAhead) {
      next_ = seq;  // overtook the first packets before playout ever began
    } else if (diff >= -kLateWindow && diff <= -1 && !fresh) {
      return Admit::kLate;
    } else if (diff > kAhead && !playing && count_ > 0) {
      // With 10, 11 and 100 stored, 210 moves the front to 83, so 10 and 11 go. The signed cast
      // keeps the comparison right across the wrap.
      for (auto& sl : slots_) {
        if (sl.valid && static_cast<std::int16_t>(sl.pkt.seq - seq + kAhead) < 0) remove(sl.pkt.seq);
      }
      next_ = static_cast<std::uint16_t>(seq - kAhead);
    } else if (diff < 0 || diff > kAhead) {
      clear();
      // Clearing ref_ makes the block below take seq as the new position.
      ref_ = false;
      restarted = true;
    }
  }
  if (!ref_) {
    ref_ = true;
    next_ = seq;
  }
  return restarted ? Admit::kRestart : Admit::kStore;
}

bool PacketRing::put(const inPacket& pkt) {
  jbSlot& sl = slots_[pkt.seq & kSlotMask];
  if (sl.valid) return false;
  sl.pkt = pkt;
  sl.valid = true;
  // An empty ring takes any packet as its newest, even one numbered below the old high_.
  if (count_ == 0 || seqDiff(pkt.seq, high_) > 0) high_ = pkt.seq;
  ++count_;
  if (pkt.flags & (kPktTalkEnd | kPktEndMarker)) ++ends_;
  return true;
}

void PacketRing::remove(std::uint16_t s) {
  jbSlot& sl = slots_[s & kSlotMask];
  if (!sl.valid) return;
  sl.valid = false;
  --count_;
  // The packet stays readable after valid is cleared, so its flags still tell whether it was
  // counted in ends_.
  if (sl.pkt.flags & (kPktTalkEnd | kPktEndMarker)) --ends_;
}

void PacketRing::clear() {
  for (auto& sl : slots_) sl.valid = false;
  count_ = ends_ = 0;
}

std::uint16_t PacketRing::lowest() const {
  for (int i = 0; i < kSlots; ++i) {
    auto s = static_cast<std::uint16_t>(next_ + i);
    if (slots_[s & kSlotMask].valid) return slots_[s & kSlotMask].pkt.seq;
  }
  return next_;
}

bool PacketRing::dropMarkers() {
  while (count_ > 0) {
    std::uint16_t s = lowest();
    if (!(slots_[s & kSlotMask].pkt.flags & kPktEndMarker)) return true;
    remove(s);
    // Steps past the marker so that playout does not wait for it.
    next_ = static_cast<std::uint16_t>(s + 1);
  }
  return false;
}

int PacketRing::skipStale(std::uint16_t a, int keep) {
  // c is the newest stale number: with high_ 9 and keep 2 it is 7, and the kept part starts at 8.
  auto c = static_cast<std::uint16_t>(high_ - keep);
  if (seqDiff(c, a) < 0) return 0;
  auto start = static_cast<std::uint16_t>(c + 1);
  for (std::uint16_t s = a; seqDiff(s, c) <= 0; ++s) {
    const jbSlot& sl = slots_[s & kSlotMask];
    // The first talk start found wins, since everything from it on is kept.
    if (sl.valid && sl.pkt.seq == s && (sl.pkt.flags & kPktTalkStart)) {
      start = s;
      break;
    }
  }
  int removed = 0;
  for (std::uint16_t s = a; s != start; ++s) {
    if (slots_[s & kSlotMask].valid) {
      remove(s);
      ++removed;
    }
  }
  next_ = start;
  return removed;
}

}  // namespace voxharbor::audio::jitter
