// Strictly typed arguments of the page's operations.
//
//   OpTable t;
//   t.Add<uint32_t, std::string>("Poke", [&](uint32_t sid, std::string msg) { ... });
//   t.Call("Poke", args);   // args: the JSON array from the page
//
// The array must hold exactly the operation's arguments, each of its type:
// a session id of -1, 1.5 or 4294967296 or a string where a bool belongs
// fails the call with "bad arguments for Poke" (code "error"), and the
// operation does not run.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace voxharbor::shell {

// JsonObject: an argument that must be a JSON object (records whose type
// has no decoder in this build yet).
struct JsonObject {
  base::json::Json value;
};
void FromJSON(base::json::Reader& in, JsonObject& v);

using OpResult = base::Result<base::json::Json>;

// Null is the result of operations without one.
inline OpResult Null() { return base::json::Json(nullptr); }

// Encoded is a value's JSON as a result.
template <class T>
OpResult Encoded(const T& v) {
  return base::json::Encode(v);
}

// ErrOr: the error, or null.
inline OpResult ErrOr(const base::Error& err) {
  if (err) return err;
  return Null();
}

// kErrBadArguments is wrapped by the error of a call with bad arguments.
base::Error BadArguments(const std::string& op);

class OpTable {
 public:
  using Run = std::function<OpResult(const base::json::Json& args)>;

  template <class... A, class F>
  void Add(const std::string& name, F fn) {
    ops_[name] = [name, fn = std::move(fn)](const base::json::Json& args) -> OpResult {
      if (!args.is_array() || args.size() != sizeof...(A)) return BadArguments(name);
      std::tuple<A...> vals;
      if (!decodeAll(args, vals, std::index_sequence_for<A...>{})) return BadArguments(name);
      return std::apply(fn, std::move(vals));
    };
  }

  bool Has(const std::string& name) const { return ops_.count(name) != 0; }
  size_t Size() const { return ops_.size(); }
  std::vector<std::string> Names() const;
  // Call runs an operation; an unknown name is "unknown operation Name".
  OpResult Call(const std::string& name, const base::json::Json& args) const;

 private:
  template <class Tuple, size_t... I>
  static bool decodeAll(const base::json::Json& args, Tuple& vals, std::index_sequence<I...>) {
    return (decodeOne(args[I], std::get<I>(vals)) && ...);
  }
  template <class T>
  static bool decodeOne(const base::json::Json& v, T& out) {
    // No operation takes a null: it would leave the value at its default.
    if (v.is_null()) return false;
    return !base::json::Decode(v, out);
  }

  std::map<std::string, Run> ops_;
};

}  // namespace voxharbor::shell
