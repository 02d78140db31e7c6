// JSON: the decode state and its errors, the built-in types in both
// directions, trees and RawJSON texts, and the checked number conversions.
#include "base/json.h"

#include <cfloat>
#include <charconv>
#include <cmath>

namespace voxharbor::base::json {
namespace {

std::string FormatNumber(const Number& n) {
  switch (n.type) {
    case Number::kInt:
      return std::to_string(n.i);
    case Number::kUint:
      return std::to_string(n.u);
    case Number::kFloat: {
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof buf, n.f, std::chars_format::general);
      std::string s(buf, res.ptr);
      // Keep the mark of a fraction so that 1.0 does not read as 1.
      if (std::isfinite(n.f) && s.find_first_of(".e") == std::string::npos) s += ".0";
      return s;
    }
  }
  return "?";
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
    case Kind::kBad:
      break;
  }
  return "value";
}

void WriteNumber(Writer& out, const Number& n) {
  switch (n.type) {
    case Number::kInt:
      out.Int(n.i);
      return;
    case Number::kUint:
      out.Uint(n.u);
      return;
    case Number::kFloat:
      if (std::isfinite(n.f)) {
        out.Float(n.f);
      } else {
        out.Null();  // a literal beyond a double, as a tree would write it
      }
      return;
  }
}

// Copy writes the next value of in to out in the writer's form, as parsing
// it into a tree and writing the tree would.
void Copy(Reader& in, Writer& out) {
  switch (in.Peek()) {
    case Kind::kBad:
      return;
    case Kind::kNull:
      in.ReadNull();
      out.Null();
      return;
    case Kind::kBool: {
      bool b = false;
      in.ReadBool(b);
      out.Bool(b);
      return;
    }
    case Kind::kNumber: {
      Number n;
      in.ReadNumber(n);
      WriteNumber(out, n);
      return;
    }
    case Kind::kString: {
      std::string s;
      in.ReadString(s);
      out.String(s);
      return;
    }
    case Kind::kArray:
      in.BeginArray();
      out.BeginArray();
      while (in.NextElement()) Copy(in, out);
      out.EndArray();
      return;
    case Kind::kObject: {
      in.BeginObject();
      out.BeginObject();
      std::string_view key;
      while (in.NextKey(key)) {
        out.Key(key);
        Copy(in, out);
      }
      out.EndObject();
      return;
    }
  }
}

}  // namespace

// ---- Decode state and errors ----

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

void Reader::Mismatch(Kind kind, std::string_view type) {
  if (kind == Kind::kBad) return;
  Fail(std::string(KindName(kind)), type);
  Skip();
}

void Reader::BadNumber(const Number& n, std::string_view type) { Fail("number " + FormatNumber(n), type); }

void Reader::Fail(std::string what, std::string_view type) {
  if (failed()) return;
  decode_failed_ = true;
  what_ = std::move(what);
  type_ = std::string(type);
}

void Reader::AddKey(std::string_view key) {
  if (decode_failed_) segments_.emplace_back(key);
}

void Reader::AddIndex(std::size_t index) {
  if (!decode_failed_) return;
  std::string s = "[";
  s += std::to_string(index);
  s += ']';
  segments_.push_back(std::move(s));
}

Error Reader::Finish() const {
  if (syntax_failed_) return syntax_;
  if (!decode_failed_) return {};
  std::string path;
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
    if (!it->empty() && (*it)[0] != '[' && !path.empty()) path += '.';
    path += *it;
  }
  return MakeError<DecodeError>(what_, std::move(path), type_);
}

// ---- Trees ----

Error Parse(std::string_view text, Json& out) {
  Reader in(text);
  Json tree;
  FromJSON(in, tree);
  in.End();
  if (Error err = in.Finish()) return err;
  out = std::move(tree);
  return {};
}

std::string Dump(const Json& value, int indent) {
  std::string out;
  Writer w(out, indent);
  ToJSON(w, value);
  return out;
}

