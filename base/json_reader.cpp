// The one JSON lexer: Reader takes values from the text in order (for
// records, trees and skipped members alike), and ObjectReader matches an
// object's members to a record's fields as they come.
#include <array>
#include <charconv>
#include <exception>
#include <limits>
#include <string>

#include "base/json.h"
#include "base/text.h"

namespace voxharbor::base::json {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Bytes that go into a string as they are: anything but '"', '\\', control
// characters and (when the text is kept) the bytes of UTF-8 sequences,
// which are checked.
constexpr std::array<bool, 256> PlainBytes(bool any_high) {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x100; ++c) t[c] = c != '"' && c != '\\' && (any_high || c < 0x80);
  return t;
}
constexpr std::array<bool, 256> kPlain = PlainBytes(false);
constexpr std::array<bool, 256> kSkipPlain = PlainBytes(true);

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex4 reads four hex digits at q, or gives -1.
long Hex4(const char* q, const char* end) {
  if (end - q < 4) return -1;
  long v = 0;
  for (int k = 0; k < 4; ++k) {
    int h = HexValue(q[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Length of the valid UTF-8 sequence that starts at p (a byte >= 0x80), or
// 0 when the byte does not begin one (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
std::size_t ValidSequenceAt(const char* p, const char* end) {
  auto at = [&](std::ptrdiff_t k) -> unsigned {
    return k < end - p ? static_cast<unsigned char>(p[k]) : 0u;
  };
  auto cont = [](unsigned b) { return b >= 0x80 && b <= 0xBF; };
  unsigned b0 = at(0);
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(at(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    unsigned b1 = at(1);
    unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    return b1 >= lo && b1 <= hi && cont(at(2)) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    unsigned b1 = at(1);
    unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return b1 >= lo && b1 <= hi && cont(at(2)) && cont(at(3)) ? 4 : 0;
  }
  return 0;
}

// TooLargeMagnitude tells, for a number out of the range of a double,
// whether it is too large rather than too small: whether the decimal
// exponent of its first non-zero digit is positive. The mantissa runs from
// digits to mantissa_end, the exponent part (if any) to end.
bool TooLargeMagnitude(const char* digits, const char* mantissa_end, const char* end) {
  bool found = false, after_point = false;
  std::int64_t int_digits = 0, frac_zeros = 0;
  for (const char* q = digits; q != mantissa_end; ++q) {
    if (*q == '.') {
      after_point = true;
      continue;
    }
    if (!found && *q == '0') {
      if (after_point) ++frac_zeros;
      continue;
    }
    if (!found) {
      found = true;
      if (after_point) break;
    }
    if (!after_point) ++int_digits;
  }
  if (!found) return false;  // zero
  const std::int64_t lead = int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1);
  std::int64_t exp = 0;
  bool exp_negative = false;
  const char* q = mantissa_end;
  if (q != end) {
    ++q;  // 'e' or 'E'
    if (*q == '+' || *q == '-') exp_negative = *q++ == '-';
    for (; q != end; ++q) {
      if (exp < 1000000000) exp = exp * 10 + (*q - '0');  // saturates far past any range
    }
  }
  return lead + (exp_negative ? -exp : exp) > 0;
}

bool HasNonASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// FoldedKeyEquals: the keys are equal without regard to letter case.
bool FoldedKeyEquals(std::string_view field, std::string_view key) {
  // Folding keeps ASCII keys at their length, so an ASCII key of another
  // length cannot match.
  if (field.size() != key.size() && !HasNonASCII(field) && !HasNonASCII(key)) return false;
  return EqualFold(field, key);
}

}  // namespace

// ---- Reader: errors ----

Reader::Reader(std::string_view text)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

bool Reader::Bad() {
  if (!syntax_failed_) {
    syntax_failed_ = true;
    auto offset = static_cast<std::size_t>(p_ - begin_);
    syntax_ = MakeError<SyntaxError>("json: syntax error at offset " + std::to_string(offset), offset);
  }
  return false;
}

bool Reader::Eof() {
  if (!syntax_failed_) {
    syntax_failed_ = true;
    syntax_ = MakeError<SyntaxError>("json: unexpected end of input",
                                     static_cast<std::size_t>(end_ - begin_));
  }
  return false;
}

bool Reader::TooDeep() {
  if (!syntax_failed_) {
    syntax_failed_ = true;
    syntax_ = MakeError<SyntaxError>("json: exceeded max depth", static_cast<std::size_t>(p_ - begin_));
  }
  return false;
}

// ---- Reader: values ----

Kind Reader::Peek() {
  if (syntax_failed_) return Kind::kBad;
  SkipSpace();
  if (p_ == end_) {
    Eof();
    return Kind::kBad;
  }
  switch (*p_) {
    case '{':
      return Kind::kObject;
    case '[':
      return Kind::kArray;
    case '"':
      return Kind::kString;
    case 't':
    case 'f':
      return Kind::kBool;
    case 'n':
      return Kind::kNull;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      return Kind::kNumber;
    default:
      Bad();
      return Kind::kBad;
  }
}

bool Reader::Literal(std::string_view word) {
  for (char c : word) {
    if (p_ == end_) return Eof();
    if (*p_ != c) return Bad();
    ++p_;
  }
  ++values_;
  return true;
}

bool Reader::ReadNull() {
  if (Peek() != Kind::kNull) return false;
  Literal("null");
  return true;
}

void Reader::ReadBool(bool& v) {
  if (Peek() != Kind::kBool) {
    Bad();
    return;
  }
  const bool value = *p_ == 't';
  if (Literal(value ? "true" : "false")) v = value;
}

void Reader::ReadNumber(Number& n) {
  if (Peek() != Kind::kNumber) {
    Bad();
    return;
  }
  ScanNumber(&n);
}

void Reader::ReadString(std::string& v) {
  if (Peek() != Kind::kString) {
    Bad();
    return;
  }
  ScanString(&v);
}

// ScanString takes the string at '"' into *out (unescaped, invalid UTF-8
// repaired), or only checks it when out is null.
bool Reader::ScanString(std::string* out) {
  ++p_;  // '"'
  const auto& plain = out != nullptr ? kPlain : kSkipPlain;
  const char* run = p_;
  while (p_ != end_ && plain[static_cast<unsigned char>(*p_)]) ++p_;
  if (p_ != end_ && *p_ == '"') {  // the usual case: nothing to unescape
    if (out != nullptr) out->assign(run, p_);
    ++p_;
    ++values_;
    return true;
  }
  if (out != nullptr) out->assign(run, p_);
  for (;;) {
    run = p_;
    // A run goes on over valid multi-byte sequences too, which are kept as
    // they are: text that is not ASCII is copied a run at a time instead of
    // a character at a time.
    for (;;) {
      while (p_ != end_ && plain[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x80) break;
      const std::size_t len = ValidSequenceAt(p_, end_);
      if (len == 0) break;
      p_ += static_cast<std::ptrdiff_t>(len);
    }
    if (out != nullptr) out->append(run, p_);
    if (p_ == end_) return Eof();
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      ++values_;
      return true;
    }
    if (c < 0x20) return Bad();
    if (c >= 0x80) {  // only when kept: a byte of no valid sequence
      *out += kReplacement;
      ++p_;
      continue;
    }
    // A backslash escape.
    ++p_;
    if (p_ == end_) return Eof();
    char plain_char = 0;
    switch (*p_) {
      case '"': plain_char = '"'; break;
      case '\\': plain_char = '\\'; break;
      case '/': plain_char = '/'; break;
      case 'b': plain_char = '\b'; break;
      case 'f': plain_char = '\f'; break;
      case 'n': plain_char = '\n'; break;
      case 'r': plain_char = '\r'; break;
      case 't': plain_char = '\t'; break;
      case 'u': {
        long u = Hex4(p_ + 1, end_);
        if (u < 0) return Bad();
        p_ += 4;
        if (u >= 0xD800 && u <= 0xDBFF) {
          long low = (end_ - p_ >= 7 && p_[1] == '\\' && p_[2] == 'u') ? Hex4(p_ + 3, end_) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            if (out != nullptr) {
              AppendRune(*out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                   (static_cast<char32_t>(low) - 0xDC00));
            }
            p_ += 6;
          } else if (out != nullptr) {
            *out += kReplacement;  // a lone high surrogate
          }
        } else if (out != nullptr) {
          // A lone low surrogate reads as U+FFFD.
          AppendRune(*out, u >= 0xDC00 && u <= 0xDFFF ? kRuneError : static_cast<char32_t>(u));
        }
        break;
      }
      default:
        return Bad();
    }
    if (plain_char != 0 && out != nullptr) *out += plain_char;
    ++p_;
  }
}

// ScanNumber takes -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? into *n,
// or only checks it when n is null.
bool Reader::ScanNumber(Number* n) {
  const char* start = p_;
  bool negative = false;
  if (*p_ == '-') {
    negative = true;
    ++p_;
  }
  if (p_ == end_) return Eof();
  const char* digits = p_;
  if (*p_ == '0') {
    ++p_;
  } else if (IsDigit(*p_)) {
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  } else {
    return Bad();
  }
  const char* int_end = p_;
  bool whole = true;
  if (p_ != end_ && *p_ == '.') {
    whole = false;
    ++p_;
    if (p_ == end_) return Eof();
    if (!IsDigit(*p_)) return Bad();
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  }
  const char* mantissa_end = p_;
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    whole = false;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return Eof();
    if (!IsDigit(*p_)) return Bad();
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  }
  ++values_;
  if (n == nullptr) return true;
  if (whole) {
    std::uint64_t u = 0;
    bool fits = true;
    if (int_end - digits <= 19) {  // cannot overflow
      for (const char* q = digits; q != int_end; ++q) u = u * 10 + static_cast<unsigned>(*q - '0');
    } else {
      auto [end, ec] = std::from_chars(digits, int_end, u);
      fits = ec == std::errc() && end == int_end;
    }
    if (fits && !negative) {
      n->type = Number::kUint;
      n->u = u;
      return true;
    }
    if (fits && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      n->type = Number::kInt;
      n->i = static_cast<std::int64_t>(0 - u);
      return true;
    }
    // Too large for 64 bits: read it as a float, as JSON readers do.
  }
  double d = 0;
  auto [end, ec] = std::from_chars(start, p_, d);
  if (ec == std::errc::result_out_of_range) {
    // Past the range of a double: a huge magnitude reads as infinite (it
    // fits no member), a tiny one as 0, as Go's reader takes them.
    d = TooLargeMagnitude(digits, mantissa_end, p_) ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) d = -d;
  } else if (ec != std::errc() || end != p_) {
    p_ = start;
    return Bad();
  }
  n->type = Number::kFloat;
  n->f = d;
  return true;
}

