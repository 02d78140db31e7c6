// Byte codecs: Base64 (standard with padding, URL-safe without padding) and
// lower-case hexadecimal.
//
//   std::string text = base::Base64Encode(seed);          // 44 characters for 32 bytes
//   base::Result<base::Bytes> raw = base::Base64Decode(text);
//   if (!raw.ok()) return base::Wrap("identity", raw.error());
//   std::string id = base::Base64URLEncode(deviceId);     // no '=' padding
//   std::string fp = base::HexEncode(digest);             // "3f0a..."
//
// Decoders read what the classic decoder reads: they reject characters
// outside the alphabet and missing or misplaced padding, but ignore the
// unused low bits of the last character ("Zh==" reads as "f", like the
// canonical "Zg=="), so stored texts that another tool wrote that way load.
// Encoders always write the canonical form. As with the usual Base64
// readers, CR and LF characters inside the text are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace voxharbor::base {

// Bytes is an owned byte sequence; ByteView a borrowed one.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// AsBytes views the bytes of a text; AsText the bytes as a text.
inline ByteView AsBytes(std::string_view s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
inline std::string_view AsText(ByteView b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}
inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// CorruptInputError: a Base64 text that does not decode. Offset is the
// byte position in the input where it went wrong. Text: "illegal base64
// data at input byte N".
class CorruptInputError final : public ErrorBase {
 public:
  explicit CorruptInputError(std::size_t offset) : offset_(offset) {}
  std::string Message() const override;
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// kErrOddLengthHex: "encoding/hex: odd length hex string".
extern const Error kErrOddLengthHex;

// InvalidHexByteError: a character that is no hexadecimal digit. Text:
// "encoding/hex: invalid byte: U+0067 'g'" (the character as a code point
// and quoted).
class InvalidHexByteError final : public ErrorBase {
 public:
  explicit InvalidHexByteError(std::uint8_t byte) : byte_(byte) {}
  std::string Message() const override;
  std::uint8_t byte() const { return byte_; }

 private:
  std::uint8_t byte_;
};

// Base64Encode: standard alphabet (A-Z a-z 0-9 + /), padded with '=' to a
// multiple of 4 characters.
std::string Base64Encode(ByteView data);
inline std::string Base64Encode(std::string_view data) { return Base64Encode(AsBytes(data)); }

// Base64Decode: the inverse of Base64Encode; a CorruptInputError for text
// that is not the canonical padded encoding of some bytes.
Result<Bytes> Base64Decode(std::string_view text);

// Base64EncodedLen: characters for n bytes, padding included.
std::size_t Base64EncodedLen(std::size_t n);

// Base64URLEncode: URL-safe alphabet (A-Z a-z 0-9 - _), no padding.
std::string Base64URLEncode(ByteView data);
inline std::string Base64URLEncode(std::string_view data) { return Base64URLEncode(AsBytes(data)); }

// Base64URLDecode: the inverse of Base64URLEncode; padding characters are
// refused like any other foreign character.
Result<Bytes> Base64URLDecode(std::string_view text);

// Base64URLEncodedLen: characters for n bytes without padding.
std::size_t Base64URLEncodedLen(std::size_t n);

// HexEncode: two lower-case hexadecimal digits per byte.
std::string HexEncode(ByteView data);
inline std::string HexEncode(std::string_view data) { return HexEncode(AsBytes(data)); }

// HexDecode: digits of either case; kErrOddLengthHex or an
// InvalidHexByteError otherwise. An invalid digit is reported before an odd
// length.
Result<Bytes> HexDecode(std::string_view text);

}  // namespace voxharbor::base
