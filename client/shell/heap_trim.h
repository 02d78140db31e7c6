// TrimHeapWhenQuiet: once a window has painted nothing for a while, gives
// the freed memory of the process's heap back to the system.
//
//   TrimHeapWhenQuiet(window);   // main thread, before the window is shown
//
// Every frame of the page reaches GTK as a new window-sized picture; with
// software GL these buffers are plain heap memory, allocated and freed per
// frame, and glibc keeps what a burst of frames freed (tens of MB after the
// page's start) for as long as the process runs. One malloc_trim after the
// painting stops returns it; while the window keeps painting nothing is
// trimmed, so steady painting pays nothing.
#pragma once

#include <chrono>
#include <functional>

typedef struct _GtkWindow GtkWindow;

namespace voxharbor::shell {

inline constexpr std::chrono::milliseconds kHeapTrimQuiet{2000};

// trim replaces malloc_trim for tests. Lives as long as the window.
void TrimHeapWhenQuiet(GtkWindow* window, std::chrono::milliseconds quiet = kHeapTrimQuiet,
                       std::function<void()> trim = {});

}  // namespace voxharbor::shell
