// StartTask: how the connections and peers of this folder start their
// threads: through a base::TaskGroup, so a thread that cannot be had is
// reported (and never counted as running) instead of ending the process.
//
//   if (!StartTask(tasks_, [self] { self->SendLoop(); })) log.Error(...);
#pragma once

#include <functional>

#include "base/task_group.h"

namespace voxharbor::rtc {

// StartTask: false when the group is closed or no thread could be started;
// fn then does not run.
bool StartTask(base::TaskGroup& group, std::function<void()> fn);

// FailTaskStartsForTest: the next n StartTask calls of the process fail as
// if the system refused a thread.
void FailTaskStartsForTest(int n);

}  // namespace voxharbor::rtc