namespace {
// WriteTree writes a tree as ToJSON does; with `literal_infinity` an
// infinite number is written as a literal past a double's range (which
// reads back as the same infinity) instead of null.
void WriteTree(Writer& out, const Json& v, bool literal_infinity) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      out.Null();
      return;
    case Json::value_t::boolean:
      out.Bool(v.get<bool>());
      return;
    case Json::value_t::number_integer:
      out.Int(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out.Uint(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      Number n;
      n.type = Number::kFloat;
      n.f = v.get<double>();
      if (literal_infinity && std::isinf(n.f)) {
        out.Raw(n.f > 0 ? "1e999" : "-1e999");
        return;
      }
      if (literal_infinity && std::isnan(n.f)) {
        out.Float(n.f);  // noted as an error
        return;
      }
      WriteNumber(out, n);  // trees parsed from 1e400 hold infinities
      return;
    }
    case Json::value_t::string:
      out.String(v.get_ref<const std::string&>());
      return;
    case Json::value_t::array:
      out.BeginArray();
      for (const Json& item : v) WriteTree(out, item, literal_infinity);
      out.EndArray();
      return;
    case Json::value_t::object:
      out.BeginObject();
      for (auto it = v.begin(); it != v.end(); ++it) {
        out.Key(it.key());
        WriteTree(out, it.value(), literal_infinity);
      }
      out.EndObject();
      return;
  }
}
}  // namespace

void ToJSON(Writer& out, const Json& v) { WriteTree(out, v, false); }

namespace internal {
Result<std::string> TreeText(const Json& tree) {
  std::string text;
  Writer w(text);
  WriteTree(w, tree, true);
  if (w.error()) return w.error();
  return text;
}
}  // namespace internal

void FromJSON(Reader& in, Json& v) {
  switch (in.Peek()) {
    case Kind::kBad:
      return;
    case Kind::kNull:
      in.ReadNull();
      v = nullptr;
      return;
    case Kind::kBool: {
      bool b = false;
      in.ReadBool(b);
      v = b;
      return;
    }
    case Kind::kNumber: {
      Number n;
      in.ReadNumber(n);
      switch (n.type) {
        case Number::kInt:
          v = static_cast<Json::number_integer_t>(n.i);
          break;
        case Number::kUint:
          v = static_cast<Json::number_unsigned_t>(n.u);
          break;
        case Number::kFloat:
          v = n.f;
          break;
      }
      return;
    }
    case Kind::kString: {
      std::string s;
      in.ReadString(s);
      v = std::move(s);
      return;
    }
    case Kind::kArray: {
      v = Json(Json::value_t::array);
      auto& arr = v.get_ref<Json::array_t&>();
      in.BeginArray();
      while (in.NextElement()) FromJSON(in, arr.emplace_back());
      return;
    }
    case Kind::kObject: {
      // Members collect first and move into the object, sized once: the
      // object's own insert looks for an earlier member of the same key,
      // which would make a wide object cost quadratic time. Members with
      // the same key are all kept.
      std::vector<std::pair<std::string, Json>> members;
      in.BeginObject();
      std::string_view key;
      while (in.NextKey(key)) {
        members.emplace_back(std::string(key), Json());
        FromJSON(in, members.back().second);
      }
      v = Json(Json::value_t::object);
      auto& obj = static_cast<Json::object_t::Container&>(v.get_ref<Json::object_t&>());
      obj.reserve(members.size());
      for (auto& [k, e] : members) obj.emplace_back(std::move(k), std::move(e));
      return;
    }
  }
}

// ---- RawJSON ----

void ToJSON(Writer& out, const RawJSON& v) {
  if (v.empty()) {
    out.Null();
    return;
  }
  {
    Reader check(v.text);
    check.Skip();
    check.End();
    if (Error err = check.Finish()) {
      out.NoteError(Wrap("json: invalid raw JSON", err));
      out.Null();
      return;
    }
  }
  Reader in(v.text);
  Copy(in, out);
}

