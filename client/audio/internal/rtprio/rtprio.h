// Raising the capture worker's scheduling priority.
//
//   auto boost = rtprio::Boost();          // on the worker's own thread
//   if (!boost.description.empty()) log("priority raised", boost.description);
//   ...                                    // the worker's loop
//   boost.undo();                          // when the worker ends, same thread
//
// Boost changes the nice value of the calling thread only (Linux keeps a
// nice value per thread, addressed by its thread id).
#pragma once

#include <functional>
#include <string>

namespace voxharbor::audio::rtprio {

// Boosted: what Boost did. `description` is "nice:%d" with the value
// applied, or empty when nothing was changed; `undo` restores the previous
// nice value when one was applied (and does nothing otherwise). Call undo
// on the thread that called Boost; it is never empty.
struct Boosted {
  std::string description;
  std::function<void()> undo;
};

// Boost tries the nice values -11, -5 and -1 in that order for the calling
// thread, stopping at the first that would not raise its priority (not
// below the current nice value); a refused value (typically missing
// permission) moves on to the next.
Boosted Boost();

// ThreadPriority is the access to one thread's nice value that Boost uses,
// replaceable in tests. Get returns false when the value cannot be read.
struct ThreadPriority {
  std::function<bool(int& nice)> get;
  std::function<bool(int nice)> set;
};

// CurrentThreadPriority reads and sets the calling thread's nice value
// through getpriority and setpriority on its thread id.
ThreadPriority CurrentThreadPriority();

// BoostWith is Boost over the given priority access.
Boosted BoostWith(ThreadPriority prio);

}  // namespace voxharbor::audio::rtprio
