/*
 * Asks the system for the lowest SCHED_RR priority rather than assuming a number; if either
 * scheduling call fails, the result is false.
 */
#include "client/audio/internal/device/device_thread.h"

#include <pthread.h>
#include <sched.h>

namespace voxharbor::audio::device {

bool RaiseDeviceThreadPriority() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_RR);
  if (param.sched_priority < 0) return false;
  return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

}  // namespace voxharbor::audio::device
