// JSON reading and writing: our parser (UTF-8 repair, bounded nesting,
// linear time, error texts without input), the tree writer over nlohmann's
// and the checked conversions of the built-in types.
#include "base/json.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cstring>

#include "base/text.h"

namespace voxharbor::base::json {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Length of the valid UTF-8 sequence that starts at s[i] (a byte >= 0x80),
// or 0 when the byte does not begin one (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
std::size_t ValidSequenceAt(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parser reads JSON text (RFC 8259) into a tree in one pass. It is our own
// rather than nlohmann's for three reasons: nlohmann's reader rejects a
// whole document for one invalid UTF-8 byte or one lone surrogate escape,
// where we read U+FFFD (one per invalid byte, as Go does); its object
// builder searches for an earlier member of the same key on every insert,
// so a wide object costs quadratic time; and it is several times slower.
// Repeated keys are all kept, in order; readers take the last match.
// Errors carry only an offset, never input text.
class Parser {
 public:
  explicit Parser(std::string_view s) : p_(s.data()), begin_(s.data()), end_(s.data() + s.size()) {}

  Error Document(Json& out) {
    if (!Value(out, 0)) return error_;
    SkipSpace();
    if (p_ != end_) return Bad();
    return {};
  }

 private:
  bool Value(Json& out, int depth) {
    SkipSpace();
    if (p_ == end_) return Eof();
    switch (*p_) {
      case '{':
        return Object(out, depth + 1);
      case '[':
        return Array(out, depth + 1);
      case '"': {
        std::string str;
        if (!String(str)) return false;
        out = Json(std::move(str));
        return true;
      }
      case 't':
        return Literal("true", out, Json(true));
      case 'f':
        return Literal("false", out, Json(false));
      case 'n':
        return Literal("null", out, Json(nullptr));
      default:
        return Number(out);
    }
  }

  bool Literal(std::string_view word, Json& out, Json value) {
    for (char c : word) {
      if (p_ == end_) return Eof();
      if (*p_ != c) return Fail();
      ++p_;
    }
    out = std::move(value);
    return true;
  }

  bool Object(Json& out, int depth) {
    if (depth > kMaxDepth) return TooDeep();
    ++p_;  // '{'
    // Members collect on a scratch stack shared by all levels and move into
    // the object, sized once, when it closes.
    const std::size_t base = scratch_.size();
    SkipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      out = Json(Json::value_t::object);
      return true;
    }
    for (;;) {
      SkipSpace();
      if (p_ == end_) return Eof();
      if (*p_ != '"') return Fail();
      std::string key;
      if (!String(key)) return false;
      SkipSpace();
      if (p_ == end_) return Eof();
      if (*p_ != ':') return Fail();
      ++p_;
      Json v;
      if (!Value(v, depth)) return false;
      scratch_.emplace_back(std::move(key), std::move(v));
      SkipSpace();
      if (p_ == end_) return Eof();
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return Fail();
      ++p_;
      break;
    }
    out = Json(Json::value_t::object);
    auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    members.reserve(scratch_.size() - base);
    for (std::size_t k = base; k < scratch_.size(); ++k) {
      members.emplace_back(std::move(scratch_[k].first), std::move(scratch_[k].second));
    }
    scratch_.resize(base);
    return true;
  }

  bool Array(Json& out, int depth) {
    if (depth > kMaxDepth) return TooDeep();
    ++p_;  // '['
    out = Json(Json::value_t::array);
    auto& arr = out.get_ref<Json::array_t&>();
    SkipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      arr.emplace_back();
      if (!Value(arr.back(), depth)) return false;
      SkipSpace();
      if (p_ == end_) return Eof();
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return Fail();
      ++p_;
      return true;
    }
  }