// ---- Reader: containers ----

bool Reader::Enter() {
  if (depth_ >= kMaxDepth) return TooDeep();
  ++depth_;
  ++p_;  // '[' or '{'
  first_ = true;
  return true;
}

void Reader::BeginArray() {
  if (Peek() != Kind::kArray) {
    Bad();
    return;
  }
  Enter();
}

// NextIn is the step shared by arrays and objects: false at the closing
// bracket (the container is done) or on a fault; else true, past the comma
// that stands before every member but the first.
bool Reader::NextIn(char close) {
  if (syntax_failed_) return false;
  SkipSpace();
  if (p_ == end_) return Eof();
  if (*p_ == close) {
    ++p_;
    --depth_;
    ++values_;
    first_ = false;
    return false;
  }
  if (first_) {
    first_ = false;
    return true;
  }
  if (*p_ != ',') return Bad();
  ++p_;
  return true;
}

bool Reader::NextElement() { return NextIn(']'); }

void Reader::BeginObject() {
  if (Peek() != Kind::kObject) {
    Bad();
    return;
  }
  Enter();
}

bool Reader::NextKey(std::string_view& key) {
  if (!NextIn('}')) return false;
  SkipSpace();
  if (p_ == end_) return Eof();
  if (*p_ != '"') return Bad();
  const char* start = p_ + 1;
  const char* q = start;
  while (q != end_ && kPlain[static_cast<unsigned char>(*q)]) ++q;
  if (q != end_ && *q == '"') {  // nothing to unescape: the key is the text
    key = std::string_view(start, static_cast<std::size_t>(q - start));
    p_ = q + 1;
  } else {
    if (!ScanString(&key_)) return false;
    --values_;  // a key is not a value
    key = key_;
  }
  SkipSpace();
  if (p_ == end_) return Eof();
  if (*p_ != ':') return Bad();
  ++p_;
  return true;
}

