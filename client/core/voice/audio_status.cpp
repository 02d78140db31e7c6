// The voice component's audio status: the device reports of the engine turned into
// the "audio" member of the state, notices with a sound and the "devices"
// event; the one-time microphone consent question, the reminder of a
// standing capture problem, the device listing and the user's re-check.
#include "client/audio/internal/device/records.h"
#include "client/core/config/records_json.h"
#include "client/core/voice/voice_component.h"

namespace voxharbor::core {

namespace {

// These are the problems RemindCaptureProblemLocked repeats. "engine_unavailable" belongs here
// because without an engine there is no capture either.
bool isCaptureProblem(const std::string& p) {
  return p == "permission" || p == "no_capture_device" || p == "engine_unavailable" ||
         p == "capture_unavailable";
}

// deviceReport asks this about the problem it has just derived, before an access error can turn it
// into "permission", so that value need not be listed.
bool isCaptureSide(const std::string& p) {
  return p == "no_capture_device" || p == "capture_unavailable";
}

}  // namespace

// Params carry the raw problem and detail beside the English text. A problem that has no branch
// here still gives a usable note, with the detail as its body.
Notification ProblemNote(const std::string& problem, const std::string& detail) {
  Notification n;
  n.Kind = "error";
  n.Level = "warn";
  n.Code = problem == "engine_unavailable" ? "audio_engine" : "audio_device";
  n.Params = {{"reason", problem}, {"detail", detail}};
  if (problem == "permission") {
    n.Title = "Microphone blocked";
    n.Body = "The system's privacy settings do not allow voxharbor to use the microphone. You can still listen.";
  } else if (problem == "no_capture_device") {
    n.Title = "No microphone found";
    n.Body = "Connect a microphone to talk. You can still listen.";
  } else if (problem == "engine_unavailable") {
    n.Title = "Audio unavailable";
    n.Body = "The audio system could not be started. Retrying.";
  } else if (problem == "no_playback_device") {
    n.Title = "No speakers found";
    n.Body = "Connect speakers or headphones to hear the others.";
  } else if (problem == "capture_unavailable") {
    n.Title = "Microphone unavailable";
    n.Body = "The microphone could not be opened; it may be in use by another app. Retrying.";
  } else if (problem == "playback_unavailable") {
    n.Title = "Speakers unavailable";
    n.Body = "The audio output could not be opened; it may be in use by another app. Retrying.";
  } else {
    n.Title = "Audio device error";
    n.Body = detail;
  }
  return n;
}

// For an error that leaves no problem standing, which is why the texts speak of a device reopened
// or replaced by the default. Only the first device error picks the reason: a lost microphone
// followed by an output fallback gives "capture_lost". The whole message still goes out as the
// detail.
Notification EventNote(const base::Error& err) {
  const std::vector<const audio::DeviceError*> errs = audio::DeviceErrors(err);
  Notification n;
  n.Kind = "error";
  n.Level = "warn";
  n.Code = "audio_device";
  std::string reason = "device_error";
  n.Title = "Audio device error";
  n.Body = err.Message();
  if (!errs.empty()) {
    const audio::DeviceError& e = *errs.front();
    const bool fallback = e.Problem == audio::kProblemFallback;
    if (e.Capture && fallback) {
      reason = "capture_fallback";
      n.Title = "Microphone not found";
      n.Body = "The selected microphone is unavailable; using the system default.";
    } else if (!e.Capture && fallback) {
      reason = "playback_fallback";
      n.Title = "Audio output not found";
      n.Body = "The selected audio output is unavailable; using the system default.";
    } else if (e.Capture) {
      reason = "capture_lost";
      n.Title = "Microphone dropped out";
      n.Body = "The microphone stopped working and was reopened.";
    } else {
      reason = "playback_lost";
      n.Title = "Audio output dropped out";
      n.Body = "The audio output stopped working and was reopened.";
    }
  }
  n.Params = {{"reason", reason}, {"detail", err.Message()}};
  return n;
}

// Masks the raw device status in devSt_ while consent is not "granted". Engine and playback
// problems stay visible, since they also stop a user who only listens. Anything else, even no
// problem at all, becomes "consent", without the input device or the detail. Caller holds mu_.
AudioStatus VoiceComponent::audioStatusLocked() const {
  if (host_.audioSettingsLocked().MicConsent == "granted") return devSt_;
  if (devSt_.Problem == "engine_unavailable" || devSt_.Problem == "no_playback_device" ||
      devSt_.Problem == "playback_unavailable") {
    AudioStatus st = devSt_;
    st.NoConsent = true;
    return st;
  }
  AudioStatus st;
  st.Problem = "consent";
  st.Output = devSt_.Output;
  st.NoConsent = true;
  return st;
}

// Must run after each change of devSt_ or of the consent setting. The comparison keeps a repeated
// report from marking the state dirty again.
void VoiceComponent::refreshAudioLocked() {
  AudioStatus st = audioStatusLocked();
  if (st == audioSt_) return;
  audioSt_ = std::move(st);
  host_.markDirtyLocked();
}

bool VoiceComponent::captureWantedLocked() const {
  const VoiceSelf self = host_.ownStateLocked();
  return micTestOn_ || meterOn_ || (host_.currentLocked() && !self.muted && !self.deaf);
}

// Any stored answer, granted or not, ends the asking. consentAsked_ is set before the note leaves,
// so of two callers only one gets it, and that one has to deliver it after releasing mu_.
std::optional<Notification> VoiceComponent::consentNoteLocked() {
  if (!host_.audioSettingsLocked().MicConsent.empty() || consentAsked_ || host_.closed() ||
      !captureWantedLocked()) {
    return std::nullopt;
  }
  consentAsked_ = true;
  Notification n;
  n.Kind = "consent";
  n.Code = "mic_consent";
  n.Level = "info";
  n.Title = "Use your microphone?";
  n.Body = "voxharbor only sends audio while you talk (push-to-talk or voice activation). Nothing is recorded.";
  return n;
}

void VoiceComponent::CheckConsent() {
  std::optional<Notification> note;
  {
    std::lock_guard lk(mu_);
    note = consentNoteLocked();
  }
  if (note && !host_.closed()) host_.notify(*note);
}

// Recording the problem in audioNoted_ keeps the next deviceReport with the same problem from
// announcing it a second time.
std::optional<Notification> VoiceComponent::RemindCaptureProblemLocked() {
  if (!isCaptureProblem(devSt_.Problem)) return std::nullopt;
  audioNoted_ = devSt_.Problem;
  return ProblemNote(devSt_.Problem, devSt_.Detail);
}

void VoiceComponent::onDeviceChange(std::uint64_t gen, base::Error err) {
  EnginePtr eng = engineFor(gen);
  if (!eng) return;
  // Numbered on arrival and not in the task, because the tasks below may finish in another order.
  const std::uint64_t seq = devSeq_.fetch_add(1) + 1;
  // The listing may take a while and must not hold up the device task.
  host_.goLoop([this, gen, eng, seq, err = std::move(err)] {
    DeviceListing list = eng->ListDevices();
    audio::Stats st = eng->Stats();
    audio::Config cfg = eng->Config();
    // The engine may have been closed or replaced during the listing, and then its report no
    // longer counts.
    if (!engineFor(gen)) return;
    const bool listed = !list.err;
    if (listed && !host_.closed()) emitValue("devices", list.devices);
    deviceReport(seq, listed, cfg.CaptureOff, err, list.devices, st);
  });
}

void VoiceComponent::deviceReport(std::uint64_t seq, bool listed, bool captureOff, const base::Error& err,
                          const Devices& devs, const audio::Stats& st) {
  // 1.-3. The problem this report leaves standing, capture first.
  AudioStatus next;
  next.Input = st.InputDevice;
  next.Output = st.OutputDevice;
  // An empty device name means that side is not open. Capture that the configuration turned off is
  // no problem. With both sides closed, capture on and a good listing of zero inputs, the result
  // is "no_capture_device" and the output is not mentioned. A failed listing proves no absence, so
  // it gives "capture_unavailable".
  if (!captureOff && st.InputDevice.empty()) {
    next.Problem = listed && devs.Inputs.empty() ? "no_capture_device" : "capture_unavailable";
  } else if (st.OutputDevice.empty()) {
    next.Problem = listed && devs.Outputs.empty() ? "no_playback_device" : "playback_unavailable";
  }
  bool captureErr = false;
  if (!next.Problem.empty()) {
    const bool captureSide = isCaptureSide(next.Problem);
    for (const audio::DeviceError* e : audio::DeviceErrors(err)) {
      // The detail must come from the side the problem is about, so a playback error never
      // explains a missing microphone.
      if (e->Capture != captureSide) continue;
      next.Detail = e->Message();
      if (e->Capture) {
        captureErr = true;
        if (base::Is(e->Err, audio::device::ErrMicrophoneAccessDenied)) next.Problem = "permission";
      }
      break;
    }
  }
  std::optional<Notification> note;
  {
    std::lock_guard lk(mu_);
    // 4. A report whose task finished after a newer one is dropped.
    if (seq < devApplied_) return;
    devApplied_ = seq;
    // 5.-6.
    if (next.Problem == "capture_unavailable" && !captureErr && devSt_.Problem == "permission") {
      next.Problem = "permission";
    }
    // Runs after the step above so that a kept "permission" also keeps its detail.
    if (!next.Problem.empty() && next.Detail.empty() && devSt_.Problem == next.Problem) {
      next.Detail = devSt_.Detail;
    }
    // 7.-8.
    devSt_ = next;
    refreshAudioLocked();
    if (next.Problem.empty()) {
      // Once cleared, the same problem is announced again if it returns.
      audioNoted_.clear();
      if (err) note = EventNote(err);
    } else if (next.Problem != audioNoted_) {
      audioNoted_ = next.Problem;
      note = ProblemNote(next.Problem, next.Detail);
    }
  }
  // 9.
  if (err) log_.Warn("audio device problem", {{"err", err}});
  if (note) {
    if (!host_.closed()) host_.notify(*note);
    PlaySound(kSoundError);
  }
}

// engMu_ is held for the whole listing so that the engine is not closed in the middle of it.
// Start, close and push wait that long.
base::Result<Devices> VoiceComponent::ListAudioDevices() {
  std::lock_guard elk(engMu_);
  if (eng_) {
    DeviceListing l = eng_->ListDevices();
    if (l.err) return l.err;
    return l.devices;
  }
  AudioConfig cfg;
  {
    std::lock_guard lk(mu_);
    cfg = host_.audioSettingsLocked();
  }
  // A temporary engine, never started: it only lists.
  base::Result<EnginePtr> tmp = newAudio_(Callbacks{}, cfg);
  if (!tmp.ok()) return tmp.error();
  // The factory can succeed and still give a null engine.
  if (!*tmp) return kErrNoAudioEngine;
  DeviceListing l = (*tmp)->ListDevices();
  (void)(*tmp)->Close();
  if (l.err) return l.err;
  return l.devices;
}

void VoiceComponent::RecheckAudio() {
  if (host_.closed()) return;
  {
    std::lock_guard elk(engMu_);
    // Forgetting the time of the last failure makes the wait in UpdateEngine zero, so a needed
    // engine is tried at once.
    if (!eng_ && engFailAt_ != base::MonoTime{}) engFailAt_ = base::MonoTime{};
  }
  UpdateEngine();
  EnginePtr eng;
  {
    std::lock_guard elk(engMu_);
    eng = eng_;
  }
  // The cast gives null both for no engine and for an engine that cannot retry its devices.
  if (auto* r = dynamic_cast<DeviceRetrier*>(eng.get())) r->RetryDevices();
}

}  // namespace voxharbor::core
