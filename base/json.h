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
//   void ToJSON(json::Json& out, const User& u) { json::ObjectWriter w(out); Describe(w, u); }
//   void FromJSON(const json::Json& in, User& u, json::Decoder& d) {
//     json::ObjectReader r(in, d); Describe(r, u);
//   }
//
//   base::Result<std::string> text = json::Marshal(user);   // {"sid":7,"nick":"ann"}
//   base::Error err = json::Unmarshal(text, user);
//
// `ToJSON` / `FromJSON` are found by argument-dependent lookup, so they are
// declared in the record's own namespace. Built in: bool, integers (checked
// on reading), float and double, strings, std::vector, std::map with string
// keys (written in sorted order), std::optional, std::chrono durations (whole
// nanoseconds), `RawJSON` (a JSON text kept as it is) and `Json` itself.
//
// Writing: keys in declaration order; `FieldOmitEmpty` leaves a member out
// when it holds its empty value (empty string, 0, false, empty list or map,
// absent optional, empty RawJSON, zero duration); records are never empty.
// Strings that are not valid UTF-8 are written with U+FFFD; writing never
// throws. A NaN or infinite number is an error, as JSON cannot hold it.
//
// Reading is lenient the way Go's encoding/json is: unknown keys are
// ignored; a key is matched exactly first, else without regard to letter
// case (Unicode simple folding); a missing key or a JSON null leaves the
// member unchanged (null clears a vector, a map or an optional); invalid
// UTF-8 in the input reads as U+FFFD, and so does a \u escape of a lone
// surrogate. Numbers are checked: 1.0, -1 or 4294967296 into a uint32 are
// errors, never silently narrowed. A decode error names the member by its
// path ("users[3].id") and the kind of value it met, and never quotes the
// input (files and messages hold passwords and keys); only a number that
// does not fit a numeric member is shown. A key given twice reads from its
// last occurrence, exact or not, as the server reads it: {"id":1,"ID":2}
// gives 2.
//   json: cannot decode number 1.5 into field users[3].id of type uint32
//   json: cannot decode string into field muted of type bool
#pragma once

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

// Json is a parsed JSON value; objects keep their keys in order.
using Json = nlohmann::ordered_json;

// kMaxDepth bounds the nesting of arrays and objects in input: our records
// nest a few levels, and deeper input is only a way to exhaust the stack.
inline constexpr int kMaxDepth = 200;

// RawJSON holds one JSON text, e.g. an envelope's payload that is decoded
// later by whoever handles it. Empty means absent. When read from a tree it
// gets the member's JSON text written compactly (a null member gives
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
// "json: syntax error at offset 12", "json: unexpected end of input",
// "json: exceeded max depth". The offset counts bytes of the input.
class SyntaxError : public ErrorBase {
 public:
  SyntaxError(std::string text, std::size_t offset) : text_(std::move(text)), offset_(offset) {}
  std::string Message() const override { return text_; }
  std::size_t offset() const { return offset_; }

 private:
  std::string text_;
  std::size_t offset_;
};

// Decoder carries the state of one decoding: the first error and the path
// to the member where it happened. FromJSON overloads call Mismatch or
// BadNumber on a value that does not fit and return; containers add their
// path segment as the failure travels outward. Once failed, decoding stops.
class Decoder {
 public:
  bool failed() const { return failed_; }

  // Mismatch records that a value of the wrong kind (string, object, ...)
  // met a member of the named type. Only the kind is recorded.
  void Mismatch(const Json& value, std::string_view type);
  // BadNumber records that a number did not fit the named numeric type;
  // the number is recorded, as it tells what went wrong.
  void BadNumber(const Json& value, std::string_view type);
  // Fail records a failure with a description of its own.
  void Fail(std::string what, std::string_view type);

  // AddKey and AddIndex prepend a path segment to the failure.
  void AddKey(std::string_view key);
  void AddIndex(std::size_t index);

  // Finish returns the error (a DecodeError), or a null Error.
  Error Finish() const;

 private:
  bool failed_ = false;
  std::string what_;
  std::string type_;
  std::vector<std::string> segments_;  // innermost first
};

// Self<T, R>: T is R or const R. Lets one field description serve writing
// (const record) and reading (mutable record); see the file comment.
template <class T, class R>
concept Self = std::same_as<std::remove_const_t<T>, R>;

