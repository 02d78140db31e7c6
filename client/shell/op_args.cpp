/*
 * Looks up the page's operations by name and runs them, with the errors for unknown names and bad
 * arguments.
 */
#include "client/shell/op_args.h"

namespace voxharbor::shell {

void FromJSON(base::json::Reader& in, JsonObject& v) {
  const base::json::Kind kind = in.Peek();
  // Peeking first rejects an array or a number, which the generic Json value might otherwise take.
  if (kind != base::json::Kind::kObject) {
    in.Mismatch(kind, "object");
    return;
  }
  FromJSON(in, v.value);
}

base::Error BadArguments(const std::string& op) {
  return base::NewError("bad arguments for " + op);
}

std::vector<std::string> OpTable::Names() const {
  std::vector<std::string> out;
  // The map is ordered, so the names come out sorted.
  for (const auto& [name, run] : ops_) out.push_back(name);
  return out;
}

OpResult OpTable::Call(const std::string& name, const base::json::Json& args) const {
  auto it = ops_.find(name);
  if (it == ops_.end()) return base::NewError("unknown operation " + name);
  return it->second(args);
}

}  // namespace voxharbor::shell
