#include "client/audio/internal/rtprio/rtprio.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace voxharbor::audio::rtprio {

namespace {

// The values tried, strongest first: -11 is what desktop sound servers ask
// for their real-time helpers; -5 and -1 still help when a lower limit
// (RLIMIT_NICE) forbids -11.
constexpr int kNiceSteps[] = {-11, -5, -1};

}  // namespace

ThreadPriority CurrentThreadPriority() {
  // The C library's getpriority returns the nice value itself (the raw
  // system call returns 20 - nice). -1 is a valid nice value, so a failure
  // is only told apart by errno.
  const id_t tid = static_cast<id_t>(::syscall(SYS_gettid));
  return ThreadPriority{
      .get =
          [tid](int& nice) {
            errno = 0;
            const int v = ::getpriority(PRIO_PROCESS, tid);
            if (v == -1 && errno != 0) return false;
            nice = v;
            return true;
          },
      .set = [tid](int nice) { return ::setpriority(PRIO_PROCESS, tid, nice) == 0; },
  };
}

Boosted BoostWith(ThreadPriority prio) {
  // Threads here are operating-system threads already, so there is nothing
  // to pin; the undo only restores the priority.
  auto nothing = [] {};
  int current = 0;
  if (!prio.get || !prio.set || !prio.get(current)) return Boosted{"", nothing};
  for (int nice : kNiceSteps) {
    if (nice >= current) break;  // would not raise the priority
    if (!prio.set(nice)) continue;
    char text[24];
    std::snprintf(text, sizeof text, "nice:%d", nice);
    auto set = std::move(prio.set);
    return Boosted{text, [set = std::move(set), previous = current] {
                     // Best effort: raising the nice value back is always allowed.
                     (void)set(previous);
                   }};
  }
  return Boosted{"", nothing};
}

Boosted Boost() { return BoostWith(CurrentThreadPriority()); }

}  // namespace voxharbor::audio::rtprio
