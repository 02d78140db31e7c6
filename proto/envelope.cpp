// Writing and reading the envelope of a signaling message. The payload is
// carried as text in both directions: written in place from its own
// encoding, and on reading cut out of the message as it stands (checked,
// not read), so that a large payload (a Welcome) is read once, by whoever
// decodes it.
#include <cstddef>
#include <string>
#include <string_view>

#include "proto/messages.h"

namespace voxharbor::proto {

std::string EncodeRaw(std::string_view t, std::uint32_t id, const json::RawJSON* d) {
  std::string out;
  out.reserve(t.size() + 24 + (d != nullptr ? d->text.size() : 0));
  out += "{\"t\":";
  json::Writer(out).String(t);
  if (id != 0) {
    out += ",\"id\":";
    out += std::to_string(id);
  }
  if (d != nullptr && !d->empty()) {
    out += ",\"d\":";
    out += d->text;
  }
  out += '}';
  return out;
}

namespace {

// PayloadText reads a value as the exact text it stands as in the input.
struct PayloadText {
  std::string& text;
};
void FromJSON(json::Reader& in, PayloadText& p) { p.text.assign(in.SkipText()); }

}  // namespace

void ToJSON(json::Writer& out, const Envelope& v) {
  json::ObjectWriter w(out);
  w.Field("t", v.T).FieldOmitEmpty("id", v.ID).FieldOmitEmpty("d", v.D);
}

void FromJSON(json::Reader& in, Envelope& v) {
  PayloadText d{v.D.text};
  json::ObjectReader r(in);
  r.Field("t", v.T).Field("id", v.ID).Field("d", d);
}

}  // namespace voxharbor::proto
