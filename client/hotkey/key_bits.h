// keyBits: a set of evdev key codes 0..767 in the kernel's own bitmap
// layout (bit code % 8 of byte code / 8), as EVIOCGBIT(EV_KEY) and
// EVIOCGKEY fill it.
//
//   keyBits caps;
//   caps.set(30);                 // KEY_A
//   caps.has(30);                 // true
//   caps.intersects(relevant);    // shares a code with another set
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace voxharbor::hotkey {

// kKeyCodeLimit: key codes at and above this are outside the bitmap (the
// kernel's KEY_MAX is 767).
inline constexpr unsigned kKeyCodeLimit = 768;

struct keyBits {
  static constexpr size_t kBytes = kKeyCodeLimit / 8;  // 96
  std::array<uint8_t, kBytes> b{};

  bool has(unsigned code) const { return code < kKeyCodeLimit && (b[code / 8] >> (code % 8)) & 1; }
  void set(unsigned code) {
    if (code < kKeyCodeLimit) b[code / 8] |= static_cast<uint8_t>(1u << (code % 8));
  }
  void clear() { b.fill(0); }
  // hasAny: some code of the list is in the set.
  bool hasAny(std::span<const uint16_t> codes) const {
    for (uint16_t c : codes) {
      if (has(c)) return true;
    }
    return false;
  }
  // intersects: the two sets share a code.
  bool intersects(const keyBits& o) const {
    for (size_t i = 0; i < kBytes; i++) {
      if (b[i] & o.b[i]) return true;
    }
    return false;
  }
  std::span<uint8_t> bytes() { return b; }
};

}  // namespace voxharbor::hotkey
