#include "client/rtc/internal/fault_counter.h"

#include <stdexcept>
#include <string>

#include "base/log.h"

namespace voxharbor::rtc {

void FaultCounter::Caught(std::exception_ptr e) noexcept {
  if (count_.fetch_add(1, std::memory_order_relaxed) != 0) return;
  try {
    std::string text = "unknown exception";
    try {
      if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      text = ex.what();
    } catch (...) {
    }
    base::DefaultLogger().Error(what_, {{"err", text}});
  } catch (...) {
    // Logging itself failed (out of memory): the count still tells.
  }
}

}  // namespace voxharbor::rtc