// ---- Declarations of the built-in overloads (defined below). ----

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                  !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

void ToJSON(Json& out, bool v);
template <Integer T>
void ToJSON(Json& out, T v);
template <std::floating_point T>
void ToJSON(Json& out, T v);
void ToJSON(Json& out, std::string_view v);
void ToJSON(Json& out, const std::string& v);
void ToJSON(Json& out, const char* v);
void ToJSON(Json& out, const RawJSON& v);
void ToJSON(Json& out, const Json& v);
template <class Rep, class Period>
void ToJSON(Json& out, std::chrono::duration<Rep, Period> v);
template <class T>
void ToJSON(Json& out, const std::optional<T>& v);
template <class T, class A>
void ToJSON(Json& out, const std::vector<T, A>& v);
template <class T, class C, class A>
void ToJSON(Json& out, const std::map<std::string, T, C, A>& v);

void FromJSON(const Json& in, bool& v, Decoder& d);
template <Integer T>
void FromJSON(const Json& in, T& v, Decoder& d);
template <std::floating_point T>
void FromJSON(const Json& in, T& v, Decoder& d);
void FromJSON(const Json& in, std::string& v, Decoder& d);
void FromJSON(const Json& in, RawJSON& v, Decoder& d);
void FromJSON(const Json& in, Json& v, Decoder& d);
template <class Rep, class Period>
void FromJSON(const Json& in, std::chrono::duration<Rep, Period>& v, Decoder& d);
template <class T>
void FromJSON(const Json& in, std::optional<T>& v, Decoder& d);
template <class T, class A>
void FromJSON(const Json& in, std::vector<T, A>& v, Decoder& d);
template <class T, class C, class A>
void FromJSON(const Json& in, std::map<std::string, T, C, A>& v, Decoder& d);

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

// ---- Objects ----

// ObjectWriter turns `out` into an empty object and appends members in the
// order of the calls. A key given twice is written twice: keys are the
// record's own constants.
class ObjectWriter {
 public:
  explicit ObjectWriter(Json& out);

  template <class T>
  ObjectWriter& Field(std::string_view key, const T& v) {
    ToJSON(Append(key), v);
    return *this;
  }
  template <class T>
  ObjectWriter& FieldOmitEmpty(std::string_view key, const T& v) {
    if (!IsEmpty(v)) ToJSON(Append(key), v);
    return *this;
  }

  // Append adds a member with a null value and returns it to be filled.
  Json& Append(std::string_view key);

 private:
  Json::object_t* obj_;
};

// ObjectReader reads members of the object `in` into a record. A JSON null
// leaves the record unchanged; another kind than an object is a mismatch
// (reported with the type name "object"). After a failure all further
// calls do nothing.
class ObjectReader {
 public:
  ObjectReader(const Json& in, Decoder& d, std::string_view type = "object");

  // Field reads every member whose key matches, in input order, so a key
  // given twice reads from its last occurrence.
  template <class T>
  ObjectReader& Field(std::string_view key, T& v) {
    if (obj_ == nullptr || d_.failed()) return *this;
    for (const auto& [k, m] : static_cast<const Json::object_t::Container&>(*obj_)) {
      if (!KeyMatches(k, key)) continue;
      FromJSON(m, v, d_);
      if (d_.failed()) {
        d_.AddKey(key);
        break;
      }
    }
    return *this;
  }
  // FieldOmitEmpty reads like Field; omission matters only when writing.
  template <class T>
  ObjectReader& FieldOmitEmpty(std::string_view key, T& v) {
    return Field(key, v);
  }

  // KeyMatches tells whether a member's key reads into a field of the
  // record's key: equal exactly or without regard to letter case.
  static bool KeyMatches(std::string_view member, std::string_view key);

  bool ok() const { return !d_.failed(); }
  Decoder& decoder() { return d_; }

 private:
  Decoder& d_;
  const Json::object_t* obj_ = nullptr;
};

// ---- Entry points ----

// Parse reads a JSON text (RFC 8259) into a tree: inside strings every
// byte that does not begin valid UTF-8 reads as U+FFFD, and so does a \u
// escape of a lone surrogate; nesting is bounded by kMaxDepth; text after
// the value other than white space is an error. Members with the same key
// are all kept, in order. Whole numbers become int64 (negative) or uint64
// when they fit, all others double. Errors are SyntaxError kinds and do not
// quote the text. Takes time linear in the text.
Error Parse(std::string_view text, Json& out);