  // String reads a string at '"' into out, repairing invalid UTF-8.
  bool String(std::string& out) {
    ++p_;  // '"'
    for (;;) {
      const char* run = p_;
      while (p_ != end_) {
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_) return Eof();
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return Fail();
      if (c >= 0x80) {
        std::size_t len = ValidSequenceAt(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        if (len == 0) {
          out += kReplacement;
          ++p_;
        } else {
          out.append(p_, len);
          p_ += len;
        }
        continue;
      }
      // A backslash escape.
      ++p_;
      if (p_ == end_) return Eof();
      switch (*p_) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          long u = Hex4(p_ + 1);
          if (u < 0) return Fail();
          p_ += 4;
          if (u >= 0xD800 && u <= 0xDBFF) {
            long low = (end_ - p_ >= 7 && p_[1] == '\\' && p_[2] == 'u') ? Hex4(p_ + 3) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              AppendRune(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                  (static_cast<char32_t>(low) - 0xDC00));
              p_ += 6;
            } else {
              out += kReplacement;  // a lone high surrogate
            }
          } else if (u >= 0xDC00 && u <= 0xDFFF) {
            out += kReplacement;  // a lone low surrogate
          } else {
            AppendRune(out, static_cast<char32_t>(u));
          }
          break;
        }
        default:
          return Fail();
      }
      ++p_;
    }
  }

  // Hex4 reads four hex digits at q, or gives -1.
  long Hex4(const char* q) const {
    if (end_ - q < 4) return -1;
    long v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = HexValue(q[k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  // Number reads -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; whole
  // numbers that fit become int64 (negative) or uint64, all others double.
  bool Number(Json& out) {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_) return Eof();
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return Fail();
    }
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      whole = false;
      ++p_;
      if (p_ == end_) return Eof();
      if (*p_ < '0' || *p_ > '9') return Fail();
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    const char* mantissa_end = p_;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return Eof();
      if (*p_ < '0' || *p_ > '9') return Fail();
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (whole) {
      const char* digits = start + (negative ? 1 : 0);
      std::uint64_t u = 0;
      auto [end, ec] = std::from_chars(digits, p_, u);
      if (ec == std::errc() && end == p_) {
        if (!negative) {
          out = Json(static_cast<Json::number_unsigned_t>(u));
          return true;
        }
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          out = Json(static_cast<Json::number_integer_t>(0 - u));
          return true;
        }
      }
      // Too large for 64 bits: read it as a float, as JSON readers do.
    }
    double d = 0;
    auto [end, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      // Past the range of a double: a huge magnitude reads as infinite (it
      // fits no member), a tiny one as 0, as Go's reader takes them.
      d = TooLargeMagnitude(start + (negative ? 1 : 0), mantissa_end, p_)
              ? std::numeric_limits<double>::infinity()
              : 0.0;
      if (negative) d = -d;
    } else if (ec != std::errc() || end != p_) {
      return Fail();
    }
    out = Json(d);
    return true;
  }

  // TooLargeMagnitude tells, for a number out of the range of a double,
  // whether it is too large rather than too small: whether the decimal
  // exponent of its first non-zero digit is positive. The mantissa runs
  // from digits to mantissa_end, the exponent part (if any) to end.
  static bool TooLargeMagnitude(const char* digits, const char* mantissa_end, const char* end) {
    // Position of the first non-zero digit relative to the decimal point.
    std::int64_t lead = 0;  // exponent of the first non-zero digit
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
    lead = int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1);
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

  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool Fail() {
    error_ = Bad();
    return false;
  }
  Error Bad() const {
    auto offset = static_cast<std::size_t>(p_ - begin_);
    return MakeError<SyntaxError>("json: syntax error at offset " + std::to_string(offset), offset);
  }
  bool Eof() {
    error_ = MakeError<SyntaxError>("json: unexpected end of input",
                                    static_cast<std::size_t>(end_ - begin_));
    return false;
  }
  bool TooDeep() {
    error_ = MakeError<SyntaxError>("json: exceeded max depth", static_cast<std::size_t>(p_ - begin_));
    return false;
  }

  const char* p_;
  const char* begin_;
  const char* end_;
  Error error_;
  std::vector<std::pair<std::string, Json>> scratch_;
};

std::string FormatNumber(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float: {
      char buf[64];
      double d = v.get<double>();
      auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general);
      std::string s(buf, res.ptr);
      // Keep the mark of a fraction so that 1.0 does not read as 1.
      if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos) s += ".0";
      return s;
    }
    default:
      return "?";
  }
}

std::string_view KindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

bool HasNonASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

bool FoldedKeyEquals(std::string_view member, std::string_view key) {
  // Folding keeps ASCII keys at their length, so an ASCII key of another
  // length cannot match.
  if (member.size() != key.size() && !HasNonASCII(member) && !HasNonASCII(key)) return false;
  return EqualFold(member, key);
}

bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Scanner walks JSON text for SplitObject: it finds where values end
// without building them.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  std::size_t pos() const { return i_; }
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void SkipSpace() {
    while (i_ < s_.size() && IsSpaceByte(s_[i_])) ++i_;
  }
  // Expect consumes c or fails.
  Error Expect(char c) {
    SkipSpace();
    if (at_end()) return Eof();
    if (s_[i_] != c) return Bad();
    ++i_;
    return {};
  }
  // String consumes a string at the current position (a '"').
  Error String() {
    ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return {};
      }
      if (static_cast<unsigned char>(c) < 0x20) return Bad();
      i_ += c == '\\' ? 2 : 1;
    }
    return Eof();
  }
  // Value consumes one value and returns its text.
  Error Value(std::string_view& text) {
    SkipSpace();
    if (at_end()) return Eof();
    std::size_t start = i_;
    char c = s_[i_];
    if (c == '"') {
      if (Error err = String()) return err;
    } else if (c == '{' || c == '[') {
      if (Error err = Nested()) return err;
    } else {
      while (i_ < s_.size() && IsScalarByte(s_[i_])) ++i_;
      if (i_ == start) return Bad();
    }
    text = s_.substr(start, i_ - start);
    return {};
  }

  Error Eof() const { return MakeError<SyntaxError>("json: unexpected end of input", s_.size()); }
  Error Bad() const {
    return MakeError<SyntaxError>("json: syntax error at offset " + std::to_string(i_), i_);
  }

 private:
  static bool IsScalarByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '-' || c == '+' || c == '.';
  }
  // Nested consumes an array or object with balanced brackets.
  Error Nested() {
    std::vector<char> closers;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '"') {
        if (Error err = String()) return err;
        continue;
      }
      if (c == '{' || c == '[') {
        if (closers.size() + 1 >= static_cast<std::size_t>(kMaxDepth)) {
          return MakeError<SyntaxError>("json: exceeded max depth", i_);
        }
        closers.push_back(c == '{' ? '}' : ']');
      } else if (c == '}' || c == ']') {
        if (closers.empty() || closers.back() != c) return Bad();
        closers.pop_back();
        if (closers.empty()) {
          ++i_;
          return {};
        }
      }
      ++i_;
    }
    return Eof();
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

// ---- Errors ----

std::string DecodeError::Message() const {
  std::string s = "json: cannot decode ";
  s += what_;
  s += " into ";
  if (path_.empty()) {
    s += "value";
  } else {
    s += "field ";
    s += path_;
  }
  s += " of type ";
  s += type_;
  return s;
}

void Decoder::Mismatch(const Json& value, std::string_view type) {
  Fail(std::string(KindName(value)), type);
}

void Decoder::BadNumber(const Json& value, std::string_view type) {
  Fail("number " + FormatNumber(value), type);
}

void Decoder::Fail(std::string what, std::string_view type) {
  if (failed_) return;
  failed_ = true;
  what_ = std::move(what);
  type_ = std::string(type);
}

void Decoder::AddKey(std::string_view key) { segments_.emplace_back(key); }

void Decoder::AddIndex(std::size_t index) {
  std::string s = "[";
  s += std::to_string(index);
  s += ']';
  segments_.push_back(std::move(s));
}

Error Decoder::Finish() const {
  if (!failed_) return {};
  std::string path;
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
    if (!it->empty() && (*it)[0] != '[' && !path.empty()) path += '.';
    path += *it;
  }
  return MakeError<DecodeError>(what_, std::move(path), type_);
}

// ---- Parsing and writing ----

Error Parse(std::string_view text, Json& out) {
  Json tree;
  Parser parser(text);
  if (Error err = parser.Document(tree)) return err;
  out = std::move(tree);
  return {};
}


// ---- Objects ----

ObjectWriter::ObjectWriter(Json& out) {
  out = Json(Json::value_t::object);
  obj_ = &out.get_ref<Json::object_t&>();
}

Json& ObjectWriter::Append(std::string_view key) {
  auto& members = static_cast<Json::object_t::Container&>(*obj_);
  members.emplace_back(std::string(key), Json());
  return members.back().second;
}

ObjectReader::ObjectReader(const Json& in, Decoder& d, std::string_view type) : d_(d) {
  if (d_.failed() || in.is_null()) return;
  if (!in.is_object()) {
    d_.Mismatch(in, type);
    return;
  }
  obj_ = &in.get_ref<const Json::object_t&>();
}

bool ObjectReader::KeyMatches(std::string_view member, std::string_view key) {
  return member == key || FoldedKeyEquals(member, key);
}

// ---- Shallow object reading ----

