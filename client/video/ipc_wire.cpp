/*
 * Builds the hub's binary messages and turns the page's JSON text into a request. Each outgoing
 * message starts with a kind byte, followed either by big-endian fields and the access unit or by
 * a JSON body. It ends up behind a pointer to const, so one buffer can sit in several queues
 * without being copied. The ToJSON and FromJSON overloads pass each record to its Describe, which
 * keeps the field list in one place.
 */
#include "client/video/ipc_wire.h"

#include <cstring>

#include "client/video/limits.h"

namespace voxharbor::video {

namespace json = base::json;

void ToJSON(json::Writer& out, const ConfigMsg& v) {
  json::ObjectWriter w(out);
  Describe(w, v);
}
void FromJSON(json::Reader& in, ConfigMsg& v) {
  json::ObjectReader r(in);
  Describe(r, v);
}
void ToJSON(json::Writer& out, const ClientMsg& v) {
  json::ObjectWriter w(out);
  Describe(w, v);
}
void FromJSON(json::Reader& in, ClientMsg& v) {
  json::ObjectReader r(in);
  Describe(r, v);
}

ConfigMsg ConfigFor(uint32_t id, const SPSInfo& sps) {
  ConfigMsg c;
  c.id = id;
  c.codec = sps.Codec();
  c.w = sps.W;
  c.h = sps.H;
  return c;
}

// Checks only that the text decodes into the record: an unknown type, a 0 or a repeated id passes
// through, so the caller has to sort those out.
base::Result<ClientMsg> ParseClientMsg(std::string_view text) {
  ClientMsg m;
  if (base::Error err = json::Unmarshal(text, m); err) return err;
  return m;
}

namespace {

// Fills from the last byte backwards, so 0x89ABCDEF over 4 bytes becomes 89 AB CD EF. Bits of v
// above `bytes` bytes are dropped.
void PutBE(uint8_t* p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

// Control builds [kind] followed by a record's JSON. Our records hold only
// numbers and texts made here, so marshalling cannot fail; an empty object
// stands in should it ever do.
template <class T>
Bytes Control(uint8_t kind, const T& record) {
  base::Result<std::string> text = json::Marshal(record);
  const std::string body = text.ok() ? *text : std::string("{}");
  auto out = std::make_shared<std::vector<uint8_t>>();
  out->reserve(1 + body.size());
  out->push_back(kind);
  out->insert(out->end(), body.begin(), body.end());
  return out;
}

struct EndMsg {
  std::string type = "end";
  uint32_t id = 0;
};
template <class IO, json::Self<EndMsg> T>
void Describe(IO& io, T& v) {
  io.Field("type", v.type).Field("id", v.id);
}
void ToJSON(json::Writer& out, const EndMsg& v) {
  json::ObjectWriter w(out);
  Describe(w, v);
}

}  // namespace

// The fixed offsets need a kFrameHeader of 22: 1 kind + 1 flags + 4 id + 8 PTS + 8 arrival.
Bytes FrameMessage(uint32_t id, const Frame& f, int64_t arrivalMicros) {
  auto out = std::make_shared<std::vector<uint8_t>>(kFrameHeader + f.Data.size());
  uint8_t* p = out->data();
  p[0] = kKindFrame;
  p[1] = f.Key ? kFlagKey : 0;
  PutBE(p + 2, id, 4);
  PutBE(p + 6, static_cast<uint64_t>(f.PTS < 0 ? 0 : f.PTS), 8);
  PutBE(p + 14, static_cast<uint64_t>(arrivalMicros), 8);
  // An empty container's data() may be null, which memcpy does not allow even for zero bytes.
  if (!f.Data.empty()) std::memcpy(p + kFrameHeader, f.Data.data(), f.Data.size());
  return out;
}

Bytes ConfigMessage(const ConfigMsg& cfg) { return Control(kKindConfig, cfg); }

Bytes EndMessage(uint32_t id) { return Control(kKindEnd, EndMsg{"end", id}); }

}  // namespace voxharbor::video