// SkipValue takes one value, checking it; nesting is bounded by Enter, so
// the recursion is too.
bool Reader::SkipValue() {
  switch (Peek()) {
    case Kind::kBad:
      return false;
    case Kind::kNull:
      return Literal("null");
    case Kind::kBool:
      return Literal(*p_ == 't' ? "true" : "false");
    case Kind::kNumber:
      return ScanNumber(nullptr);
    case Kind::kString:
      return ScanString(nullptr);
    case Kind::kArray:
      if (!Enter()) return false;
      while (NextElement()) {
        if (!SkipValue()) return false;
      }
      return !syntax_failed_;
    case Kind::kObject: {
      if (!Enter()) return false;
      std::string_view key;
      while (NextKey(key)) {
        if (!SkipValue()) return false;
      }
      return !syntax_failed_;
    }
  }
  return false;
}

void Reader::Skip() {
  if (!syntax_failed_) SkipValue();
}

std::string_view Reader::SkipText() {
  if (Peek() == Kind::kBad) return {};
  const char* start = p_;
  if (!SkipValue()) return {};
  return std::string_view(start, static_cast<std::size_t>(p_ - start));
}

std::size_t Reader::SizeHint() {
  constexpr int kLookAheadDepth = 3;
  if (depth_ >= kLookAheadDepth || Peek() != Kind::kArray) return 0;
  Reader ahead(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
  ahead.depth_ = depth_;
  ahead.BeginArray();
  std::size_t n = 0;
  while (ahead.NextElement()) {
    if (!ahead.SkipValue()) return 0;
    ++n;
  }
  return ahead.syntax_failed_ ? 0 : n;
}

void Reader::End() {
  if (syntax_failed_) return;
  SkipSpace();
  if (p_ != end_) Bad();
}

// ---- ObjectReader ----

ObjectReader::ObjectReader(Reader& in, std::string_view type)
    : in_(in), type_(type), uncaught_(std::uncaught_exceptions()) {}

ObjectReader::~ObjectReader() noexcept(false) {
  if (std::uncaught_exceptions() > uncaught_) return;
  Read();
}

void ObjectReader::Add(std::string_view key, void* target,
                       void (*read)(Reader&, void*, const void*), const void* arg) {
  const Entry e{key, target, read, arg};
  if (count_ < kInline) {
    inline_[count_] = e;
  } else {
    more_.push_back(e);
  }
  ++count_;
}

const ObjectReader::Entry* ObjectReader::Match(std::string_view key) {
  auto at = [&](std::size_t i) -> const Entry& { return i < kInline ? inline_[i] : more_[i - kInline]; };
  // An exact match first, looked for from the field after the last one
  // matched, then the first field equal without regard to letter case.
  std::size_t i = hint_ < count_ ? hint_ : 0;
  for (std::size_t k = 0; k < count_; ++k, ++i) {
    if (i == count_) i = 0;
    if (at(i).key == key) {
      hint_ = i + 1;
      return &at(i);
    }
  }
  for (i = 0; i < count_; ++i) {
    if (FoldedKeyEquals(at(i).key, key)) return &at(i);
  }
  return nullptr;
}

void ObjectReader::Read() {
  const Kind kind = in_.Peek();
  if (kind == Kind::kBad) return;
  if (in_.failed()) {
    in_.Skip();
    return;
  }
  if (kind == Kind::kNull) {
    in_.ReadNull();
    return;
  }
  if (kind != Kind::kObject) {
    in_.Mismatch(kind, type_);
    return;
  }
  in_.BeginObject();
  std::string_view key;
  while (in_.NextKey(key)) {
    const Entry* e = in_.failed() ? nullptr : Match(key);
    if (e == nullptr) {
      in_.Skip();
      continue;
    }
    e->read(in_, e->target, e->arg);
    if (in_.failed() && !in_.syntax_failed()) in_.AddKey(e->key);
  }
}

}  // namespace voxharbor::base::json
