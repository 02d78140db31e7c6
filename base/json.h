// JSON reading and writing for wire records and configuration files.
//
// Records describe their members once, in the order they are written, and
// get both directions from that one description:
//
//   struct User { uint32_t session = 0; std::string nick; std::string status; };
//
//   template <class IO, json::Self<User> U>   // U is User or const User
//   void Describe(IO& io, U& u) {
//     io.Field("sid", u.session)
//       .Field("nick", u.nick)
//       .FieldOmitEmpty("status", u.status);
//   }
//   void ToJSON(json::Writer& out, const User& u) { json::ObjectWriter w(out); Describe(w, u); }
//   void FromJSON(json::Reader& in, User& u) { json::ObjectReader r(in); Describe(r, u); }
//
//   base::Result<std::string> text = json::Marshal(user);   // {"sid":7,"nick":"ann"}
//   base::Error err = json::Unmarshal(text, user);
//
// Both directions work on the text itself, in one pass and without a tree
// in between: an ObjectWriter writes each member as it is named and closes
// the object when it goes out of scope; an ObjectReader collects the
// members it is given and, when it goes out of scope, reads the object's
// members from the text into them, in input order. `ToJSON` / `FromJSON`
// are found by argument-dependent lookup, so they are declared in the
// record's own namespace. Built in: bool, integers (checked on reading),
// float and double, strings, std::vector, std::map with string keys
// (written in sorted order), std::optional, std::chrono durations (whole
// nanoseconds), `RawJSON` (a JSON text kept as it is) and `Json`, a tree
// for the few places that build or inspect JSON freely.
//
// A list that its reader bounds anyway can carry its limit in the
// description, so that what lies beyond it is checked and dropped while
// reading instead of stored first (see ListLimit):
//
//   io.Field("users", w.Users, kUsersLimit);   // a ListLimit constant
//   io.Field("reactions", m.Reactions, kReactionsLimit);  // a MapLimit one
//
// Writing: keys in declaration order; `FieldOmitEmpty` leaves a member out
// when it holds its empty value (empty string, 0, false, empty list or map,
// absent optional, empty RawJSON, zero duration); records are never empty.
// Strings that are not valid UTF-8 are written with U+FFFD; writing never
// throws. A NaN or infinite number is an error, as JSON cannot hold it.
//
// Reading is lenient the way Go's encoding/json is: unknown keys are
// ignored; each member of the input goes to the field of its key, matched
// exactly, else without regard to letter case (Unicode simple folding); a
// missing key or a JSON null leaves the member unchanged (null clears a
// vector, a map or an optional); invalid UTF-8 in the input reads as
// U+FFFD, and so does a \u escape of a lone surrogate. Numbers are checked:
// 1.0, -1 or 4294967296 into a uint32 are errors, never silently narrowed.
// A key given twice reads from its last occurrence, exact or not, as the
// server reads it: {"id":1,"ID":2} gives 2. The whole text is always
// checked, so text that is not JSON is a syntax error even where a member
// before it did not fit. A decode error names the member by its path
// ("users[3].id") and the kind of value it met, and never quotes the
// input (files and messages hold passwords and keys); only a number that
// does not fit a numeric member is shown.
//   json: cannot decode number 1.5 into field users[3].id of type uint32
//   json: cannot decode string into field muted of type bool
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace voxharbor::base::json {

// Json is a JSON tree; objects keep their keys in order.
using Json = nlohmann::ordered_json;

// kMaxDepth bounds the nesting of arrays and objects in input: our records
// nest a few levels, and deeper input is only a way to exhaust the stack.
inline constexpr int kMaxDepth = 200;

// RawJSON holds one JSON text, e.g. an envelope's payload that is decoded
// later by whoever handles it. Empty means absent. When read as a member
// it gets the member's JSON text written compactly (a null member gives
// "null", as in Go); when written, the text is checked and inserted.
struct RawJSON {
  std::string text;

  bool empty() const { return text.empty(); }
  friend bool operator==(const RawJSON&, const RawJSON&) = default;
};

// DecodeError is the kind of a decode error: what was met ("number 1.5",
// "string"), where (a member path, empty for the top value) and the type it
// did not fit. Its text never holds input text other than a number that
// did not fit a numeric member.
class DecodeError : public ErrorBase {
 public:
  DecodeError(std::string what, std::string path, std::string type)
      : what_(std::move(what)), path_(std::move(path)), type_(std::move(type)) {}
  std::string Message() const override;
  const std::string& what() const { return what_; }
  const std::string& path() const { return path_; }
  const std::string& type() const { return type_; }

 private:
  std::string what_, path_, type_;
};

// SyntaxError is the kind of an error in the JSON text itself:
// "json: syntax error at offset 12" (the first byte that cannot continue
// the text), "json: unexpected end of input", "json: exceeded max depth".
// The offset counts bytes of the input.
class SyntaxError : public ErrorBase {
 public:
  SyntaxError(std::string text, std::size_t offset) : text_(std::move(text)), offset_(offset) {}
  std::string Message() const override { return text_; }
  std::size_t offset() const { return offset_; }

 private:
  std::string text_;
  std::size_t offset_;
};

// Kind is the kind of a JSON value; kBad stands where the text is broken.
enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject, kBad };

