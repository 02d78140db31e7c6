// The device manager's stream steps: open with fallback, adopt, lose,
// move back, retries, configuration changes and the poll.
#include <algorithm>
#include <vector>

#include "client/audio/device_stream.h"
#include "client/audio/devices.h"

namespace voxharbor::audio {

using device::Kind;
using namespace devtiming;

namespace {

// Starts a stream and closes it if that fails, so the caller can simply drop it. Callers hold
// beMu_.
base::Error startOrClose(device::Stream& s) {
  base::Error err = s.Start();
  if (err) s.Close();
  return err;
}

base::Error deviceError(Kind kind, const char* problem, base::Error err) {
  return base::MakeError<DeviceError>(kind == Kind::Capture, problem, std::move(err));
}

}  // namespace

// Makes a started stream the current one and resets what belongs to its predecessor. The flap
// back-off is left alone, since a successful open does not yet prove that the device keeps
// running.
void DeviceManager::adopt(Managed& s, std::unique_ptr<device::Stream> stream, std::uint64_t gen,
                          const std::string& id, const std::string& name) {
  const base::MonoTime now = clock_.Now();
  s.dev = std::move(stream);
  s.gen = gen;
  s.opened = id;
  s.up = true;
  s.backoff = {};
  s.retryAt.reset();
  // Poll compares the callback counter with these snapshots to tell whether this stream has
  // delivered anything. Setting callsAt to now gives it a full watchdog period for its first
  // callback.
  s.calls = s.openCalls = callsOf(s);
  s.callsAt = s.openedAt = now;
  // Needs up to be set already: setName replaces an empty name with "System default" only for a
  // stream that is up.
  setName(s, name);
  if (id == s.want) {
    s.moveBackoff = {};
    s.moveAt = {};
  } else if (s.moveBackoff == base::Duration::zero()) {
    // Starts the move-back schedule for a stream on the fallback device. A schedule already
    // running is kept, so reopening the fallback does not set the wait back to 3 s.
    s.moveBackoff = kMoveFirst;
    s.moveAt = now + kMoveFirst;
  }
}

void DeviceManager::scheduleRetry(Managed& s) {
  // From zero the clamp gives 250 ms, then 500 ms, 1 s and so on up to 20 s.
  s.backoff = std::clamp(2 * s.backoff, kRetryMin, kRetryMax);
  s.retryAt = clock_.Now() + s.backoff;
}

void DeviceManager::deferMove(Managed& s, base::MonoTime now) {
  // Follows the 3 s set by adopt with 6, 12, 24 and 48 s, then stays at 60 s.
  s.moveBackoff = std::clamp(2 * s.moveBackoff, kMoveFirst, kMoveMax);
  s.moveAt = now + s.moveBackoff;
}

// Tries the wanted device, then the system default. An empty error does not mean that the stream
// is up: it is also returned when capture is off and when a failure was already reported, so
// callers that care check s.up.
base::Error DeviceManager::open(Managed& s) {
  if (s.off) {
    s.up = false;
    s.retryAt.reset();
    s.failing = false;
    setName(s, "");
    return {};
  }
  std::vector<std::string> candidates;
  if (!s.want.empty()) candidates.push_back(s.want);
  candidates.push_back("");
  // The pump is stopped, and its task waited for, before a device can start pulling playback data.
  // If no device opens, the next SyncHeadless starts it again.
  if (s.kind == Kind::Playback) stopHeadless();

  std::vector<base::Error> errs;
  for (const std::string& cand : candidates) {
    // Each attempt gets its own number, and its Stopped callback stores that number. HandleLost
    // can then ignore a stop from a stream that was never adopted or has been replaced.
    const std::uint64_t gen = ++s.genSeq;
    std::unique_ptr<device::Stream> stream;
    std::string name;
    {
      std::lock_guard lk(beMu_);
      base::Result<std::unique_ptr<device::Stream>> r =
          be_->Open(s.kind, StreamConfig(s.kind, cand), callbacks(s, gen));
      if (r.ok()) {
        if (base::Error err = startOrClose(**r); err) {
          errs.push_back(err);
        } else {
          stream = std::move(*r);
          name = nameOfLocked(s.kind, cand);
        }
      } else {
        errs.push_back(r.error());
      }
    }
    if (!stream) continue;
    adopt(s, std::move(stream), gen, cand, name);
    // With no device selected, want is empty and equals the default's id, so opening the default
    // counts as full success and not as a fallback.
    if (cand == s.want) {
      s.failing = false;
      return {};
    }
    // Makes the next poll that lists the wanted device treat it as newly appeared and try the move
    // at once.
    s.wantSeen = false;
    s.failing = true;
    const base::Error joined = base::Join(std::move(errs));
    return deviceError(s.kind, kProblemFallback,
                       base::WrapText("selected " + device::String(s.kind) + " device unavailable (" +
                                          joined.Message() + "), using the system default",
                                      joined));
  }

  s.up = false;
  setName(s, "");
  bool noneListed;
  {
    std::lock_guard lk(beMu_);
    noneListed = listOK_ && list_[s.idx].empty();
  }
  const char* problem = kProblemUnavailable;
  if (noneListed) {
    // With no device listed in this direction a timer would be pointless; Poll schedules the retry
    // when the list changes. If no listing has succeeded yet, the timed retry is used.
    s.retryAt.reset();
    problem = kProblemMissing;
  } else {
    scheduleRetry(s);
  }
  // A lasting outage is reported once; later failed retries stay silent until failing is cleared.
  if (s.failing) return {};
  s.failing = true;
  return deviceError(s.kind, problem,
                     base::Wrap("cannot open " + device::String(s.kind) + " device",
                                base::Join(std::move(errs))));
}

// Closes a stream that stopped or stalled and reopens it at once, or after a wait if it keeps
// dying soon after opening.
base::Error DeviceManager::lose(Managed& s, const char* what) {
  const base::MonoTime now = clock_.Now();
  // A stall is noticed only by the watchdog, seconds after the last
  // callback: its run time ends at the last callback seen, so that a
  // device that dies at once counts as flapping.
  const bool stalled = std::string_view(what) == "stalled";
  const base::Duration ran = (stalled ? s.callsAt : now) - s.openedAt;
  closeStream(s);
  const base::Error cause = base::NewError(device::String(s.kind) + " device " + what);
  if (ran < kFlapRun) {
    // The first short run only arms the back-off at 250 ms and reopens at once. The second waits
    // 500 ms, the third 1 s, up to 30 s.
    if (s.flapBackoff > base::Duration::zero()) {
      s.flapBackoff = std::min(2 * s.flapBackoff, kFlapMax);
      s.retryAt = now + s.flapBackoff;
      if (s.failing) return {};
      s.failing = true;
      return deviceError(s.kind, kProblemLost, cause);
    }
    s.flapBackoff = kFlapFirst;
  } else {
    s.flapBackoff = {};
  }
  // Cleared so that open reports a failure here instead of suppressing it as already known; the
  // loss and the failed reopen then go out as one error.
  s.failing = false;
  s.backoff = {};
  const base::Error reopened = open(s);
  if (!reopened) return {};
  const DeviceError* d = base::As<DeviceError>(reopened);
  return deviceError(s.kind, d->Problem.c_str(),
                     base::WrapText(cause.Message() + ": " + d->Err.Message(),
                                    base::Join({cause, d->Err})));
}

// Tries to return from the fallback to the wanted device. The flag tells whether the move
// succeeded; an error comes from reopening after a capture start failed. False with no error can
// mean that the old stream simply runs on.
std::pair<bool, base::Error> DeviceManager::moveBack(Managed& s) {
  const base::MonoTime now = clock_.Now();
  const std::uint64_t gen = ++s.genSeq;
  std::unique_ptr<device::Stream> stream;
  std::string name;
  base::Error startErr;
  {
    std::unique_lock lk(beMu_);
    base::Result<std::unique_ptr<device::Stream>> r =
        be_->Open(s.kind, StreamConfig(s.kind, s.want), callbacks(s, gen));
    base::Error err = r.error();
    // Playback starts the new stream while the old one still runs, so a failure here costs
    // nothing. Capture is only opened at this point and starts after the old stream is closed.
    if (r.ok() && s.kind == Kind::Playback) err = startOrClose(**r);
    if (err) {
      lk.unlock();
      deferMove(s, now);
      log_.Debug("audio: selected device still unavailable",
                 {{"kind", device::String(s.kind)}, {"err", err}});
      return {false, {}};
    }
    stream = std::move(*r);
    // Playback ran both streams side by side for a moment; capture never
    // has two running.
    if (s.dev) {
      s.dev->Close();
      s.dev.reset();
    }
    if (s.kind == Kind::Capture) startErr = startOrClose(*stream);
    name = nameOfLocked(s.kind, s.want);
  }
  if (startErr) {
    s.up = false;
    // The old capture stream was closed above without closeStream, so the spurt is ended here.
    host_.EndCaptureSpurt();
    setName(s, "");
    deferMove(s, now);
    // The old stream is already gone, so open has to find a replacement, which may be the fallback
    // again.
    return {false, open(s)};
  }
  // Read before failing is cleared below, so that recovery is logged only after a reported
  // problem.
  const bool wasFailing = s.failing;
  adopt(s, std::move(stream), gen, s.want, name);
  s.failing = false;
  s.flapBackoff = {};
  if (wasFailing) log_.Info("audio device recovered", {{"kind", device::String(s.kind)}});
  return {true, {}};
}

void DeviceManager::OpenInitial() {
  refreshList();
  const Config cfg = host_.DeviceConfig();
  std::vector<base::Error> errs;
  for (auto& s : streams_) {
    readWanted(*s, cfg, s->want, s->off);
    errs.push_back(open(*s));
  }
  SyncHeadless();
  report(base::Join(std::move(errs)));
}

void DeviceManager::ApplyConfig() {
  const Config cfg = host_.DeviceConfig();
  std::vector<base::Error> errs;
  bool changed = false;
  for (auto& s : streams_) {
    std::string want;
    bool off;
    readWanted(*s, cfg, want, off);
    // A stream whose wanted device and off switch are unchanged keeps running without
    // interruption.
    if (want == s->want && off == s->off) continue;
    changed = true;
    s->want = want;
    s->off = off;
    // A new choice starts afresh: a problem with it is reported even if the old device was already
    // failing, and no old back-off delays it.
    s->failing = false;
    closeStream(*s);
    s->backoff = s->flapBackoff = s->moveBackoff = {};
    errs.push_back(open(*s));
  }
  if (changed) report(base::Join(std::move(errs)));
}

void DeviceManager::HandleLost() {
  std::vector<base::Error> errs;
  bool any = false;
  for (auto& s : streams_) {
    if (!s->up || s->lostGen.load() != s->gen) continue;
    base::Error r = lose(*s, "stopped");
    // An empty error with the stream down means it is waiting or failing in a way already
    // reported, so nothing new is announced.
    if (r || s->up) {
      any = true;
      errs.push_back(r);
    }
  }
  if (any) report(base::Join(std::move(errs)));
}

// retryDue opens every down stream whose retry is due, collects the
// errors and returns whether a stream came back.
bool DeviceManager::retryDue(std::vector<base::Error>& errs) {
  const base::MonoTime now = clock_.Now();
  bool cameBack = false;
  for (auto& s : streams_) {
    if (s->up || !s->retryAt || now < *s->retryAt) continue;
    // Has to be read before open, which clears failing when it succeeds.
    const bool flapReported = s->flapBackoff > base::Duration::zero() && s->failing;
    base::Error r = open(*s);
    if (r) {
      errs.push_back(r);
    } else if (s->up) {
      if (flapReported) {
        // Recovered only once it survives the flap limit (see Poll).
        s->failing = true;
      } else {
        log_.Info("audio device recovered", {{"kind", device::String(s->kind)}});
        cameBack = true;
      }
    }
  }
  return cameBack;
}

bool DeviceManager::RetryDown() {
  std::vector<base::Error> errs;
  const bool cameBack = retryDue(errs);
  if (errs.empty() && !cameBack) return false;
  report(base::Join(std::move(errs)));
  return true;
}

void DeviceManager::RetryNow() {
  // Refreshed before the retries because open uses the list for device names and to decide whether
  // a device is missing.
  const bool changed = refreshList();
  const base::MonoTime now = clock_.Now();
  for (auto& s : streams_)
    if (!s->up && !s->off) s->retryAt = now;
  // RetryDown sends its own report when there is something to tell; otherwise a changed list still
  // has to reach the host.
  if (!RetryDown() && changed) report({});
}

void DeviceManager::Poll() {
  host_.ReapSpeakers();
  const bool changed = refreshList();
  const base::MonoTime now = clock_.Now();
  std::vector<base::Error> errs;
  bool counted = false;
  for (auto& sp : streams_) {
    Managed& s = *sp;
    bool present = false;
    std::string defaultName;
    {
      std::lock_guard lk(beMu_);
      const auto& list = list_[s.idx];
      present = !s.want.empty() && std::any_of(list.begin(), list.end(), [&](const device::Info& i) {
                  return i.ID == s.want;
                });
      defaultName = nameOfLocked(s.kind, "");
    }
    // True on the poll where the wanted device shows up after being absent. The move is then tried
    // at once, whatever wait has built up.
    const bool appeared = present && !s.wantSeen;
    s.wantSeen = present;
    if (!s.up) {
      // A stream without a scheduled retry had no device of its direction
      // listed: only a list change brings it back, even one that flapped
      // before its device went away.
      if (changed && (s.flapBackoff == base::Duration::zero() || !s.retryAt)) {
        s.backoff = {};
        s.retryAt = now;
      }
      continue;
    }
    if (s.opened != s.want && present) {
      if (appeared) s.moveAt = now;
      if (now >= s.moveAt) {
        auto [moved, err] = moveBack(s);
        if (moved || err) {
          errs.push_back(err);
          counted = true;
          continue;
        }
      }
    }
    // A stream that delivered nothing since its open has not run, however
    // long it has been open: its flap back-off stays.
    if (s.flapBackoff > base::Duration::zero() && now - s.openedAt >= kFlapRun &&
        callsOf(s) != s.openCalls) {
      s.flapBackoff = {};
      // A stream still on the fallback keeps failing set, because the selected device remains
      // unavailable.
      if (s.failing && s.opened == s.want) {
        s.failing = false;
        log_.Info("audio device recovered", {{"kind", device::String(s.kind)}});
        counted = true;
      }
    }
    const std::uint64_t c = callsOf(s);
    if (c == s.calls) {
      // A watchdog of zero or less turns stall detection off. Since callsAt advances only in
      // polls, the silence is measured from the last poll that saw the counter change.
      if (timing_.watchdog > base::Duration::zero() && now - s.callsAt >= timing_.watchdog) {
        base::Error r = lose(s, "stalled");
        if (r || s.up) {
          errs.push_back(r);
          counted = true;
        }
        continue;
      }
    } else {
      s.calls = c;
      s.callsAt = now;
    }
    // The system default can change while the stream runs, so its name is taken anew from the
    // latest list.
    if (s.opened.empty()) setName(s, defaultName);
  }
  // The retries a list change made due run before the report: the core
  // reads the open devices when it gets it, and a returned microphone not
  // yet reopened would show as one that cannot be opened.
  if (changed && retryDue(errs)) counted = true;
  if (changed || counted) report(base::Join(std::move(errs)));
}

}  // namespace voxharbor::audio
