// FilesHost: what the file operations and the own avatar (Files, files.h)
// reach of the rest of the core: the current session and link, and, under
// the client lock, the server view (the upload limit, the own user's
// avatar) and the state mark. The client implements it through a small
// adapter (Client::filesHost, client_files.cpp).
#pragma once

#include <utility>

#include "client/core/session/session.h"
#include "client/core/session/view.h"

namespace voxharbor::core {

class FilesHost {
 public:
  virtual ~FilesHost() = default;
  // Without the client lock:
  // current: the current session and its installed link, or neither.
  virtual std::pair<SessionPtr, LinkPtr> current() const = 0;
  // With it held:
  // isCurrentLocked: s is still the current session.
  virtual bool isCurrentLocked(const SessionPtr& s) const = 0;
  // viewLocked: the connected server as the client sees it.
  virtual View& viewLocked() = 0;
  // markUrgentLocked: the state changed and goes out without waiting.
  virtual void markUrgentLocked() = 0;
};

}  // namespace voxharbor::core
