// Writing and reading the envelope of a signaling message. The payload is
// carried as text in both directions: written in place from its own
// encoding, and on reading cut out of the message as it stands, so that a
// large payload (a Welcome) is parsed into a tree once, by whoever decodes
// it; reading only checks that the whole message is JSON.
#include <cstddef>
#include <string>
#include <string_view>

#include "proto/messages.h"

namespace voxharbor::proto {

std::string EncodeRaw(std::string_view t, std::uint32_t id, const json::RawJSON* d) {
  std::string out;
  out.reserve(t.size() + 24 + (d != nullptr ? d->text.size() : 0));
  out += "{\"t\":";
  out += json::Dump(json::Json(std::string(t)));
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


// ReadMember decodes one small member's text into v; a failure names the
// member.
template <class T>
base::Error ReadMember(const json::RawMember& m, std::string_view key, T& v) {
  json::Json tree;
  if (base::Error err = json::Parse(m.value, tree)) return err;
  json::Decoder d;
  FromJSON(tree, v, d);
  if (d.failed()) d.AddKey(key);
  return d.Finish();
}

}  // namespace

base::Error UnmarshalJSON(std::string_view text, Envelope& env) {
  std::vector<json::RawMember> members;
  if (base::Error err = json::SplitObject(text, members)) return err;
  // Members are read in turn, so a key given twice reads from its last
  // occurrence, as the server reads it.
  for (const json::RawMember& m : members) {
    if (json::ObjectReader::KeyMatches(m.key, "t")) {
      if (base::Error err = ReadMember(m, "t", env.T)) return err;
    } else if (json::ObjectReader::KeyMatches(m.key, "id")) {
      if (base::Error err = ReadMember(m, "id", env.ID)) return err;
    } else if (json::ObjectReader::KeyMatches(m.key, "d")) {
      env.D.text.assign(m.value);
    }
  }
  return {};
}

}  // namespace voxharbor::proto
