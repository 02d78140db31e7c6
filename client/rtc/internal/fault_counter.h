// FaultCounter: where a callback or a C boundary must not let an exception
// through, the exception is caught, counted, and the first one is logged,
// so no fault is swallowed unseen and none floods the log.
//
//   FaultCounter faults{"rtc: ice callback failed"};
//   try { cb(); } catch (...) { faults.Caught(std::current_exception()); }
//   stats.callbackFaults = faults.Count();
//
// Threads: any; Caught never throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string_view>

namespace voxharbor::rtc {

class FaultCounter {
 public:
  // `what`: the fixed log text of the first fault ("rtc: ... failed").
  explicit FaultCounter(std::string_view what) : what_(what) {}
  // Caught: counts one fault; the first is logged at error level with
  // "err" (the exception's text).
  void Caught(std::exception_ptr e) noexcept;
  uint64_t Count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::string_view what_;
  std::atomic<uint64_t> count_{0};
};

}  // namespace voxharbor::rtc
