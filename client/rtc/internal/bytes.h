// Bounds-checked big-endian reading and writing of packet fields.
//
// Packets from the network are never cast to structs: every field is read
// through a Reader that fails (and stays failed) when the bytes run out.
//
//   Reader r(packet);
//   uint8_t b0 = r.U8();
//   uint16_t seq = r.U16();
//   if (!r.ok()) return error;
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace voxharbor::rtc {

// Reader: reads fields in order; after a short read every further read
// gives zeros and ok() is false.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}

  bool ok() const { return ok_; }
  size_t Remaining() const { return ok_ ? data_.size() - pos_ : 0; }
  size_t Pos() const { return pos_; }

  uint8_t U8() {
    auto b = Take(1);
    return b.empty() ? 0 : b[0];
  }
  uint16_t U16() {
    auto b = Take(2);
    return b.empty() ? 0 : static_cast<uint16_t>(b[0] << 8 | b[1]);
  }
  uint32_t U24() {
    auto b = Take(3);
    return b.empty() ? 0 : (uint32_t{b[0]} << 16 | uint32_t{b[1]} << 8 | b[2]);
  }
  uint32_t U32() {
    auto b = Take(4);
    return b.empty() ? 0
                     : (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
  }
  uint64_t U64() {
    uint64_t hi = U32();
    return hi << 32 | U32();
  }
  // Take: the next n bytes, or an empty span (and failure) when short.
  std::span<const uint8_t> Take(size_t n) {
    if (!ok_ || data_.size() - pos_ < n) {
      ok_ = false;
      return {};
    }
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  bool Skip(size_t n) { return Take(n).size() == n && ok_; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Writer: appends big-endian fields to a byte vector.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v >> 8));
    out_.push_back(static_cast<uint8_t>(v));
  }
  void U24(uint32_t v) {
    out_.push_back(static_cast<uint8_t>(v >> 16));
    U16(static_cast<uint16_t>(v));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v >> 16));
    U16(static_cast<uint16_t>(v));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v >> 32));
    U32(static_cast<uint32_t>(v));
  }
  void Bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  size_t Size() const { return out_.size(); }
  // Put16: overwrites two bytes at an earlier position.
  void Put16(size_t at, uint16_t v) {
    out_[at] = static_cast<uint8_t>(v >> 8);
    out_[at + 1] = static_cast<uint8_t>(v);
  }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace voxharbor::rtc
