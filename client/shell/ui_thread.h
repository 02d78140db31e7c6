// Calls onto the GTK main thread, which owns every window, the web view
// and the tray's D-Bus objects.
//
//   PostToUI([=] { gtk_widget_set_visible(win, false); });   // fire and forget
//   RunOnUI([&] { quit(); });                                 // waits for it
//
// Both are safe from any thread; on the main thread RunOnUI runs at once.
#pragma once

#include <functional>

namespace voxharbor::shell {

// PostToUI queues fn on the default main context.
void PostToUI(std::function<void()> fn);

// RunOnUI runs fn on the main thread and waits until it has returned.
void RunOnUI(const std::function<void()>& fn);

// OnUIThread: whether the caller is the main thread (the owner of the
// default main context while it runs, or the thread that set up GTK).
bool OnUIThread();

// MarkUIThread records the calling thread as the main thread; start-up
// calls it before GTK starts.
void MarkUIThread();

}  // namespace voxharbor::shell
