// StatePublisher: the "state" snapshot and the loop that pushes it, one per
// client.
//
//   StatePublisher state({&mu, &host, log, clock, ctx});
//   goLoop([&] { state.Loop(); });    // until ctx ends
//   state.MarkDirtyLocked();          // under mu: something the user sees changed
//   State st = state.Get();           // the snapshot now
//
// It owns the revision counter of what the user sees, the loop's kick and
// urgent flag, the revision the loop last settled at, and the loop itself:
// at most one "state" event per interval unless a change is urgent, none
// when nothing the user sees changed.
//
// It needs of the rest of the core only SnapshotHost: the copy the
// snapshot is built from, taken under the client lock, and the event
// path; with Options it gets the client lock, the client's context (whose
// end ends the loop), the clock of the interval and the logger.
//
// Locks: the Locked methods run with the client lock held; Get and the
// loop take it for the copy only, and build, encode and emit without it.
// The kick, the urgent flag and the settled revision need no client lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/log.h"
#include "base/sync.h"
#include "client/core/session/snapshot.h"

namespace voxharbor::core {

// SnapshotHost: what the state publisher reaches of the rest of the core.
class SnapshotHost {
 public:
  virtual ~SnapshotHost() = default;
  // snapshotSourceLocked fills src, all but its revision, with the copy the
  // snapshot is built from; runs under the client lock.
  virtual void snapshotSourceLocked(SnapshotSource& src) const = 0;
  // emitText sends an event as JSON text; called without the client lock,
  // drops the event once the client is shutting down.
  virtual void emitText(const std::string& event, const std::string& json) = 0;
};

class StatePublisher {
 public:
  struct Options {
    std::mutex* mu = nullptr;  // the client lock
    SnapshotHost* host = nullptr;
    base::Logger log;
    base::Clock* clock = nullptr;  // the interval runs on it
    base::ContextPtr ctx;          // the client's; ends the loop
  };

  // kInterval: the shortest spacing of "state" events that are not urgent
  // (about 30 a second).
  static constexpr base::Duration kInterval = std::chrono::milliseconds(33);

  explicit StatePublisher(Options o);
  StatePublisher(const StatePublisher&) = delete;
  StatePublisher& operator=(const StatePublisher&) = delete;

  // MarkDirtyLocked counts a change the user sees and wakes the loop;
  // MarkUrgentLocked also lets the next event out without waiting for
  // the interval.
  void MarkDirtyLocked();
  void MarkUrgentLocked();
  // RevLocked: the revision of what the user sees.
  std::uint64_t RevLocked() const { return rev_; }
  // SnapshotLocked fills src with the snapshot's copy: the revision, then
  // the host's part.
  void SnapshotLocked(SnapshotSource& src) const;

  // SettledRevision: the revision the loop had dealt with (sent, or found
  // unchanged) when it last went back to waiting with no event held back
  // for the interval; 0 while one is. Lets a caller, a test on a fake
  // clock say, wait until nothing is on its way.
  std::uint64_t SettledRevision() const { return settled_.load(); }

  // Get: the snapshot as the user interface sees it now.
  State Get() const;
  // Loop pushes "state" until the context ends.
  void Loop();

 private:
  std::mutex& mu_;
  SnapshotHost& host_;
  base::Logger log_;
  base::Clock* clock_;
  base::ContextPtr ctx_;

  std::uint64_t rev_ = 0;  // guarded by mu_
  base::Kick kick_;
  std::atomic<bool> urgent_{false};
  std::atomic<std::uint64_t> settled_{0};
};

}  // namespace voxharbor::core
