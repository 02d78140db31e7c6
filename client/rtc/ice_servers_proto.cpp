// iceServers over the welcome's ICE server records.
#include "client/rtc/recipes.h"

#include "proto/messages.h"

namespace voxharbor::rtc {

std::vector<IceServer> iceServers(const std::vector<proto::ICEServer>& servers) {
  std::vector<IceServer> out;
  for (const auto& s : servers) {
    if (out.size() >= kMaxICEServers) break;
    if (auto entry = usableICEServer(s.URLs, s.Username, s.Credential)) {
      out.push_back(std::move(*entry));
    }
  }
  return out;
}

}  // namespace voxharbor::rtc