// Dump writes a tree as compact JSON (indent < 0) or indented by `indent`
// blanks per level, in the classic Go object mapping's form: floats in
// their shortest form ("30", "0.1", "1e-7", "1e+21"), <, > and & in strings
// as \u003c, \u003e and \u0026, U+2028 and U+2029 escaped, invalid UTF-8
// as \ufffd. Never throws except when out of memory.
std::string Dump(const Json& value, int indent = -1);

// Decode fills v from a parsed tree.
template <class T>
Error Decode(const Json& in, T& v) {
  Decoder d;
  FromJSON(in, v, d);
  return d.Finish();
}

// Unmarshal parses text and fills v from it (see the file comment for the
// rules). On a decode error v may be partly filled. A type may read its
// text itself, without the tree, by declaring (found by argument-dependent
// lookup) `base::Error UnmarshalJSON(std::string_view text, T& v)`; the
// envelope of the wire protocol does, to keep its payload's text as it is.
template <class T>
Error Unmarshal(std::string_view text, T& v) {
  if constexpr (requires { { UnmarshalJSON(text, v) } -> std::same_as<Error>; }) {
    return UnmarshalJSON(text, v);
  } else {
    Json tree;
    if (Error err = Parse(text, tree)) return err;
    return Decode(tree, v);
  }
}

// RawMember is one member of an object read by SplitObject: the key
// (unescaped) and the value's text exactly as it stands in the input.
struct RawMember {
  std::string key;
  std::string_view value;
};

// SplitObject reads the top level of a JSON object without building a tree
// of its values: each member's key and the exact text of its value, in
// input order (repeated keys stay repeated). Every value is checked to be
// JSON as Parse reads it (invalid UTF-8 inside strings is allowed and
// repaired when decoded), so text that is not JSON is refused whole, as a
// full parse would refuse it; type errors show when a value is decoded.
// A null text gives no
// members; another kind than an object gives a DecodeError with the type
// name "object". The views point into text.
Error SplitObject(std::string_view text, std::vector<RawMember>& out);


namespace internal {
// The encode-time error of this thread (a NaN, an unreadable RawJSON):
// ToJSON overloads cannot return one, so they note it and Marshal checks.
struct EncodeState {
  Error first;
};
EncodeState& CurrentEncodeState();
void NoteEncodeError(Error err);
void NoteNonFinite(double v);
// Float32AsDouble returns the double whose shortest text is the float's
// shortest text (0.1f gives 0.1, not 0.10000000149011612), so a float32
// member is written as a 32-bit value is, and reads back unchanged.
double Float32AsDouble(float v);
// Checked integer conversions shared by every width.
bool DecodeSigned(const Json& in, std::int64_t min, std::int64_t max, std::string_view type,
                  Decoder& d, std::int64_t& out);
bool DecodeUnsigned(const Json& in, std::uint64_t max, std::string_view type, Decoder& d,
                    std::uint64_t& out);
bool DecodeFloat(const Json& in, bool single, std::string_view type, Decoder& d, double& out);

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

// Starts an encoding on this thread and collects its error; nests.
class EncodeScope {
 public:
  EncodeScope();
  ~EncodeScope();
  EncodeScope(const EncodeScope&) = delete;
  EncodeScope& operator=(const EncodeScope&) = delete;
  Error error() const;

 private:
  Error saved_;
};
}  // namespace internal

// Encode builds the tree of v, or the error that keeps it from being JSON.
template <class T>
Result<Json> Encode(const T& v) {
  internal::EncodeScope scope;
  Json out;
  ToJSON(out, v);
  if (Error err = scope.error()) return err;
  return out;
}

// Marshal writes v as compact JSON.
template <class T>
Result<std::string> Marshal(const T& v) {
  Result<Json> tree = Encode(v);
  if (!tree.ok()) return tree.error();
  return Dump(*tree);
}

// MarshalIndent writes v as JSON indented by `indent` blanks per level
// (for files a person may read).
template <class T>
Result<std::string> MarshalIndent(const T& v, int indent = 2) {
  Result<Json> tree = Encode(v);
  if (!tree.ok()) return tree.error();
  return Dump(*tree, indent);
}

