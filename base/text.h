// UTF-8 text helpers: decoding, cutting, trimming and cleaning.
//
// Text from servers, users and files may hold any bytes. These helpers read
// it the way our JSON layer does: a byte that does not begin a valid UTF-8
// sequence counts as one character U+FFFD.
//
//   for (base::RuneAt c : base::Runes(s)) { if (c.rune == base::kRuneError) ... }
//   std::string nick = base::CleanText(raw, 32);
//   std::string_view id = base::TruncBytes(uid, 64);
//
// Unicode properties come from GLib, never from the C locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace voxharbor::base {

// kRuneError is U+FFFD, the replacement character.
inline constexpr char32_t kRuneError = 0xFFFD;
// kMaxRune is the largest Unicode code point.
inline constexpr char32_t kMaxRune = 0x10FFFF;

// DecodedRune is one character read from UTF-8: the code point and the
// number of bytes it took.
struct DecodedRune {
  char32_t rune;
  std::size_t size;
};

// DecodeRune reads the first character of s. An invalid or truncated
// sequence, an overlong form, a surrogate or a value above U+10FFFF gives
// {kRuneError, 1}; an empty s gives {kRuneError, 0}. A valid encoded U+FFFD
// gives {kRuneError, 3}.
DecodedRune DecodeRune(std::string_view s);

// RuneAt is one character of a text with its byte offset.
struct RuneAt {
  std::size_t offset;
  char32_t rune;
  std::size_t size;
};

// RuneRange iterates the characters of a text; made by Runes(s). The text
// must outlive the range.
class RuneRange {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = RuneAt;
    using difference_type = std::ptrdiff_t;
    using pointer = const RuneAt*;
    using reference = const RuneAt&;

    Iterator() = default;
    Iterator(std::string_view s, std::size_t offset) : s_(s) { load(offset); }
    const RuneAt& operator*() const { return cur_; }
    const RuneAt* operator->() const { return &cur_; }
    Iterator& operator++() {
      load(cur_.offset + cur_.size);
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.cur_.offset == b.cur_.offset;
    }

   private:
    void load(std::size_t offset) {
      DecodedRune d = DecodeRune(offset < s_.size() ? s_.substr(offset) : std::string_view());
      cur_ = RuneAt{offset, d.rune, d.size};
    }
    std::string_view s_;
    RuneAt cur_{0, kRuneError, 0};
  };

  explicit RuneRange(std::string_view s) : s_(s) {}
  Iterator begin() const { return Iterator(s_, 0); }
  Iterator end() const { return Iterator(s_, s_.size()); }

 private:
  std::string_view s_;
};

// Runes returns a range over the characters of s (invalid bytes one by one
// as kRuneError).
inline RuneRange Runes(std::string_view s) { return RuneRange(s); }

// RuneCount returns the number of characters in s, an invalid byte counting
// as one.
std::size_t RuneCount(std::string_view s);

// ValidUTF8 reports whether s is entirely valid UTF-8.
bool ValidUTF8(std::string_view s);

// ValidRune reports whether r is a Unicode scalar value (not a surrogate,
// at most U+10FFFF).
bool ValidRune(char32_t r);

// AppendRune appends the UTF-8 form of r to out; a value that is not a
// valid rune is written as U+FFFD.
void AppendRune(std::string& out, char32_t r);

// ToValidUTF8 returns s with every run of consecutive invalid bytes replaced
// by one copy of replacement (which may be empty).
std::string ToValidUTF8(std::string_view s, std::string_view replacement = "\xEF\xBF\xBD");

// ScrubUTF8 returns s with every invalid byte replaced by its own U+FFFD,
// the way our decoders read such text.
std::string ScrubUTF8(std::string_view s);

// TruncRunes returns the first n characters of s (all of s when it has no
// more), without trimming. Bytes are kept as they are; an invalid byte
// counts as one character.
std::string_view TruncRunes(std::string_view s, std::size_t n);

// TruncBytes returns s when it has at most n bytes, else s cut to at most n
// bytes at the last UTF-8 character start that is not after byte n (a
// continuation byte at position n moves the cut back).
std::string_view TruncBytes(std::string_view s, std::size_t n);

// IsSpace reports whether r is Unicode white space: U+0009 to U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
bool IsSpace(char32_t r);

// TrimSpace returns s without leading and trailing white space (IsSpace).
std::string_view TrimSpace(std::string_view s);

// IsControl reports whether r is a control character: U+0000 to U+001F or
// U+007F to U+009F.
bool IsControl(char32_t r);

// IsInvisibleFormat reports whether r is a format character (Unicode
// general category Cf: soft hyphen, zero-width and bidirectional marks,
// embeddings, overrides, isolates, the byte order mark, ...) or U+2028 or
// U+2029.
bool IsInvisibleFormat(char32_t r);

// CleanText prepares a text from a server or a user for display and
// storage: it removes control characters (tab, line feed and carriage
// return included), U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069, U+FFFD and bytes that are not valid UTF-8; trims white space at
// both ends; and when more than n characters remain, keeps the first n and
// trims the end again. The result is valid UTF-8.
std::string CleanText(std::string_view s, std::size_t n);

// ToLowerASCII / ToUpperASCII change only the letters A-Z / a-z; all other
// bytes stay.
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);

// ToLower / ToUpper map every character by the Unicode simple case mapping
// (one character to one character). Invalid bytes become U+FFFD.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// EqualFold reports whether a and b are equal under Unicode simple case
// folding ("Go" and "GO", "ſ" and "s", "K" and the Kelvin sign).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace voxharbor::base
