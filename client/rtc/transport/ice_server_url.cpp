/*
 * Cuts the URL from left to right into scheme, query, host and port text, then checks the port.
 * The scheme itself is not checked, so the caller picks those it handles.
 */
#include "client/rtc/transport/ice_server_url.h"

#include <cctype>

namespace voxharbor::rtc {

std::optional<ServerURL> ParseServerURL(std::string_view url) {
  ServerURL u;
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // tolower is undefined for negative values, hence the cast.
  for (char ch : url.substr(0, colon)) u.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  std::string_view rest = url.substr(colon + 1);
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    std::string_view query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    // The match is exact: upper case, a second parameter or a bare "?" is refused.
    if (query == "transport=udp") u.transport = "udp";
    else if (query == "transport=tcp") u.transport = "tcp";
    else return std::nullopt;
  }
  std::string_view portText;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:80" close is 4, so the host is the 3 characters "::1" and ":80" remains.
    u.host = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      portText = rest.substr(1);
    }
  } else {
    auto c = rest.find(':');
    if (c != std::string_view::npos) {
      u.host = std::string(rest.substr(0, c));
      portText = rest.substr(c + 1);
    } else {
      u.host = std::string(rest);
    }
    // An IPv6 address goes in brackets: unbracketed, "2001:db8::1" would
    // be read as the host "2001:db8:" with the port 1.
    if (portText.find(':') != std::string_view::npos ||
        u.host.find_first_of("[]") != std::string::npos) {
      return std::nullopt;
    }
  }
  if (u.host.empty()) return std::nullopt;
  u.port = (u.scheme == "stuns" || u.scheme == "turns") ? 5349 : 3478;
  // An empty port, as in "host:", keeps the default.
  if (!portText.empty()) {
    unsigned v = 0;
    // Five digits keep v at 99999 or less, so it cannot overflow; "003478" is refused too.
    if (portText.size() > 5) return std::nullopt;
    for (char ch : portText) {
      if (ch < '0' || ch > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(ch - '0');
    }
    if (v == 0 || v > 65535) return std::nullopt;
    u.port = static_cast<uint16_t>(v);
  }
  return u;
}

}  // namespace voxharbor::rtc
