/*
 * Builds two text forms: quoted strings and durations. AppendQuoted splits its input into runes,
 * writes stray bytes as \xHH itself and passes the rest to appendEscapedRune, which asks IsPrint
 * whether a character may stay. FormatDuration fills a fixed buffer from its end, so the unit goes
 * in before its digits and the sign last; w is the index of the first byte in use.
 */
#include "base/format.h"

#include <glib.h>

#include <cstdint>

#include "base/text.h"

namespace voxharbor::base {

namespace {

// Writes exactly `digits` hex digits, highest first, padding with zeros and dropping higher bits:
// 0x1f with 2 digits uses shifts 4 and 0 and gives "1f".
void appendHex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 0xF];
}

void appendEscapedRune(std::string& out, char32_t r) {
  // Must come before the IsPrint test: both characters are printable and would go out unescaped.
  if (r == '"' || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (!ValidRune(r)) {
    out += "\\u";
    appendHex(out, kRuneError, 4);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

// fmtFrac writes the fraction of v below 10^prec backwards into buf ending
// at w, without trailing zeros and with its point (nothing when it is
// zero); it returns the new start and v / 10^prec.
std::size_t fmtFrac(char* buf, std::size_t w, std::uint64_t& v, int prec) {
  // Turns true at the first nonzero digit from the right and stays so. With v = 1500 and prec = 3,
  // two zeros are skipped, then "5" and "." are written, leaving v = 1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    std::uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

std::size_t fmtInt(char* buf, std::size_t w, std::uint64_t v) {
  if (v == 0) {
    // The loop below writes nothing for zero, but "1m0s" needs the digit.
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

bool IsPrint(char32_t r) {
  // The ASCII blank is itself a space separator, a category the switch refuses.
  if (r == ' ') return true;
  if (r < 0x20 || r == 0x7F || !ValidRune(r)) return false;
  switch (g_unichar_type(static_cast<gunichar>(r))) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  for (RuneAt c : Runes(s)) {
    // A real U+FFFD takes three bytes in UTF-8, so size 1 marks a byte that failed to decode.
    if (c.rune == kRuneError && c.size == 1) {
      auto byte = static_cast<std::uint8_t>(s[c.offset]);
      out += "\\x";
      appendHex(out, byte, 2);
      continue;
    }
    appendEscapedRune(out, c.rune);
  }
  out += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  // Longest form: "-2562047h47m16.854775808s", 25 bytes.
  char buf[32];
  std::size_t w = sizeof buf;
  const std::int64_t n = d.count();
  const bool neg = n < 0;
  // Unsigned negation keeps the most negative value exact.
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  constexpr std::uint64_t kMicro = 1000, kMilli = 1000000, kSecond = 1000000000;
  if (u < kSecond) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      return "0s";
    } else if (u < kMicro) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < kMilli) {
      prec = 3;
      buf[--w] = '\xB5';  // U+00B5 MICRO SIGN in UTF-8: C2 B5
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // fmtFrac leaves whole seconds in u. For 3723500000000 ns it writes ".5" and leaves 3723,
    // which splits into 3 s, 2 min and 1 h: "1h2m3.5s".
    w = fmtFrac(buf, w, u, 9);
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace voxharbor::base
