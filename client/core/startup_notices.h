// StartupNotices: the notices and log records that loading the
// configuration produces while the client starts. The logs are held until
// loading is done and then written; the notices are sent once the user
// interface has had time to come up. It needs the client lock (mu, given
// at construction): the Locked methods run with it held, FlushLogs and
// Notes take it; Send runs without it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/log.h"
#include "client/core/event_sender.h"
#include "client/core/notification.h"

namespace voxharbor::core {

class StartupNotices {
 public:
  explicit StartupNotices(std::mutex& mu) : mu_(mu) {}
  StartupNotices(const StartupNotices&) = delete;
  StartupNotices& operator=(const StartupNotices&) = delete;

  // NoteLocked keeps a notice for Send.
  void NoteLocked(Notification n);
  // LogLocked keeps a log record until FlushLogs; past 64 the rest are
  // dropped.
  void LogLocked(base::Level level, std::string msg, std::vector<base::Attr> args);

  // FlushLogs writes the held records to log, in order, outside the lock.
  void FlushLogs(const base::Logger& log);
  // Notes: a copy of the kept notices.
  std::vector<Notification> Notes() const;

  // Send waits delay (giving up when ctx is cancelled first), then sends
  // each notice until the events are closed.
  static void Send(const std::vector<Notification>& notes, const base::ContextPtr& ctx,
                   base::Duration delay, base::Clock& clock, const EventSender& events);

 private:
  struct HeldLog {
    base::Level level;
    std::string msg;
    std::vector<base::Attr> args;
  };

  std::mutex& mu_;
  // Guarded by mu_.
  std::vector<Notification> notes_;
  std::vector<HeldLog> heldLogs_;
};

}  // namespace voxharbor::core
