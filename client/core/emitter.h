// Emitter: where the core's events go. The shell implements it; the core
// holds one (Options::Emitter) and calls it from many tasks, never under
// the client lock.
#pragma once

#include <string>

#include "base/json.h"

namespace voxharbor::core {

// Emitter receives every event of the core: a name ("state", "notify",
// "settings", ...) and its JSON payload, as a tree (Emit) or as compact
// JSON text (EmitJSON). The core writes its events as text, and always
// the "state" snapshot, whose tree would cost several times the snapshot
// itself; an emitter that wants trees only implements Emit. Called from
// many tasks at once and never under the client lock; implementations must
// accept concurrent calls.
class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual void Emit(const std::string& event, const base::json::Json& payload) = 0;
  // EmitJSON: the payload as compact JSON text; by default parsed into a
  // tree for Emit.
  virtual void EmitJSON(const std::string& event, const std::string& json) {
    base::json::Json tree;
    if (!base::json::Parse(json, tree)) Emit(event, tree);
  }
};

// NopEmitter drops every event; the default.
class NopEmitter final : public Emitter {
 public:
  void Emit(const std::string&, const base::json::Json&) override {}
};

}  // namespace voxharbor::core
