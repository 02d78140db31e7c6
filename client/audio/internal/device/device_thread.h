// Scheduling of the layer's own device threads (ALSA and null streams).
#pragma once

namespace voxharbor::audio::device {

// RaiseDeviceThreadPriority moves the calling thread to the lowest
// SCHED_RR priority when the system allows it, and otherwise leaves it as
// it is. Reports whether it did.
bool RaiseDeviceThreadPriority();

}  // namespace voxharbor::audio::device
