/*
 * Builds the texts for a failed socket call, a system error number and a refused WebSocket
 * upgrade.
 */
#include "client/signal/neterror.h"

#include <cstring>

namespace voxharbor::signal {

std::string OpError::Message() const {
  std::string s = Op + " tcp";
  if (!Addr.empty()) s += " " + Addr;
  return s + ": " + Err.Message();
}

std::string ErrnoError::Message() const {
  char buf[128];
  // GNU strerror_r returns the text, possibly not in buf.
  std::string s = strerror_r(Errno, buf, sizeof buf);
  // Only a leading ASCII capital changes, so "Connection refused" reads "connection refused" after
  // a prefix.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = char(s[0] - 'A' + 'a');
  return s;
}

std::string StatusError::Message() const {
  return "websocket: bad handshake (HTTP status " + std::to_string(Status) + ")";
}

}  // namespace voxharbor::signal
