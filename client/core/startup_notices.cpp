/*
 * Gathers notices and log records under the client's mutex and hands them on without it: logs are
 * moved out, notices copied for the caller to pass to Send.
 */
#include "client/core/startup_notices.h"

#include <cstddef>
#include <utility>

#include "base/timer.h"

namespace voxharbor::core {

namespace {
constexpr std::size_t kMaxHeldLogs = 64;
}  // namespace

void StartupNotices::NoteLocked(Notification n) { notes_.push_back(std::move(n)); }

void StartupNotices::LogLocked(base::Level level, std::string msg, std::vector<base::Attr> args) {
  if (heldLogs_.size() >= kMaxHeldLogs) return;
  heldLogs_.push_back({level, std::move(msg), std::move(args)});
}

void StartupNotices::FlushLogs(const base::Logger& log) {
  std::vector<HeldLog> held;
  {
    std::lock_guard lk(mu_);
    // The swap empties heldLogs_, so a second flush repeats nothing and new records have room
    // again. The caller must not already hold mu_, which cannot be locked twice by one thread.
    held.swap(heldLogs_);
  }
  for (HeldLog& h : held) log.Log(h.level, h.msg, std::move(h.args));
}

std::vector<Notification> StartupNotices::Notes() const {
  std::lock_guard lk(mu_);
  return notes_;
}

void StartupNotices::Send(const std::vector<Notification>& notes, const base::ContextPtr& ctx,
                          base::Duration delay, base::Clock& clock, const EventSender& events) {
  // SleepFor gives the context's error when the client is cancelled first.
  if (base::SleepFor(ctx, delay, clock)) return;
  for (const Notification& n : notes) {
    // Asked before each notice, so closing midway stops the rest.
    if (events.Closed()) return;
    events.Notify(n);
  }
}

}  // namespace voxharbor::core
