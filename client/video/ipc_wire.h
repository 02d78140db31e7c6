// The local socket's messages: frame, configuration and end messages from
// the hub to the page, and the page's "sub" and "keyreq" requests.
//
//   auto msg = FrameMessage(id, frame, arrivalMicros);   // made once, shared
//   auto cfg = ConfigFor(id, *frame.SPS);
//   auto bytes = ConfigMessage(cfg);
//   auto req = ParseClientMsg(text);                      // page's text
//
// The layouts are described in ipc.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "client/video/frame.h"

namespace voxharbor::video {

// Message kinds: the first byte of every binary message.
inline constexpr uint8_t kKindFrame = 1;
inline constexpr uint8_t kKindConfig = 2;
inline constexpr uint8_t kKindEnd = 3;
inline constexpr uint8_t kFlagKey = 0x01;

// Bytes: one message, shared by every page it is queued to.
using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// ConfigMsg: a share's decoder configuration. Two are equal when all five
// members are.
struct ConfigMsg {
  std::string type = "config";
  uint32_t id = 0;
  std::string codec;
  int w = 0;
  int h = 0;
  friend bool operator==(const ConfigMsg&, const ConfigMsg&) = default;
};

// ConfigFor: the configuration of share id from a parsed SPS.
ConfigMsg ConfigFor(uint32_t id, const SPSInfo& sps);

// ClientMsg: a page's request.
struct ClientMsg {
  std::string type;
  std::vector<uint32_t> ids;
  uint32_t id = 0;
};

// ParseClientMsg: a page's text message; an error when it does not decode.
base::Result<ClientMsg> ParseClientMsg(std::string_view text);

// FrameMessage: the frame message of one access unit (a negative PTS is
// sent as 0). arrivalMicros: the unit's arrival in µs since the epoch.
Bytes FrameMessage(uint32_t id, const Frame& f, int64_t arrivalMicros);
// ConfigMessage / EndMessage: the control messages.
Bytes ConfigMessage(const ConfigMsg& cfg);
Bytes EndMessage(uint32_t id);

template <class IO, base::json::Self<ConfigMsg> T>
void Describe(IO& io, T& v) {
  io.Field("type", v.type).Field("id", v.id).Field("codec", v.codec).Field("w", v.w).Field("h", v.h);
}
void ToJSON(base::json::Writer& out, const ConfigMsg& v);
void FromJSON(base::json::Reader& in, ConfigMsg& v);

template <class IO, base::json::Self<ClientMsg> T>
void Describe(IO& io, T& v) {
  io.Field("type", v.type).Field("ids", v.ids).Field("id", v.id);
}
void ToJSON(base::json::Writer& out, const ClientMsg& v);
void FromJSON(base::json::Reader& in, ClientMsg& v);

}  // namespace voxharbor::video
