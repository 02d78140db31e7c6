/*
 * Converts bindings and statuses to and from JSON. One template per record names its fields and
 * runs with either a writer or a reader, so both directions share the same keys.
 */
#include "client/hotkey/binding_json.h"

namespace voxharbor::hotkey {
namespace {

template <class IO, class B>
void describeBinding(IO& io, B& b) {
  io.Field("keys", b.Keys);
}

template <class IO, class S>
void describeStatus(IO& io, S& s) {
  // This order is also the key order of the written text.
  io.Field("supported", s.Supported)
      .Field("backend", s.Backend)
      .Field("needsPermission", s.NeedsPermission)
      .FieldOmitEmpty("hint", s.Hint);
}

}  // namespace

void ToJSON(base::json::Writer& out, const Binding& b) {
  base::json::ObjectWriter w(out);
  describeBinding(w, b);
}

void FromJSON(base::json::Reader& in, Binding& b) {
  base::json::ObjectReader r(in);
  describeBinding(r, b);
}

void ToJSON(base::json::Writer& out, const Status& s) {
  base::json::ObjectWriter w(out);
  describeStatus(w, s);
}

void FromJSON(base::json::Reader& in, Status& s) {
  base::json::ObjectReader r(in);
  describeStatus(r, s);
}

}  // namespace voxharbor::hotkey
