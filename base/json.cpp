// JSON reading and writing: the parser front end (UTF-8 repair, bounded
// nesting, error texts without input), the tree writer and the checked
// conversions of the built-in types.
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

// Reads a \uXXXX escape at s[i] ('\\'); -1 when it is not one.
long EscapeAt(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int h = HexValue(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Repair returns the text nlohmann's parser should read: every byte that
// does not begin a valid UTF-8 sequence becomes U+FFFD (one per byte, as
// Go reads it), and a \u escape of a lone surrogate inside a string becomes
// \ufffd. The parser would reject either and lose the whole document.
// Returns false (and leaves `out` untouched) when nothing needed repair.
// Kept here rather than in base/text: it must know JSON string syntax.
bool Repair(std::string_view s, std::string& out) {
  bool changed = false;
  std::size_t flushed = 0;
  auto replace = [&](std::size_t at, std::size_t len, std::string_view with) {
    if (!changed) {
      out.clear();
      out.reserve(s.size() + 16);
      changed = true;
    }
    out.append(s.data() + flushed, at - flushed);
    out.append(with);
    flushed = at + len;
  };
  bool in_string = false;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t len = ValidSequenceAt(s, i);
      if (len == 0) {
        replace(i, 1, kReplacement);
      } else {
        i += len - 1;
      }
      continue;
    }
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c == '\\') {
      long u = EscapeAt(s, i);
      if (u < 0) {
        ++i;  // skip the escaped character; a bad escape is the parser's to report
        if (i < n && static_cast<unsigned char>(s[i]) >= 0x80) --i;  // let the loop check it
        continue;
      }
      if (u >= 0xD800 && u <= 0xDBFF) {
        long low = EscapeAt(s, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 11;
          continue;
        }
        replace(i, 6, "\\ufffd");
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        replace(i, 6, "\\ufffd");
      }
      i += 5;
    }
  }
  if (changed) out.append(s.data() + flushed, n - flushed);
  return changed;
}

// TreeBuilder receives the parser's events and builds the tree. Unlike
// nlohmann's own builder it appends object members without searching for
// an earlier member of the same key (that search makes a wide object cost
// quadratic time), and it bounds the nesting.
class TreeBuilder {
 public:
  explicit TreeBuilder(Json& root) : root_(root) {}

  bool null() { return Put(nullptr) != nullptr; }
  bool boolean(bool v) { return Put(v) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return Put(v) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return Put(v) != nullptr; }
  bool number_float(Json::number_float_t v, const std::string&) { return Put(v) != nullptr; }
  bool string(std::string& v) { return Put(std::move(v)) != nullptr; }
  bool binary(Json::binary_t&) { return false; }  // not produced by JSON text
  bool start_object(std::size_t) { return Open(Json::value_t::object); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return Open(Json::value_t::array); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    error_position_ = position;
    return false;
  }

  bool too_deep() const { return too_deep_; }
  std::size_t error_position() const { return error_position_; }

 private:
  bool Open(Json::value_t kind) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      too_deep_ = true;
      return false;
    }
    Json* j = Put(kind);
    stack_.push_back(j);
    return true;
  }

  template <class V>
  Json* Put(V&& v) {
    if (stack_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      auto& arr = top->get_ref<Json::array_t&>();
      arr.emplace_back(std::forward<V>(v));
      return &arr.back();
    }
    auto& members = static_cast<Json::object_t::Container&>(top->get_ref<Json::object_t&>());
    members.emplace_back(std::move(key_), Json(std::forward<V>(v)));
    return &members.back().second;
  }

  Json& root_;
  std::vector<Json*> stack_;  // open arrays and objects; each is the last element of its parent
  std::string key_;
  bool too_deep_ = false;
  std::size_t error_position_ = 0;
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
  segments_.push_back("[" + std::to_string(index) + "]");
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
  std::string repaired;
  if (Repair(text, repaired)) text = repaired;
  Json tree;
  TreeBuilder builder(tree);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  } catch (const std::exception&) {
    // The parser reports through parse_error; anything thrown here is
    // an allocation failure or similar, reported without its text.
    ok = false;
  }
  if (builder.too_deep()) return MakeError<SyntaxError>("json: exceeded max depth", 0);
  if (!ok) {
    std::size_t pos = builder.error_position();
    if (pos >= text.size()) {
      return MakeError<SyntaxError>("json: unexpected end of input", text.size());
    }
    std::size_t offset = pos > 0 ? pos - 1 : 0;
    return MakeError<SyntaxError>("json: syntax error at offset " + std::to_string(offset), offset);
  }
  out = std::move(tree);
  return {};
}

std::string Dump(const Json& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
  } catch (const std::exception&) {
    // Only allocation can fail with the replacing handler.
    return "null";
  }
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

const Json* ObjectReader::Find(std::string_view key) {
  if (obj_ == nullptr) return nullptr;
  const auto& members = static_cast<const Json::object_t::Container&>(*obj_);
  const std::size_t n = members.size();
  if (n == 0) return nullptr;
  std::size_t i = cursor_ < n ? cursor_ : 0;
  for (std::size_t k = 0; k < n; ++k, ++i) {
    if (i == n) i = 0;
    if (members[i].first == key) {
      cursor_ = i + 1;
      return &members[i].second;
    }
  }
  for (const auto& m : members) {
    if (FoldedKeyEquals(m.first, key)) return &m.second;
  }
  return nullptr;
}

// ---- Shallow object reading ----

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

const RawMember* FindMember(const std::vector<RawMember>& members, std::string_view key) {
  for (const auto& m : members) {
    if (m.key == key) return &m;
  }
  for (const auto& m : members) {
    if (FoldedKeyEquals(m.key, key)) return &m;
  }
  return nullptr;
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
  if (single && std::isfinite(x) && std::fabs(x) > FLT_MAX) {
    d.BadNumber(in, type);
    return false;
  }
  out = x;
  return true;
}

}  // namespace internal
}  // namespace voxharbor::base::json
