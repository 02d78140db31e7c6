/*
 * Settles the back end once: an error or a null result is also kept for good, so later calls never
 * try again.
 */
#include "client/screen/default.h"

#include <mutex>

#include "client/screen/linux_backend.h"

namespace voxharbor::screen {

BackendPtr Default() {
  static std::once_flag once;
  static BackendPtr backend;
  std::call_once(once, [] {
    auto b = NewLinuxBackend();
    if (b.ok() && *b) {
      backend = *b;
    } else {
      backend = Unsupported(b.ok() ? base::Error() : b.error());
    }
  });
  return backend;
}

}  // namespace voxharbor::screen