// Number is a JSON number as read: whole numbers that fit become int64
// (negative) or uint64, all others double (infinite past its range).
struct Number {
  enum Type { kInt, kUint, kFloat } type = kUint;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
};

// ---- Writing ----

// Writer appends JSON to a string: compact, or indented by `indent` blanks
// per level (indent >= 0), in the classic Go object mapping's form: floats
// in their shortest form ("30", "0.1", "1e-7", "1e+21"), <, > and & in
// strings as \u003c, \u003e and \u0026, U+2028 and U+2029 escaped, invalid
// UTF-8 as \ufffd. Values go where the last call left off: after Key, the
// member's value; in an array, the next element. An error that keeps the
// value from being JSON (a NaN, an unreadable RawJSON) is noted, the first
// one kept, and writing goes on.
class Writer {
 public:
  explicit Writer(std::string& out, int indent = -1) : out_(out), indent_(indent) {}

  void Null();
  void Bool(bool v);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  // Float writes a double; NaN and infinities are noted as errors and
  // written as null.
  void Float(double v);
  void String(std::string_view v);
  void BeginObject();
  void Key(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();
  // Raw inserts one compact JSON value as it is. REQUIRES: text is JSON.
  void Raw(std::string_view text);

  void NoteError(Error err);
  const Error& error() const { return error_; }

 private:
  void BeforeValue();

  std::string& out_;
  int indent_;
  int depth_ = 0;
  bool first_ = true;      // no element yet in the innermost container
  bool after_key_ = false;  // a key was written, its value comes next
  Error error_;
};

// ---- Reading ----

// Reader reads one JSON text (RFC 8259) from start to end, without a tree:
// FromJSON overloads take values from it in order. Inside strings every
// byte that does not begin valid UTF-8 reads as U+FFFD, and so does a \u
// escape of a lone surrogate; nesting is bounded by kMaxDepth; time is
// linear in the text. It also carries the state of the decoding: the first
// syntax error (the text is broken: nothing more is read) or the first
// decode error (a value did not fit: the rest of the text is only checked,
// values are skipped), and the path to the member where it happened.
class Reader {
 public:
  explicit Reader(std::string_view text);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Peek gives the kind of the next value without taking it; kBad (and a
  // syntax error) where the text is broken or ends.
  Kind Peek();
  // ReadNull takes a null and gives true, or takes nothing and gives false.
  bool ReadNull();
  // ReadBool, ReadNumber and ReadString take a value of their kind (as
  // Peek gave it); another kind is a syntax error.
  void ReadBool(bool& v);
  void ReadNumber(Number& n);
  void ReadString(std::string& v);
  // Arrays: BeginArray at '[', then NextElement before each element; it
  // gives false (having taken ']') at the end.
  void BeginArray();
  bool NextElement();
  // Objects: BeginObject at '{', then NextKey before each member's value;
  // it gives false (having taken '}') at the end. The key (unescaped,
  // repaired) is valid until the next call on the reader.
  void BeginObject();
  bool NextKey(std::string_view& key);
  // SizeHint gives the number of elements of the array at the cursor, by a
  // look-ahead that takes nothing, so a list can be allocated once at its
  // size. It looks ahead only in the outer levels (so each byte is looked
  // at a bounded number of times) and gives 0 there, or where the text is
  // broken (the reading proper reports it).
  std::size_t SizeHint();
  // Skip takes one value of any kind, checking it; SkipText also gives the
  // value's text exactly as it stands in the input.
  void Skip();
  std::string_view SkipText();
  // End checks that only white space follows.
  void End();

  // values counts the values taken so far (nested ones included).
  std::size_t values() const { return values_; }

  // failed: a syntax or decode error happened; nothing more is decoded.
  bool failed() const { return syntax_failed_ || decode_failed_; }
  bool syntax_failed() const { return syntax_failed_; }

  // Mismatch records that a value of the wrong kind met a member of the
  // named type and skips the value. Only the kind is recorded.
  void Mismatch(Kind kind, std::string_view type);
  // BadNumber records that a number (already taken) did not fit the named
  // numeric type; the number is recorded, as it tells what went wrong.
  void BadNumber(const Number& n, std::string_view type);
  // Fail records a decode failure with a description of its own.
  void Fail(std::string what, std::string_view type);
  // AddKey and AddIndex prepend a path segment to the decode failure.
  void AddKey(std::string_view key);
  void AddIndex(std::size_t index);

  // Finish gives the syntax error, else the decode error, else null.
  Error Finish() const;

 private:
  bool Eof();
  bool Bad();
  bool TooDeep();
  void SkipSpace() {
    while (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ' &&
           (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
      ++p_;
    }
  }
  bool Enter();
  bool NextIn(char close);
  bool Literal(std::string_view word);
  bool ScanString(std::string* out);
  bool ScanNumber(Number* n);
  bool SkipValue();

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  bool first_ = false;  // just after '[' or '{'
  std::size_t values_ = 0;
  std::string key_;  // NextKey's unescaped key
  bool syntax_failed_ = false;
  bool decode_failed_ = false;
  Error syntax_;
  std::string what_, type_;
  std::vector<std::string> segments_;  // innermost first
};

// Self<T, R>: T is R or const R. Lets one field description serve writing
// (const record) and reading (mutable record); see the file comment.
template <class T, class R>
concept Self = std::same_as<std::remove_const_t<T>, R>;

// ListLimit<T, K>: how much of a list of T from untrusted input is kept.
// Without `key`, the first `max` elements that `keep` takes (any element
// when there is no `keep`); the others are dropped. With it, elements are entries
// named by their key: one that `keep` refuses is dropped; one whose key
// is held already replaces the held element in place (the latest value
// wins, the first place stays); one with a new key is added while fewer
// than `max` are held and dropped after that. Dropped elements are read
// into one scratch value and checked as any other (a decode error in one
// names its place in the input), so memory stays bounded by `max`
// elements. Limits are constants: the reader keeps a pointer to them.
template <class T, class K = int>
struct ListLimit {
  std::size_t max = 0;
  K (*key)(const T&) = nullptr;
  bool (*keep)(const T&) = nullptr;
};

// MapLimit<T>: how much of a map of T (string keys) from untrusted input
// is kept: of the keys that `keep` takes, the `max` first in the map's
// order, each with its last value, whatever order they come in. Each
// value is read by `read` when given (a list within its own limit, say,
// through ReadList), else by its FromJSON. Dropped members are read and
// checked as any other, so memory stays bounded by `max` entries.
template <class T>
struct MapLimit {
  std::size_t max = 0;
  bool (*keep)(std::string_view key) = nullptr;
  void (*read)(Reader& in, T& v) = nullptr;
};

// ---- Declarations of the built-in overloads (defined below). ----

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                  !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

void ToJSON(Writer& out, bool v);
template <Integer T>
void ToJSON(Writer& out, T v);
template <std::floating_point T>
void ToJSON(Writer& out, T v);
void ToJSON(Writer& out, std::string_view v);
void ToJSON(Writer& out, const std::string& v);
void ToJSON(Writer& out, const char* v);
void ToJSON(Writer& out, const RawJSON& v);
void ToJSON(Writer& out, const Json& v);
template <class Rep, class Period>
void ToJSON(Writer& out, std::chrono::duration<Rep, Period> v);
template <class T>
void ToJSON(Writer& out, const std::optional<T>& v);
template <class T, class A>
void ToJSON(Writer& out, const std::vector<T, A>& v);
template <class T, class C, class A>
void ToJSON(Writer& out, const std::map<std::string, T, C, A>& v);

void FromJSON(Reader& in, bool& v);
template <Integer T>
void FromJSON(Reader& in, T& v);
template <std::floating_point T>
void FromJSON(Reader& in, T& v);
void FromJSON(Reader& in, std::string& v);
void FromJSON(Reader& in, RawJSON& v);
void FromJSON(Reader& in, Json& v);
template <class Rep, class Period>
void FromJSON(Reader& in, std::chrono::duration<Rep, Period>& v);
template <class T>
void FromJSON(Reader& in, std::optional<T>& v);
template <class T, class A>
void FromJSON(Reader& in, std::vector<T, A>& v);
template <class T, class C, class A>
void FromJSON(Reader& in, std::map<std::string, T, C, A>& v);

// IsEmpty: the empty values that FieldOmitEmpty leaves out.
inline bool IsEmpty(bool v) { return !v; }
template <Integer T>
bool IsEmpty(T v) { return v == 0; }
template <std::floating_point T>
bool IsEmpty(T v) { return v == 0; }
inline bool IsEmpty(std::string_view v) { return v.empty(); }
inline bool IsEmpty(const std::string& v) { return v.empty(); }
inline bool IsEmpty(const RawJSON& v) { return v.empty(); }
template <class Rep, class Period>
bool IsEmpty(std::chrono::duration<Rep, Period> v) { return v.count() == 0; }
template <class T>
bool IsEmpty(const std::optional<T>& v) { return !v.has_value(); }
template <class T, class A>
bool IsEmpty(const std::vector<T, A>& v) { return v.empty(); }
template <class T, class C, class A>
bool IsEmpty(const std::map<std::string, T, C, A>& v) { return v.empty(); }

namespace internal {
// ReadValue reads one value into v through its FromJSON, and makes sure
// the value is taken even where FromJSON did not take it (after a failure).
template <class T>
void ReadValue(Reader& in, T& v) {
  if (in.failed()) {
    in.Skip();
    return;
  }
  const std::size_t before = in.values();
  FromJSON(in, v);
  if (in.values() == before) in.Skip();
}

template <class T>
void ReadInto(Reader& in, void* target, const void*) {
  ReadValue(in, *static_cast<T*>(target));
}

template <class T, class A, class K>
void ReadLimited(Reader& in, std::vector<T, A>& v, const ListLimit<T, K>& limit);

template <class V, class L>
void ReadLimitedInto(Reader& in, void* target, const void* limit) {
  if (in.failed()) {
    in.Skip();
    return;
  }
  ReadLimited(in, *static_cast<V*>(target), *static_cast<const L*>(limit));
}

template <class T, class C, class A>
void ReadLimitedMap(Reader& in, std::map<std::string, T, C, A>& v, const MapLimit<T>& limit);

template <class V, class L>
void ReadLimitedMapInto(Reader& in, void* target, const void* limit) {
  if (in.failed()) {
    in.Skip();
    return;
  }
  ReadLimitedMap(in, *static_cast<V*>(target), *static_cast<const L*>(limit));
}
}  // namespace internal

// ReadList reads a list within its limit, as a field given the limit is
// read (for a MapLimit's `read`).
template <class T, class A, class K>
void ReadList(Reader& in, std::vector<T, A>& v, const ListLimit<T, K>& limit) {
  internal::ReadLimitedInto<std::vector<T, A>, ListLimit<T, K>>(in, &v, &limit);
}

// ---- Objects ----

// ObjectWriter writes an object: '{' now, a member per call in the order
// of the calls, '}' when it goes out of scope. A key given twice is
// written twice: keys are the record's own constants.
class ObjectWriter {
 public:
  explicit ObjectWriter(Writer& out) : out_(out) { out_.BeginObject(); }
  ~ObjectWriter() { out_.EndObject(); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  template <class T>
  ObjectWriter& Field(std::string_view key, const T& v) {
    out_.Key(key);
    ToJSON(out_, v);
    return *this;
  }
  template <class T>
  ObjectWriter& FieldOmitEmpty(std::string_view key, const T& v) {
    if (!IsEmpty(v)) Field(key, v);
    return *this;
  }
  // A list's limit matters only when reading.
  template <class T, class A, class K>
  ObjectWriter& Field(std::string_view key, const std::vector<T, A>& v, const ListLimit<T, K>&) {
    return Field(key, v);
  }
  template <class T, class A, class K>
  ObjectWriter& FieldOmitEmpty(std::string_view key, const std::vector<T, A>& v,
                               const ListLimit<T, K>&) {
    return FieldOmitEmpty(key, v);
  }
  template <class T, class C, class A>
  ObjectWriter& Field(std::string_view key, const std::map<std::string, T, C, A>& v, const MapLimit<T>&) {
    return Field(key, v);
  }
  template <class T, class C, class A>
  ObjectWriter& FieldOmitEmpty(std::string_view key, const std::map<std::string, T, C, A>& v,
                               const MapLimit<T>&) {
    return FieldOmitEmpty(key, v);
  }

 private:
  Writer& out_;
};

// ObjectReader reads an object into the fields it is given. Field only
// notes the key and the target; when the reader goes out of scope it reads
// the object's members in input order, each into the field of its key
// (see the file comment), so the targets must outlive it. A JSON null
// leaves the fields unchanged; another kind than an object is a mismatch
// reported with the type name `type`. After a failure the rest is only
// checked.
class ObjectReader {
 public:
  explicit ObjectReader(Reader& in, std::string_view type = "object");
  // Reading may throw only when out of memory, and not while another
  // exception unwinds the stack (then nothing is read).
  ~ObjectReader() noexcept(false);
  ObjectReader(const ObjectReader&) = delete;
  ObjectReader& operator=(const ObjectReader&) = delete;

  template <class T>
  ObjectReader& Field(std::string_view key, T& v) {
    Add(key, &v, &internal::ReadInto<T>, nullptr);
    return *this;
  }
  // FieldOmitEmpty reads like Field; omission matters only when writing.
  template <class T>
  ObjectReader& FieldOmitEmpty(std::string_view key, T& v) {
    return Field(key, v);
  }
  // A list read within its limit (a constant that outlives the reader).
  template <class T, class A, class K>
  ObjectReader& Field(std::string_view key, std::vector<T, A>& v, const ListLimit<T, K>& limit) {
    Add(key, &v, &internal::ReadLimitedInto<std::vector<T, A>, ListLimit<T, K>>, &limit);
    return *this;
  }
  template <class T, class A, class K>
  ObjectReader& FieldOmitEmpty(std::string_view key, std::vector<T, A>& v,
                               const ListLimit<T, K>& limit) {
    return Field(key, v, limit);
  }
  // A map read within its limit (a constant that outlives the reader).
  template <class T, class C, class A>
  ObjectReader& Field(std::string_view key, std::map<std::string, T, C, A>& v, const MapLimit<T>& limit) {
    Add(key, &v, &internal::ReadLimitedMapInto<std::map<std::string, T, C, A>, MapLimit<T>>, &limit);
    return *this;
  }
  template <class T, class C, class A>
  ObjectReader& FieldOmitEmpty(std::string_view key, std::map<std::string, T, C, A>& v,
                               const MapLimit<T>& limit) {
    return Field(key, v, limit);
  }

 private:
  struct Entry {
    std::string_view key;
    void* target;
    void (*read)(Reader&, void*, const void*);
    const void* arg;
  };
  static constexpr std::size_t kInline = 24;

  void Add(std::string_view key, void* target, void (*read)(Reader&, void*, const void*),
           const void* arg);
  const Entry* Match(std::string_view key);
  void Read();

  Reader& in_;
  std::string_view type_;
  int uncaught_;
  std::size_t count_ = 0;
  std::size_t hint_ = 0;  // members usually come in declaration order
  std::array<Entry, kInline> inline_;
  std::vector<Entry> more_;
};

// ---- Entry points ----

// Unmarshal reads text into v (see the file comment for the rules). On an
// error v may be partly filled.
template <class T>
Error Unmarshal(std::string_view text, T& v) {
  Reader in(text);
  internal::ReadValue(in, v);
  in.End();
  return in.Finish();
}

// Parse reads a JSON text into a tree: members with the same key are all
// kept, in order; numbers as Number reads them. Errors are SyntaxError
// kinds and do not quote the text.
Error Parse(std::string_view text, Json& out);

// Dump writes a tree as compact JSON (indent < 0) or indented by `indent`
// blanks per level, in the form Writer writes. Never throws except when
// out of memory.
std::string Dump(const Json& value, int indent = -1);

// Marshal writes v as compact JSON, or gives the error that keeps it from
// being JSON.
template <class T>
Result<std::string> Marshal(const T& v) {
  std::string text;
  Writer out(text);
  ToJSON(out, v);
  if (out.error()) return out.error();
  return text;
}

// MarshalInto writes v as compact JSON into out, replacing what it held
// but keeping its capacity, so a loop that writes large values into one
// string allocates its memory once. On error out holds the partial text.
template <class T>
Error MarshalInto(const T& v, std::string& out) {
  out.clear();
  Writer w(out);
  ToJSON(w, v);
  return w.error();
}

// MarshalIndent writes v as JSON indented by `indent` blanks per level
// (for files a person may read).
template <class T>
Result<std::string> MarshalIndent(const T& v, int indent = 2) {
  std::string text;
  Writer out(text, indent);
  ToJSON(out, v);
  if (out.error()) return out.error();
  return text;
}

// Encode gives the tree of v, or the error that keeps it from being JSON.
template <class T>
Result<Json> Encode(const T& v) {
  Result<std::string> text = Marshal(v);
  if (!text.ok()) return text.error();
  Json tree;
  if (Error err = Parse(*text, tree)) return err;
  return tree;
}

namespace internal {
// TreeText is the text Decode reads a tree from. Unlike Dump it writes an
// infinite number (what a literal past a double's range parses to) as such
// a literal, so that a member refuses it as it refuses the literal; Dump's
// null would leave the member as it was. A NaN, which no text parses to,
// is an error.
Result<std::string> TreeText(const Json& tree);
}  // namespace internal

// Decode fills v from a tree, as Unmarshal fills it from the text the tree
// was parsed from: no member takes an infinite number.
template <class T>
Error Decode(const Json& in, T& v) {
  Result<std::string> text = internal::TreeText(in);
  if (!text.ok()) return text.error();
  return Unmarshal(*text, v);
}

namespace internal {
// Float32AsDouble returns the double whose shortest text is the float's
// shortest text (0.1f gives 0.1, not 0.10000000149011612), so a float32
// member is written as a 32-bit value is, and reads back unchanged.
double Float32AsDouble(float v);
// Checked number conversions shared by every width. Each takes the next
// value; null leaves out untouched and gives false.
bool DecodeSigned(Reader& in, std::int64_t min, std::int64_t max, std::string_view type,
                  std::int64_t& out);
bool DecodeUnsigned(Reader& in, std::uint64_t max, std::string_view type, std::uint64_t& out);
bool DecodeFloat(Reader& in, bool single, std::string_view type, double& out);

template <class T>
constexpr std::string_view IntegerTypeName() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "int8";
    else if constexpr (sizeof(T) == 2) return "int16";
    else if constexpr (sizeof(T) == 4) return "int32";
    else return "int64";
  } else {
    if constexpr (sizeof(T) == 1) return "uint8";
    else if constexpr (sizeof(T) == 2) return "uint16";
    else if constexpr (sizeof(T) == 4) return "uint32";
    else return "uint64";
  }
}
}  // namespace internal

// ---- Definitions of the built-in templates ----

template <Integer T>
void ToJSON(Writer& out, T v) {
  if constexpr (std::is_signed_v<T>) {
    out.Int(static_cast<std::int64_t>(v));
  } else {
    out.Uint(static_cast<std::uint64_t>(v));
  }
}

template <std::floating_point T>
void ToJSON(Writer& out, T v) {
  if constexpr (sizeof(T) < sizeof(double)) {
    out.Float(internal::Float32AsDouble(static_cast<float>(v)));
  } else {
    out.Float(static_cast<double>(v));
  }
}

template <class Rep, class Period>
void ToJSON(Writer& out, std::chrono::duration<Rep, Period> v) {
  out.Int(static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(v).count()));
}

template <class T>
void ToJSON(Writer& out, const std::optional<T>& v) {
  if (!v) {
    out.Null();
  } else {
    ToJSON(out, *v);
  }
}

template <class T, class A>
void ToJSON(Writer& out, const std::vector<T, A>& v) {
  out.BeginArray();
  for (const auto& e : v) ToJSON(out, e);
  out.EndArray();
}

template <class T, class C, class A>
void ToJSON(Writer& out, const std::map<std::string, T, C, A>& v) {
  // std::map iterates in byte order of the keys, the order JSON maps are
  // written in.
  out.BeginObject();
  for (const auto& [k, e] : v) {
    out.Key(k);
    ToJSON(out, e);
  }
  out.EndObject();
}

template <Integer T>
void FromJSON(Reader& in, T& v) {
  if constexpr (std::is_signed_v<T>) {
    std::int64_t x = 0;
    if (internal::DecodeSigned(in, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                               internal::IntegerTypeName<T>(), x)) {
      v = static_cast<T>(x);
    }
  } else {
    std::uint64_t x = 0;
    if (internal::DecodeUnsigned(in, std::numeric_limits<T>::max(), internal::IntegerTypeName<T>(),
                                 x)) {
      v = static_cast<T>(x);
    }
  }
}

template <std::floating_point T>
void FromJSON(Reader& in, T& v) {
  double x = 0;
  constexpr bool single = sizeof(T) < sizeof(double);
  if (internal::DecodeFloat(in, single, single ? "float32" : "float64", x)) {
    v = static_cast<T>(x);
  }
}

template <class Rep, class Period>
void FromJSON(Reader& in, std::chrono::duration<Rep, Period>& v) {
  std::int64_t ns = 0;
  if (internal::DecodeSigned(in, std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max(), "duration", ns)) {
    v = std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(std::chrono::nanoseconds(ns));
  }
}

template <class T>
void FromJSON(Reader& in, std::optional<T>& v) {
  if (in.ReadNull()) {
    v.reset();
    return;
  }
  if (!v) v.emplace();
  FromJSON(in, *v);
}

namespace internal {
// OpenList starts reading a list into v: false when there is none to read
// (broken text, another kind, or null, which empties v); else v is emptied
// with room for up to `most` of the elements ahead, and the array is open.
template <class T, class A>
bool OpenList(Reader& in, std::vector<T, A>& v, std::size_t most) {
  const Kind kind = in.Peek();
  if (kind == Kind::kBad) return false;
  if (kind == Kind::kNull) {
    in.ReadNull();
    v.clear();
    return false;
  }
  if (kind != Kind::kArray) {
    in.Mismatch(kind, "array");
    return false;
  }
  v.clear();
  v.reserve(std::min(in.SizeHint(), most));
  in.BeginArray();
  return true;
}
}  // namespace internal

template <class T, class A>
void FromJSON(Reader& in, std::vector<T, A>& v) {
  if (!internal::OpenList(in, v, std::numeric_limits<std::size_t>::max())) return;
  while (in.NextElement()) {
    if (in.failed()) {
      in.Skip();
      continue;
    }
    internal::ReadValue(in, v.emplace_back());
    if (in.failed() && !in.syntax_failed()) in.AddIndex(v.size() - 1);
  }
}

namespace internal {
template <class T, class A, class K>
void ReadLimited(Reader& in, std::vector<T, A>& v, const ListLimit<T, K>& limit) {
  if (!OpenList(in, v, limit.max)) return;
  std::map<K, std::size_t> held;  // key -> place in v
  T scratch{};
  std::size_t index = 0;
  for (; in.NextElement(); ++index) {
    if (in.failed()) {
      in.Skip();
      continue;
    }
    // An element is read in place while there is room, else into scratch.
    const bool room = v.size() < limit.max;
    if (!room) scratch = T{};
    T& e = room ? v.emplace_back() : scratch;
    ReadValue(in, e);
    if (in.failed() && !in.syntax_failed()) in.AddIndex(index);
    if (!limit.key) {
      if (room && !in.failed() && limit.keep && !limit.keep(e)) v.pop_back();
      continue;
    }
    bool stays = false;
    if (!in.failed() && (!limit.keep || limit.keep(e))) {
      auto [it, added] = held.try_emplace(limit.key(e), v.size() - (room ? 1 : 0));
      if (!added) {
        v[it->second] = std::move(e);
      } else if (room) {
        stays = true;
      } else {
        held.erase(it);
      }
    }
    if (room && !stays) v.pop_back();
  }
}
}  // namespace internal

namespace internal {
// OpenMap starts reading a map into v: false when there is none to read
// (broken text, another kind, or null, which empties v); else the object
// is open. As in Go, members are added to what the map holds; a repeated
// key keeps the last value. A failing element's key is not named (it is
// input).
template <class T, class C, class A>
bool OpenMap(Reader& in, std::map<std::string, T, C, A>& v) {
  const Kind kind = in.Peek();
  if (kind == Kind::kBad) return false;
  if (kind == Kind::kNull) {
    in.ReadNull();
    v.clear();
    return false;
  }
  if (kind != Kind::kObject) {
    in.Mismatch(kind, "map");
    return false;
  }
  in.BeginObject();
  return true;
}

template <class T, class C, class A>
void ReadLimitedMap(Reader& in, std::map<std::string, T, C, A>& v, const MapLimit<T>& limit) {
  if (!OpenMap(in, v)) return;
  std::string_view key;
  while (in.NextKey(key)) {
    if (in.failed()) {
      in.Skip();
      continue;
    }
    std::string k(key);
    T elem{};
    const std::size_t before = in.values();
    if (limit.read) {
      limit.read(in, elem);
    } else {
      FromJSON(in, elem);
    }
    if (in.values() == before) in.Skip();
    if (in.failed() || (limit.keep && !limit.keep(k))) continue;
    if (auto it = v.find(k); it != v.end()) {
      it->second = std::move(elem);
      continue;
    }
    // Full: a key before the last held one takes the last one's place;
    // the held keys only get smaller, so a key dropped stays dropped.
    if (v.size() >= limit.max) {
      if (v.empty() || !v.key_comp()(k, std::prev(v.end())->first)) continue;
      v.erase(std::prev(v.end()));
    }
    v.emplace(std::move(k), std::move(elem));
  }
}
}  // namespace internal

template <class T, class C, class A>
void FromJSON(Reader& in, std::map<std::string, T, C, A>& v) {
  if (!internal::OpenMap(in, v)) return;
  std::string_view key;
  while (in.NextKey(key)) {
    if (in.failed()) {
      in.Skip();
      continue;
    }
    std::string k(key);
    T elem{};
    internal::ReadValue(in, elem);
    if (!in.failed()) v.insert_or_assign(std::move(k), std::move(elem));
  }
}

}  // namespace voxharbor::base::json