namespace {

// Validator checks that one value's text is JSON the way Parse reads it
// (strings may hold invalid UTF-8, which decoding repairs), without
// building anything. The scanner cuts values out by their brackets only,
// so this is what makes SplitObject refuse text that is not JSON, as a
// whole-document parse would: a payload such as {"x":1,} or a bare word
// must not reach a caller as a valid member. Errors give the offset in the
// whole text and never quote it.
class Validator {
 public:
  Validator(std::string_view message, std::string_view value)
      : begin_(message.data()), p_(value.data()), end_(value.data() + value.size()) {}

  // Check validates the value, nested `depth` levels deep in the message.
  Error Check(int depth) {
    if (!Value(depth)) return Bad();
    SkipSpace();
    if (p_ != end_) return Bad();
    return {};
  }

 private:
  bool Value(int depth) {
    SkipSpace();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return Object(depth + 1);
      case '[':
        return Array(depth + 1);
      case '"':
        return String();
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number();
    }
  }

  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool Object(int depth) {
    if (depth > json::kMaxDepth) return false;
    ++p_;  // '{'
    SkipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (p_ == end_ || *p_ != '"' || !String()) return false;
      SkipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      if (!Value(depth)) return false;
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return true;
    }
  }

  bool Array(int depth) {
    if (depth > json::kMaxDepth) return false;
    ++p_;  // '['
    SkipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!Value(depth)) return false;
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  // String consumes a string at '"': no raw control characters, only the
  // escapes of JSON; other bytes pass (invalid UTF-8 reads as U+FFFD).
  bool String() {
    ++p_;  // '"'
    while (p_ != end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++p_;
        continue;
      }
      ++p_;
      if (p_ == end_) return false;
      switch (*p_) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++p_;
          break;
        case 'u':
          ++p_;
          for (int k = 0; k < 4; ++k, ++p_) {
            if (p_ == end_ || !IsHex(*p_)) return false;
          }
          break;
        default:
          return false;
      }
    }
    return false;
  }

  // Number consumes -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?.
  bool Number() {
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (IsDigit(*p_)) {
      Digits();
    } else {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return false;
      Digits();
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return false;
      Digits();
    }
    return true;
  }

  void Digits() {
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsHex(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  Error Bad() const {
    auto offset = static_cast<std::size_t>(p_ - begin_);
    return MakeError<SyntaxError>("json: syntax error at offset " + std::to_string(offset),
                                              offset);
  }

  const char* begin_;
  const char* p_;
  const char* end_;
};

}  // namespace