void FromJSON(Reader& in, RawJSON& v) {
  v.text.clear();
  Writer out(v.text);
  Copy(in, out);
}

// ---- Built-in types ----

void ToJSON(Writer& out, bool v) { out.Bool(v); }
void ToJSON(Writer& out, std::string_view v) { out.String(v); }
void ToJSON(Writer& out, const std::string& v) { out.String(v); }
void ToJSON(Writer& out, const char* v) { out.String(v != nullptr ? v : ""); }

void FromJSON(Reader& in, bool& v) {
  const Kind kind = in.Peek();
  if (kind == Kind::kBool) {
    in.ReadBool(v);
  } else if (kind == Kind::kNull) {
    in.ReadNull();
  } else {
    in.Mismatch(kind, "bool");
  }
}

void FromJSON(Reader& in, std::string& v) {
  const Kind kind = in.Peek();
  if (kind == Kind::kString) {
    in.ReadString(v);
  } else if (kind == Kind::kNull) {
    in.ReadNull();
  } else {
    in.Mismatch(kind, "string");
  }
}

namespace internal {

double Float32AsDouble(float v) {
  if (!std::isfinite(v)) return static_cast<double>(v);  // writing reports it
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return static_cast<double>(v);
  double d = 0;
  std::from_chars(buf, end, d);
  return d;
}

namespace {
// ReadNumberOf takes the next value as a number into n: false (with the
// value taken) for null, another kind (a mismatch) or broken text.
bool ReadNumberOf(Reader& in, std::string_view type, Number& n) {
  const Kind kind = in.Peek();
  if (kind == Kind::kNumber) {
    in.ReadNumber(n);
    return !in.syntax_failed();
  }
  if (kind == Kind::kNull) {
    in.ReadNull();
  } else {
    in.Mismatch(kind, type);
  }
  return false;
}
}  // namespace

bool DecodeSigned(Reader& in, std::int64_t min, std::int64_t max, std::string_view type,
                  std::int64_t& out) {
  Number n;
  if (!ReadNumberOf(in, type, n)) return false;
  if (n.type == Number::kInt && n.i >= min && n.i <= max) {
    out = n.i;
    return true;
  }
  if (n.type == Number::kUint && n.u <= static_cast<std::uint64_t>(max)) {
    out = static_cast<std::int64_t>(n.u);
    return true;
  }
  in.BadNumber(n, type);
  return false;
}

bool DecodeUnsigned(Reader& in, std::uint64_t max, std::string_view type, std::uint64_t& out) {
  Number n;
  if (!ReadNumberOf(in, type, n)) return false;
  if (n.type == Number::kUint && n.u <= max) {
    out = n.u;
    return true;
  }
  if (n.type == Number::kInt && n.i >= 0 && static_cast<std::uint64_t>(n.i) <= max) {
    out = static_cast<std::uint64_t>(n.i);
    return true;
  }
  in.BadNumber(n, type);
  return false;
}

bool DecodeFloat(Reader& in, bool single, std::string_view type, double& out) {
  Number n;
  if (!ReadNumberOf(in, type, n)) return false;
  const double x = n.type == Number::kInt    ? static_cast<double>(n.i)
                   : n.type == Number::kUint ? static_cast<double>(n.u)
                                             : n.f;
  // A literal past the range of a double reads as infinite: it fits no
  // member, as in Go. For a float32, numbers that round to its largest
  // value still fit; from half a unit above it they round to infinity.
  static const double kFloat32Limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  if (!std::isfinite(x) || (single && std::fabs(x) >= kFloat32Limit)) {
    in.BadNumber(n, type);
    return false;
  }
  out = x;
  return true;
}

}  // namespace internal
}  // namespace voxharbor::base::json
