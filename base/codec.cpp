#include "base/codec.h"

#include <array>

#include <cstdio>

#include "base/format.h"
#include "base/text.h"

namespace voxharbor::base {

namespace {

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr std::uint8_t kInvalid = 0xFF;

using DecodeMap = std::array<std::uint8_t, 256>;

constexpr DecodeMap makeDecodeMap(const char* alphabet) {
  DecodeMap m{};
  for (auto& v : m) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) m[static_cast<std::uint8_t>(alphabet[i])] = i;
  return m;
}

constexpr DecodeMap kStdDecode = makeDecodeMap(kStdAlphabet);
constexpr DecodeMap kURLDecode = makeDecodeMap(kURLAlphabet);

std::string encode(ByteView data, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += alphabet[(v >> 18) & 0x3F];
    out += alphabet[(v >> 12) & 0x3F];
    out += alphabet[(v >> 6) & 0x3F];
    out += alphabet[v & 0x3F];
  }
  std::size_t rest = data.size() - i;
  if (rest == 0) return out;
  std::uint32_t v = std::uint32_t(data[i]) << 16;
  if (rest == 2) v |= std::uint32_t(data[i + 1]) << 8;
  out += alphabet[(v >> 18) & 0x3F];
  out += alphabet[(v >> 12) & 0x3F];
  if (rest == 2) {
    out += alphabet[(v >> 6) & 0x3F];
    if (pad) out += '=';
  } else if (pad) {
    out += "==";
  }
  return out;
}

Error corrupt(std::size_t offset) { return MakeError<CorruptInputError>(offset); }

// decode reads src in quanta of four characters, skipping CR and LF, the
// way Go's encoding/base64 does (error offsets included). With pad, a
// final quantum of two or three characters must be filled with '=' to
// four and nothing but CR and LF may follow; without pad, '=' is a foreign
// character. The unused low bits of a short quantum are ignored, as the
// classic decoder ignores them: files written by other tools or edited by
// hand may set them, and refusing such a file would lose what it holds.
Result<Bytes> decode(std::string_view src, const DecodeMap& map, bool pad) {
  Bytes out;
  out.reserve(src.size() / 4 * 3 + 3);
  std::size_t si = 0;
  auto skipNewlines = [&] {
    while (si < src.size() && (src[si] == '\r' || src[si] == '\n')) ++si;
  };
  for (;;) {
    std::uint8_t dbuf[4] = {0, 0, 0, 0};
    int dlen = 4;
    std::size_t trailing = 0;  // offset of data after the padding, or 0
    for (int j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) return out;
        // A lone character, or a short quantum where padding is required:
        // reported at the quantum's start.
        if (j == 1 || pad) return corrupt(si - static_cast<std::size_t>(j));
        dlen = j;
        break;
      }
      const auto in = static_cast<std::uint8_t>(src[si]);
      ++si;
      if (map[in] != kInvalid) {
        dbuf[j] = map[in];
        continue;
      }
      if (in == '\n' || in == '\r') {
        --j;
        continue;
      }
      if (!pad || in != '=') return corrupt(si - 1);
      // Padding: it may only follow two or three characters.
      if (j < 2) return corrupt(si - 1);
      if (j == 2) {  // a second '=' must follow
        skipNewlines();
        if (si == src.size()) return corrupt(src.size());
        if (src[si] != '=') return corrupt(si - 1);
        ++si;
      }
      skipNewlines();
      if (si < src.size()) trailing = si;
      dlen = j;
      break;
    }
    const std::uint32_t v = std::uint32_t(dbuf[0]) << 18 | std::uint32_t(dbuf[1]) << 12 |
                            std::uint32_t(dbuf[2]) << 6 | dbuf[3];
    const auto b0 = static_cast<std::uint8_t>(v >> 16);
    const auto b1 = static_cast<std::uint8_t>(v >> 8);
    const auto b2 = static_cast<std::uint8_t>(v);
    if (dlen == 4) {
      out.push_back(b0);
      out.push_back(b1);
      out.push_back(b2);
      continue;
    }
    if (trailing != 0) return corrupt(trailing);
    out.push_back(b0);
    if (dlen == 3) out.push_back(b1);
    return out;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const Error kErrOddLengthHex = NewError("encoding/hex: odd length hex string");

std::string CorruptInputError::Message() const {
  return "illegal base64 data at input byte " + std::to_string(offset_);
}

std::string InvalidHexByteError::Message() const {
  // The byte as the code point of the same number, followed by the
  // character itself when it is printable.
  char code[8];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(byte_));
  std::string out = "encoding/hex: invalid byte: ";
  out += code;
  if (IsPrint(byte_)) {
    out += " '";
    AppendRune(out, byte_);
    out += '\'';
  }
  return out;
}

std::size_t Base64EncodedLen(std::size_t n) { return (n + 2) / 3 * 4; }

std::size_t Base64URLEncodedLen(std::size_t n) { return n / 3 * 4 + (n % 3 * 8 + 5) / 6; }

std::string Base64Encode(ByteView data) { return encode(data, kStdAlphabet, true); }

Result<Bytes> Base64Decode(std::string_view text) { return decode(text, kStdDecode, true); }

std::string Base64URLEncode(ByteView data) { return encode(data, kURLAlphabet, false); }

Result<Bytes> Base64URLDecode(std::string_view text) { return decode(text, kURLDecode, false); }

std::string HexEncode(ByteView data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out += kLowerHex[b >> 4];
    out += kLowerHex[b & 0xF];
  }
  return out;
}

Result<Bytes> HexDecode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 2);
  std::size_t i = 1;
  for (; i < text.size(); i += 2) {
    int hi = hexValue(text[i - 1]);
    int lo = hexValue(text[i]);
    if (hi < 0) return MakeError<InvalidHexByteError>(static_cast<std::uint8_t>(text[i - 1]));
    if (lo < 0) return MakeError<InvalidHexByteError>(static_cast<std::uint8_t>(text[i]));
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  if (text.size() % 2 == 1) {
    if (hexValue(text.back()) < 0) {
      return MakeError<InvalidHexByteError>(static_cast<std::uint8_t>(text.back()));
    }
    return kErrOddLengthHex;
  }
  return out;
}

}  // namespace voxharbor::base