// ---- Definitions of the built-in templates ----

template <Integer T>
void ToJSON(Json& out, T v) {
  if constexpr (std::is_signed_v<T>) {
    out = static_cast<std::int64_t>(v);
  } else {
    out = static_cast<std::uint64_t>(v);
  }
}

template <std::floating_point T>
void ToJSON(Json& out, T v) {
  if (!std::isfinite(v)) internal::NoteNonFinite(static_cast<double>(v));
  if constexpr (sizeof(T) < sizeof(double)) {
    out = internal::Float32AsDouble(static_cast<float>(v));
  } else {
    out = static_cast<double>(v);
  }
}

template <class Rep, class Period>
void ToJSON(Json& out, std::chrono::duration<Rep, Period> v) {
  out = static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(v).count());
}

template <class T>
void ToJSON(Json& out, const std::optional<T>& v) {
  if (!v) {
    out = nullptr;
  } else {
    ToJSON(out, *v);
  }
}

template <class T, class A>
void ToJSON(Json& out, const std::vector<T, A>& v) {
  out = Json::array();
  auto& arr = out.get_ref<Json::array_t&>();
  arr.reserve(v.size());
  for (const auto& e : v) {
    arr.emplace_back();
    ToJSON(arr.back(), e);
  }
}

template <class T, class C, class A>
void ToJSON(Json& out, const std::map<std::string, T, C, A>& v) {
  // std::map iterates in byte order of the keys, the order JSON maps are
  // written in.
  ObjectWriter w(out);
  for (const auto& [k, e] : v) ToJSON(w.Append(k), e);
}

template <Integer T>
void FromJSON(const Json& in, T& v, Decoder& d) {
  if constexpr (std::is_signed_v<T>) {
    std::int64_t x = 0;
    if (internal::DecodeSigned(in, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                               internal::IntegerTypeName<T>(), d, x)) {
      v = static_cast<T>(x);
    }
  } else {
    std::uint64_t x = 0;
    if (internal::DecodeUnsigned(in, std::numeric_limits<T>::max(),
                                 internal::IntegerTypeName<T>(), d, x)) {
      v = static_cast<T>(x);
    }
  }
}

template <std::floating_point T>
void FromJSON(const Json& in, T& v, Decoder& d) {
  double x = 0;
  constexpr bool single = sizeof(T) < sizeof(double);
  if (internal::DecodeFloat(in, single, single ? "float32" : "float64", d, x)) {
    v = static_cast<T>(x);
  }
}

template <class Rep, class Period>
void FromJSON(const Json& in, std::chrono::duration<Rep, Period>& v, Decoder& d) {
  std::int64_t ns = 0;
  if (internal::DecodeSigned(in, std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max(), "duration", d, ns)) {
    v = std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(std::chrono::nanoseconds(ns));
  }
}

template <class T>
void FromJSON(const Json& in, std::optional<T>& v, Decoder& d) {
  if (in.is_null()) {
    v.reset();
    return;
  }
  if (!v) v.emplace();
  FromJSON(in, *v, d);
}

template <class T, class A>
void FromJSON(const Json& in, std::vector<T, A>& v, Decoder& d) {
  if (in.is_null()) {
    v.clear();
    return;
  }
  if (!in.is_array()) {
    d.Mismatch(in, "array");
    return;
  }
  const auto& arr = in.get_ref<const Json::array_t&>();
  v.clear();
  v.resize(arr.size());
  for (std::size_t i = 0; i < arr.size(); ++i) {
    FromJSON(arr[i], v[i], d);
    if (d.failed()) {
      d.AddIndex(i);
      return;
    }
  }
}

template <class T, class C, class A>
void FromJSON(const Json& in, std::map<std::string, T, C, A>& v, Decoder& d) {
  if (in.is_null()) {
    v.clear();
    return;
  }
  if (!in.is_object()) {
    d.Mismatch(in, "map");
    return;
  }
  // As in Go, members are added to what the map holds; a repeated key
  // keeps the last value. A failing element's key is not named (it is
  // input).
  for (const auto& [k, e] : in.get_ref<const Json::object_t&>()) {
    T elem{};
    FromJSON(e, elem, d);
    if (d.failed()) return;
    v.insert_or_assign(k, std::move(elem));
  }
}

}  // namespace voxharbor::base::json
