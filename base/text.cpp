#include "base/text.h"

#include <glib.h>

namespace voxharbor::base {

namespace {

// Byte classes of the UTF-8 decoder: the allowed range of the second byte
// depends on the first (this rules out overlong forms, surrogates and
// values above U+10FFFF).
struct Lead {
  std::size_t size;
  std::uint8_t lo;
  std::uint8_t hi;
};

Lead leadOf(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool isContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// removedByClean: the characters CleanText drops besides control
// characters: the Arabic letter mark, the left-to-right and right-to-left
// marks, embeddings and overrides, isolates, and the replacement character.
bool removedByClean(char32_t r) {
  return IsControl(r) || r == 0x061C || r == 0x200E || r == 0x200F ||
         (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069) || r == kRuneError;
}

template <class Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (RuneAt c : Runes(s)) AppendRune(out, map(c.rune));
  return out;
}

char32_t lower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(r)));
}

char32_t upper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  return static_cast<char32_t>(g_unichar_toupper(static_cast<gunichar>(r)));
}

// foldKey maps every member of a simple case-folding orbit to one value:
// upper-casing first joins "ſ" with "s" and the Kelvin sign with "k",
// lower-casing then joins title-case forms. The dotted capital I and the
// dotless small i have case mappings but no simple folding (their orbits
// hold only themselves), so they keep their own values.
char32_t foldKey(char32_t r) {
  if (r == 0x0130 || r == 0x0131) return r;
  return lower(upper(r));
}

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  if (p[0] < 0x80) return {p[0], 1};
  Lead lead = leadOf(p[0]);
  if (lead.size == 0 || s.size() < lead.size) return {kRuneError, 1};
  if (p[1] < lead.lo || p[1] > lead.hi) return {kRuneError, 1};
  for (std::size_t i = 2; i < lead.size; ++i) {
    if (!isContinuation(p[i])) return {kRuneError, 1};
  }
  char32_t r;
  switch (lead.size) {
    case 2:
      r = (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
      break;
    case 3:
      r = (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      break;
    default:
      r = (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
          (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      break;
  }
  return {r, lead.size};
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += DecodeRune(s.substr(i)).size;
  return n;
}

bool ValidUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string ToValidUTF8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  bool inBadRun = false;
  for (std::size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      if (!inBadRun) out += replacement;
      inBadRun = true;
    } else {
      out.append(s.substr(i, d.size));
      inBadRun = false;
    }
    i += d.size;
  }
  return out;
}

std::string ScrubUTF8(std::string_view s) {
  return mapRunes(s, [](char32_t r) { return r; });
}

std::string_view TruncRunes(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    if (count == n) return s.substr(0, i);
    i += DecodeRune(s.substr(i)).size;
  }
  return s;
}

std::string_view TruncBytes(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && isContinuation(static_cast<std::uint8_t>(s[n]))) --n;
  return s.substr(0, n);
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    DecodedRune d = DecodeRune(s.substr(start));
    if (!IsSpace(d.rune)) break;
    start += d.size;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last character: at most 3
    // continuation bytes, and only when they form a valid character.
    std::size_t back = 1;
    while (back < 4 && back < end - start &&
           isContinuation(static_cast<std::uint8_t>(s[end - back]))) {
      ++back;
    }
    DecodedRune d = DecodeRune(s.substr(end - back, back));
    if (d.size != back) {  // not one whole character: the last byte alone
      d = DecodeRune(s.substr(end - 1, 1));
      back = 1;
    }
    if (!IsSpace(d.rune)) break;
    end -= back;
  }
  return s.substr(start, end - start);
}

bool IsControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

bool IsInvisibleFormat(char32_t r) {
  if (r == 0x2028 || r == 0x2029) return true;
  if (!ValidRune(r)) return false;
  return g_unichar_type(static_cast<gunichar>(r)) == G_UNICODE_FORMAT;
}

std::string CleanText(std::string_view s, std::size_t n) {
  std::string kept;
  kept.reserve(s.size());
  for (RuneAt c : Runes(s)) {
    // An invalid byte reads as kRuneError and goes with it.
    if (!removedByClean(c.rune)) kept.append(s.substr(c.offset, c.size));
  }
  std::string_view t = TrimSpace(kept);
  if (RuneCount(t) > n) t = TrimSpace(TruncRunes(t, n));
  return std::string(t);
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

std::string ToLower(std::string_view s) {
  // Most names are ASCII: those need no decoding (the snapshot lower-cases
  // 10,000 nicks and channel names for its sort).
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ToLowerASCII(s);
  return mapRunes(s, lower);
}

std::string ToUpper(std::string_view s) { return mapRunes(s, upper); }

bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    DecodedRune x = DecodeRune(a.substr(i));
    DecodedRune y = DecodeRune(b.substr(j));
    if (x.rune != y.rune && foldKey(x.rune) != foldKey(y.rune)) return false;
    i += x.size;
    j += y.size;
  }
  return i == a.size() && j == b.size();
}

}  // namespace voxharbor::base
