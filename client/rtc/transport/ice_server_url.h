// A STUN or TURN server URL of the server's list taken apart for libnice:
// "turn:host:port?transport=tcp", "stun:[v6]:port", the port defaulting to
// 3478 (5349 for "stuns:"/"turns:").
//
//   auto u = ParseServerURL("turn:203.0.113.7?transport=tcp");
//   if (u) resolve(u->host), u->port;   // 3478, transport "tcp"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voxharbor::rtc {

// ServerURL: one STUN or TURN URL taken apart.
struct ServerURL {
  std::string scheme, host;  // the scheme lower-cased; the host without brackets
  uint16_t port = 0;
  std::string transport;  // "udp", "tcp" or empty
  friend bool operator==(const ServerURL&, const ServerURL&) = default;
};

// ParseServerURL: the parts of "scheme:host[:port][?transport=udp|tcp]"
// (an IPv6 host in brackets), or none for an empty host, an unbracketed
// host with a colon or a bracket, a port outside 1..65535 or any other
// query.
std::optional<ServerURL> ParseServerURL(std::string_view url);

}  // namespace voxharbor::rtc
