/*
 * Hands functions to GLib's default main context as heap copies that destroyFn frees after the
 * run, and lets RunOnUI block on a future until its function has returned.
 */
#include "client/shell/ui_thread.h"

#include <glib.h>

#include <atomic>
#include <future>
#include <thread>

namespace voxharbor::shell {

namespace {

std::atomic<std::thread::id> uiThread{};

gboolean runOnce(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void destroyFn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void MarkUIThread() { uiThread.store(std::this_thread::get_id()); }

bool OnUIThread() {
  return uiThread.load() == std::this_thread::get_id() ||
         g_main_context_is_owner(g_main_context_default());
}

void PostToUI(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, runOnce, heap,
                             destroyFn);
}

void RunOnUI(const std::function<void()>& fn) {
  if (OnUIThread()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // Capturing fn by reference works because the caller stays blocked in wait() until set_value.
  // The promise is shared because std::function needs a copyable callable.
  PostToUI([&fn, done] {
    fn();
    done->set_value();
  });
  finished.wait();
}

}  // namespace voxharbor::shell
