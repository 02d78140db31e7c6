// Client::snapshotHost: what the state publisher reaches of the client,
// complete wherever the client's member that owns it is made.
#pragma once

#include "client/core/client.h"

namespace voxharbor::core {

// snapshotSourceLocked runs under mu_, which the publisher holds.
class Client::snapshotHost final : public SnapshotHost {
 public:
  explicit snapshotHost(Client& c) : c_(c) {}

  void snapshotSourceLocked(SnapshotSource& src) const override { c_.snapshotSourceLocked(src); }
  void emitText(const std::string& event, const std::string& json) override {
    c_.events_.EmitText(event, json);
  }

 private:
  Client& c_;
};

}  // namespace voxharbor::core