Error SplitObject(std::string_view text, std::vector<RawMember>& out) {
  out.clear();
  Scanner sc(text);
  sc.SkipSpace();
  if (sc.at_end()) return sc.Eof();
  if (sc.peek() != '{') {
    std::string_view value;
    if (Error err = sc.Value(value)) return err;
    sc.SkipSpace();
    if (!sc.at_end()) return sc.Bad();
    Json tree;
    if (Error err = Parse(value, tree)) return err;
    if (tree.is_null()) return {};
    Decoder d;
    d.Mismatch(tree, "object");
    return d.Finish();
  }
  if (Error err = sc.Expect('{')) return err;
  sc.SkipSpace();
  if (!sc.at_end() && sc.peek() == '}') {
    if (Error err = sc.Expect('}')) return err;
  } else {
    for (;;) {
      sc.SkipSpace();
      if (sc.at_end()) return sc.Eof();
      if (sc.peek() != '"') return sc.Bad();
      std::size_t key_start = sc.pos();
      if (Error err = sc.String()) return err;
      std::string_view key_text = text.substr(key_start, sc.pos() - key_start);
      RawMember m;
      if (key_text.find('\\') == std::string_view::npos &&
          std::all_of(key_text.begin(), key_text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        m.key = std::string(key_text.substr(1, key_text.size() - 2));
      } else {
        // Escapes or non-ASCII bytes: let the parser unescape and repair it.
        Json k;
        if (Error err = Parse(key_text, k)) {
          return MakeError<SyntaxError>("json: syntax error at offset " + std::to_string(key_start),
                                        key_start);
        }
        m.key = k.get<std::string>();
      }
      if (Error err = sc.Expect(':')) return err;
      if (Error err = sc.Value(m.value)) return err;
      if (Error err = Validator(text, m.value).Check(1)) return err;
      out.push_back(std::move(m));
      sc.SkipSpace();
      if (sc.at_end()) return sc.Eof();
      if (sc.peek() == ',') {
        if (Error err = sc.Expect(',')) return err;
        continue;
      }
      if (Error err = sc.Expect('}')) return err;
      break;
    }
  }
  sc.SkipSpace();
  if (!sc.at_end()) return sc.Bad();
  return {};
}

// ---- Built-in types ----

void ToJSON(Json& out, bool v) { out = v; }
void ToJSON(Json& out, std::string_view v) { out = std::string(v); }
void ToJSON(Json& out, const std::string& v) { out = v; }
void ToJSON(Json& out, const char* v) { out = std::string(v != nullptr ? v : ""); }
void ToJSON(Json& out, const Json& v) { out = v; }

void ToJSON(Json& out, const RawJSON& v) {
  if (v.empty()) {
    out = nullptr;
    return;
  }
  if (Error err = Parse(v.text, out)) {
    internal::NoteEncodeError(Wrap("json: invalid raw JSON", err));
    out = nullptr;
  }
}

void FromJSON(const Json& in, bool& v, Decoder& d) {
  if (in.is_null()) return;
  if (!in.is_boolean()) {
    d.Mismatch(in, "bool");
    return;
  }
  v = in.get<bool>();
}

void FromJSON(const Json& in, std::string& v, Decoder& d) {
  if (in.is_null()) return;
  if (!in.is_string()) {
    d.Mismatch(in, "string");
    return;
  }
  v = in.get_ref<const std::string&>();
}

void FromJSON(const Json& in, RawJSON& v, Decoder&) { v.text = Dump(in); }

void FromJSON(const Json& in, Json& v, Decoder&) { v = in; }

namespace internal {

EncodeState& CurrentEncodeState() {
  thread_local EncodeState state;
  return state;
}

void NoteEncodeError(Error err) {
  EncodeState& s = CurrentEncodeState();
  if (!s.first) s.first = std::move(err);
}

double Float32AsDouble(float v) {
  if (!std::isfinite(v)) return static_cast<double>(v);  // encoding reports it
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return static_cast<double>(v);
  double d = 0;
  std::from_chars(buf, end, d);
  return d;
}

void NoteNonFinite(double v) {
  const char* text = std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
  NoteEncodeError(NewError(std::string("json: unsupported value: ") + text));
}

EncodeScope::EncodeScope() {
  EncodeState& s = CurrentEncodeState();
  saved_ = s.first;
  s.first = Error();
}

EncodeScope::~EncodeScope() { CurrentEncodeState().first = saved_; }

Error EncodeScope::error() const { return CurrentEncodeState().first; }

bool DecodeSigned(const Json& in, std::int64_t min, std::int64_t max, std::string_view type,
                  Decoder& d, std::int64_t& out) {
  switch (in.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::number_integer: {
      std::int64_t x = in.get<std::int64_t>();
      if (x < min || x > max) break;
      out = x;
      return true;
    }
    case Json::value_t::number_unsigned: {
      std::uint64_t u = in.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(max)) break;
      out = static_cast<std::int64_t>(u);
      return true;
    }
    case Json::value_t::number_float:
      break;
    default:
      d.Mismatch(in, type);
      return false;
  }
  d.BadNumber(in, type);
  return false;
}

bool DecodeUnsigned(const Json& in, std::uint64_t max, std::string_view type, Decoder& d,
                    std::uint64_t& out) {
  switch (in.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::number_integer: {
      std::int64_t x = in.get<std::int64_t>();
      if (x < 0 || static_cast<std::uint64_t>(x) > max) break;
      out = static_cast<std::uint64_t>(x);
      return true;
    }
    case Json::value_t::number_unsigned: {
      std::uint64_t u = in.get<std::uint64_t>();
      if (u > max) break;
      out = u;
      return true;
    }
    case Json::value_t::number_float:
      break;
    default:
      d.Mismatch(in, type);
      return false;
  }
  d.BadNumber(in, type);
  return false;
}

bool DecodeFloat(const Json& in, bool single, std::string_view type, Decoder& d, double& out) {
  if (in.is_null()) return false;
  if (!in.is_number()) {
    d.Mismatch(in, type);
    return false;
  }
  double x = in.get<double>();
  // A literal past the range of a double reads as infinite: it fits no
  // member, as in Go.
  // For a float32, numbers that round to its largest value still fit;
  // from half a unit above it they round to infinity.
  static const double kFloat32Limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  if (!std::isfinite(x) || (single && std::fabs(x) >= kFloat32Limit)) {
    d.BadNumber(in, type);
    return false;
  }
  out = x;
  return true;
}

}  // namespace internal
}  // namespace voxharbor::base::json
