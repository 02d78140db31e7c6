// Internals of the PulseAudio back end, shared by its context and stream
// files.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "client/audio/internal/device/library_context.h"

namespace voxharbor::audio::device::pulse {

// Error turns a libpulse error code into "libpulse: <pa_strerror>".
base::Error Error(int code);

// Context: one threaded main loop and its connection. Every member call
// that says "Locked" needs the loop lock (Lock).
class Context final : public LibraryContext {
 public:
  ~Context() override;
  static base::Result<std::shared_ptr<LibraryContext>> Connect();

  base::Result<std::vector<RawDevice>> Enumerate() override;
  base::Result<std::unique_ptr<Stream>> OpenStream(Kind kind, const Config& cfg,
                                                   std::string_view id, Callbacks cb) override;

  void Lock() { pa_threaded_mainloop_lock(loop_); }
  void Unlock() { pa_threaded_mainloop_unlock(loop_); }
  // Signal wakes a waiter; called from the loop's callbacks.
  void Signal() { pa_threaded_mainloop_signal(loop_, 0); }
  // OnStateChangeLocked follows the context's state: it wakes a waiter and,
  // on the loop thread's first call, raises that thread's priority.
  void OnStateChangeLocked();
  // WaitLocked waits until done() holds or kPulseWait has passed; true
  // when done() holds.
  bool WaitLocked(const std::function<bool()>& done);
  // WaitOperationsLocked waits (once, bounded) for every operation and
  // releases them: a null error, the context's error when one failed or
  // could not be made (null), or PA_ERR_TIMEOUT.
  base::Error WaitOperationsLocked(std::initializer_list<pa_operation*> ops);
  // LastErrorLocked is the context's current error.
  base::Error LastErrorLocked();
  pa_context* ctx() { return ctx_; }

 private:
  Context() = default;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool loopPriorityRaised_ = false;  // touched on the loop thread only
};

}  // namespace voxharbor::audio::device::pulse
