// The voice component's audio engine: when one exists, its start with
// retries after a failure, the idle release after a linger, the close at
// shutdown, the push of the desired audio state (only the setters whose
// value changed) and the preview of a user's volume.
//
// Lock order: engMu_ before mu_. mu_ is never held while an engine is
// built, started, closed or pushed.
#include <algorithm>
#include <cmath>

#include "client/core/voice/voice_component.h"

namespace voxharbor::core {

const base::Error kErrNoAudioEngine = base::NewError("audio: engine not available in this build");

// Takes no lock. The returned pointer keeps the object alive, but the engine may be closed while
// the caller holds it.
EnginePtr VoiceComponent::Engine() const {
  std::shared_ptr<const EngineRef> r = engRef_.load();
  return r ? r->eng : nullptr;
}

// Also finds an engine that is still inside Start, so that its device reports are not lost.
EnginePtr VoiceComponent::engineFor(std::uint64_t gen) const {
  if (auto r = engRef_.load(); r && r->gen == gen) return r->eng;
  if (auto r = engStarting_.load(); r && r->gen == gen) return r->eng;
  return nullptr;
}

// Twice the estimate, rounded up and kept within 3 to 30: 4.2 gives 9, 1 gives 3, 20 gives 30. The
// limits come before the cast because converting a double that does not fit an int is undefined.
int VoiceComponent::expectedLossPerc(double est) {
  const double v = std::ceil(2 * est);
  if (!(v >= 3)) return 3;  // also NaN
  if (v > 30) return 30;
  return static_cast<int>(v);
}

bool VoiceComponent::engineNeededLocked() const {
  return !host_.closed() && (host_.currentLocked() != nullptr || micTestOn_ || meterOn_);
}

// Computes what the engine should be set to. With the applied state passed in, an unchanged
// speaker list is not rebuilt: speakersKept is set and d.speakers stays empty, so the caller must
// then use the applied list. Caller holds mu_.
void VoiceComponent::desiredAudioLocked(AppliedAudio& d, const AppliedAudio* applied) const {
  const AudioConfig& stored = host_.audioSettingsLocked();
  const VoiceSelf self = host_.ownStateLocked();
  const SessionPtr& sess = host_.currentLocked();
  const View& view = host_.viewLocked();
  d.valid = false;
  d.cfg = stored;
  d.selfMute = self.muted || self.deaf;
  d.deaf = self.deaf;
  d.loss = expectedLossPerc(lossEst_);
  d.resetGen = resetGen_;
  d.speakers.clear();
  d.source = {};
  d.speakersKept = false;
  int64_t bitrate = 48000;
  bool music = false;
  d.transmit = false;
  if (sess && sess->link) {
    const proto::User* me = view.Me();
    const proto::Channel* ch = nullptr;
    if (me) {
      auto it = view.channels.find(me->Channel);
      if (it != view.channels.end()) ch = &it->second;
    }
    if (ch) {
      bitrate = ch->Codec.Bitrate;
      music = ch->Codec.Music;
    }
    // Sending needs the user's own entry in the view. A channel that is not in the view does not
    // forbid it.
    d.transmit = me && !me->ServerMuted && !(ch && ch->NoVoice);
    // The key for reusing the speaker list: it names the link, the own session and the revisions
    // of users and preferences, which are the inputs of the loop below.
    d.source = {true, sess->link.get(), view.session, view.usersRev, host_.prefsRevLocked()};
    // The pass over every user is the cost of a sync with 10,000 users;
    // the list it would make again is the applied one.
    if (applied && applied->valid && applied->source.valid && applied->resetGen == d.resetGen &&
        applied->source == d.source) {
      d.speakersKept = true;
    } else {
      const std::map<std::string, UserPrefs>& prefs = host_.userPrefsLocked();
      d.speakers.reserve(view.users.size());
      for (const auto& [sid, u] : view.users) {  // a std::map: ascending ids
        if (sid == view.session) continue;
        auto pref = prefs.find(u.UID);
        if (pref == prefs.end()) {
          d.speakers.push_back({sid, 1, false});
        } else {
          d.speakers.push_back({sid, pref->second.Volume, pref->second.Muted});
          // A NaN volume never compares equal and is pushed on every sync.
          if (std::isnan(pref->second.Volume)) d.source.valid = false;
        }
      }
    }
  }
  // A microphone test transmits without a link and in spite of a server mute; the loopback goes
  // with it.
  d.transmit = d.transmit || micTestOn_;
  d.loopback = micTestOn_;
  d.cfg.CaptureOff = stored.MicConsent != "granted";
  // A channel bitrate of 2000 becomes 6000; zero or less leaves the stored bitrate in place.
  if (bitrate > 0) d.cfg.Bitrate = static_cast<int>(std::clamp<int64_t>(bitrate, 6000, 510000));
  d.cfg.Music = music;
}

// Brings the engine in line with the need for it: start or schedule a retry when needed, start the
// linger when not. Events, notices and SyncAudio come after engMu_ is released, since SyncAudio
// takes that lock itself. Call it after any change to what engineNeededLocked reads.
void VoiceComponent::UpdateEngine() {
  bool talkDropped = false;
  bool failed = false;
  bool announce = false;
  base::Error startErr;
  std::optional<Notification> consent;
  {
    std::lock_guard elk(engMu_);
    bool needed = false;
    {
      std::lock_guard lk(mu_);
      needed = engineNeededLocked();
      desiredAudioLocked(desired_);
      refreshAudioLocked();
      consent = consentNoteLocked();
    }
    if (needed) {
      if (engIdle_) {
        (void)engIdle_.Stop();
        engIdle_ = base::Timer();
      }
      if (!eng_) {
        // Another input or output chosen since the failure may well work, so it skips the wait.
        const bool devChanged = desired_.cfg.InputDevice != engFailCfg_.InputDevice ||
                                desired_.cfg.OutputDevice != engFailCfg_.OutputDevice;
        base::Duration wait{0};
        if (engFailAt_ != base::MonoTime{} && !devChanged) {
          // If the retry interval were 10 s, a failure 4 s ago would leave 6 s to wait; one 12 s
          // ago gives -2 s and a start now.
          wait = engineRetry_ - (clock_->Now() - engFailAt_);
        }
        if (wait <= base::Duration{0}) {
          stopEngineRetryLocked();
          if (base::Error err = startEngineLocked(desired_.cfg)) {
            failed = true;
            startErr = err;
            talkDropped = dropEngineTalk();
            {
              std::lock_guard lk(mu_);
              // Within a run of failures only a device change is announced again. The first
              // failure is also kept quiet if this problem was the last one noted and the devices
              // are the same.
              announce = engFailing_ ? devChanged : (audioNoted_ != "engine_unavailable" || devChanged);
              audioNoted_ = "engine_unavailable";
              devSt_ = AudioStatus{};
              devSt_.Problem = "engine_unavailable";
              devSt_.Detail = err.Message();
              refreshAudioLocked();
            }
            engFailing_ = true;
            engFailAt_ = clock_->Now();
            engFailCfg_ = desired_.cfg;
            wait = engineRetry_;
          } else {
            engFailAt_ = base::MonoTime{};
            engFailing_ = false;
          }
        }
        // Reached after a failed start and also when the wait is not over. A timer already pending
        // is kept.
        if (!eng_ && !engRetry_) {
          const std::uint64_t seq = engRetrySeq_;
          engRetry_ = host_.afterFunc(wait, [this, seq] { retryEngine(seq); });
        }
      }
    } else {
      stopEngineRetryLocked();
      engFailing_ = false;
      // An armed linger is not extended by further calls.
      if (eng_ && !engIdle_) {
        engIdle_ = host_.afterFunc(engineLinger_, [this] { releaseIdleEngine(); });
      }
    }
  }
  if (talkDropped) EmitTalking();
  if (failed) {
    if (announce) {
      log_.Warn("audio engine unavailable", {{"err", startErr}});
      if (!host_.closed()) host_.notify(ProblemNote("engine_unavailable", startErr.Message()));
    } else {
      log_.Debug("audio engine still unavailable", {{"err", startErr}});
    }
  }
  SyncAudio();
  if (consent && !host_.closed()) host_.notify(*consent);
}

// Each attempt gets a new generation, which most callbacks carry so that events of an earlier
// engine can be told apart. eng_ is set only after Start succeeded; on failure the new engine is
// closed and eng_ is left alone. Caller holds engMu_ but not mu_.
base::Error VoiceComponent::startEngineLocked(const AudioConfig& cfg) {
  const std::uint64_t gen = ++engGen_;
  Callbacks cb;
  cb.OnFrame = [this](Frame f) { onFrame(std::move(f)); };
  cb.OnSpeaker = [this, gen](audio::SpeakerState st) { onSpeaker(gen, st); };
  cb.OnSelfTalking = [this, gen](bool transmitting, bool whisper) {
    // Generation and both flags share one atomic value so they are read together: generation 5,
    // transmitting, no whisper is 5 * 4 + 2 = 22.
    selfTalk_.store(gen * 4 + (transmitting ? 2 : 0) + (whisper ? 1 : 0));
    talkKick_.Notify();
  };
  cb.OnDeviceChange = [this, gen](base::Error err) { onDeviceChange(gen, std::move(err)); };
  base::Result<EnginePtr> made = newAudio_(std::move(cb), cfg);
  if (!made.ok()) return made.error();
  EnginePtr eng = *made;
  if (!eng) return kErrNoAudioEngine;
  auto ref = std::make_shared<const EngineRef>(EngineRef{eng, gen});
  // Has to precede Start, which may already report device changes.
  engStarting_.store(ref);
  if (base::Error err = eng->Start()) {
    engStarting_.store(nullptr);
    (void)eng->Close();
    return err;
  }
  eng_ = eng;
  applied_ = AppliedAudio{};
  engRef_.store(ref);
  engStarting_.store(nullptr);
  return {};
}

void VoiceComponent::stopEngineRetryLocked() {
  if (engRetry_) {
    (void)engRetry_.Stop();
    engRetry_ = base::Timer();
    // Stopping may come too late for a callback that waits for engMu_; the new number makes that
    // one give up.
    ++engRetrySeq_;
  }
}

void VoiceComponent::retryEngine(std::uint64_t seq) {
  if (host_.closed()) return;
  {
    std::lock_guard elk(engMu_);
    if (seq != engRetrySeq_) return;
    engRetry_ = base::Timer();
  }
  UpdateEngine();
}

void VoiceComponent::releaseIdleEngine() {
  bool talkDropped = false;
  base::Error closeErr;
  {
    std::lock_guard elk(engMu_);
    engIdle_ = base::Timer();
    bool needed = false;
    {
      std::lock_guard lk(mu_);
      needed = engineNeededLocked();
    }
    // The need may have returned between the timer firing and the locks being taken.
    if (needed || !eng_) return;
    talkDropped = closeEngineLocked(closeErr);
  }
  engineClosed(talkDropped, closeErr);
}

// Takes the engine out of engRef_ before closing it, so Engine() stops handing it out. mu_ must be
// free, as dropEngineTalk locks it. The result says whether a talking event is due, which the
// caller sends through engineClosed once engMu_ is released.
bool VoiceComponent::closeEngineLocked(base::Error& closeErr) {
  EnginePtr eng = std::move(eng_);
  eng_.reset();
  engRef_.store(nullptr);
  applied_ = AppliedAudio{};
  if (eng) closeErr = eng->Close();
  return dropEngineTalk();
}

void VoiceComponent::engineClosed(bool talkDropped, const base::Error& closeErr) {
  if (closeErr) log_.Debug("close audio engine", {{"err", closeErr}});
  if (talkDropped) EmitTalking();
}

void VoiceComponent::CloseEngine() {
  bool talkDropped = false;
  base::Error closeErr;
  {
    std::lock_guard elk(engMu_);
    if (engIdle_) {
      (void)engIdle_.Stop();
      engIdle_ = base::Timer();
    }
    stopEngineRetryLocked();
    if (eng_) talkDropped = closeEngineLocked(closeErr);
  }
  engineClosed(talkDropped, closeErr);
}

// A gone engine sends no more stop events, so its talkers are cleared here. Returns whether anyone
// was shown talking.
bool VoiceComponent::dropEngineTalk() {
  std::lock_guard lk(mu_);
  const bool was = selfTx_ || !speakers_.empty();
  selfTx_ = false;
  selfWhisper_ = false;
  speakers_.clear();
  whisperers_.clear();
  return was;
}

void VoiceComponent::SyncAudio() {
  base::Error err;
  {
    std::lock_guard elk(engMu_);
    err = syncAudioLocked();
  }
  if (err) log_.Warn("apply audio config", {{"err", err}});
}

// Compares the desired with the applied state and calls only the setters that differ; a state that
// is not valid pushes everything. An error from SetConfig does not stop the others.
base::Error VoiceComponent::syncAudioLocked() {
  if (!eng_) return {};
  {
    std::lock_guard lk(mu_);
    desiredAudioLocked(desired_, &applied_);
  }
  AppliedAudio& a = applied_;
  const AppliedAudio& d = desired_;
  base::Error err;
  if (!a.valid || !(a.cfg == d.cfg)) err = eng_->SetConfig(d.cfg);
  if (!a.valid || a.selfMute != d.selfMute) eng_->SetSelfMute(d.selfMute);
  if (!a.valid || a.deaf != d.deaf) eng_->SetDeaf(d.deaf);
  if (!a.valid || a.transmit != d.transmit) eng_->SetTransmitAllowed(d.transmit);
  if (!a.valid || a.loopback != d.loopback) eng_->SetLoopback(d.loopback);
  if (!a.valid || a.loss != d.loss) eng_->SetExpectedLoss(d.loss);
  if (a.valid && a.resetGen != d.resetGen) {
    eng_->ResetSpeakers();
    // The engine has dropped its speakers, so with an empty list each one is pushed anew below.
    a.speakers.clear();
  }
  if (desired_.speakersKept) {
    // Nothing changed in the speakers: the applied list stays.
    std::swap(desired_.speakers, a.speakers);
    // The swap before this one put the kept list into desired_; this one makes desired_ the
    // applied state and leaves the old one as scratch.
    std::swap(a, desired_);
    a.valid = true;
    return err;
  }
  // Both lists ascend by session id: one merge pass sets what changed,
  // a second removes who left.
  std::size_t i = 0;
  for (const auto& p : d.speakers) {
    while (i < a.speakers.size() && a.speakers[i].sid < p.sid) i++;
    // With 2 and 5 applied and 2 and 7 wanted, 2 is only compared, 7 is set in full, and the
    // second pass removes 5.
    const bool known = i < a.speakers.size() && a.speakers[i].sid == p.sid;
    // A NaN volume never compares equal, so it is always pushed.
    if (!known || !(a.speakers[i].volume == p.volume)) eng_->SetSpeakerVolume(p.sid, p.volume);
    if (!known || a.speakers[i].muted != p.muted) eng_->SetSpeakerMuted(p.sid, p.muted);
  }
  std::size_t j = 0;
  for (const auto& old : a.speakers) {
    while (j < d.speakers.size() && d.speakers[j].sid < old.sid) j++;
    if (j == d.speakers.size() || d.speakers[j].sid != old.sid) eng_->RemoveSpeaker(old.sid);
  }
  // Swap rather than copy: desired_ is refilled by the next push.
  std::swap(a, desired_);
  a.valid = true;
  return err;
}

void VoiceComponent::PreviewUserVolume(const std::string& uid, float volume) {
  // NaN has to go first: fmax would return its other operand and turn it into volume 0. Other
  // values are limited, so 3.5 plays as 2.
  if (!ValidUID(uid) || std::isnan(volume)) return;
  volume = std::fmin(std::fmax(volume, 0.0f), 2.0f);
  // Under the engine lock, so the preview and a push never interleave, and
  // the volume played is recorded as applied: the next push then returns
  // every session to its stored volume.
  std::lock_guard elk(engMu_);
  if (!eng_) return;
  std::vector<uint32_t> sessions;
  {
    std::lock_guard lk(mu_);
    sessions = host_.viewLocked().SessionsOf(uid);
  }
  bool changed = false;
  auto& speakers = applied_.speakers;  // ascending session ids
  for (uint32_t sid : sessions) {
    auto it = std::lower_bound(speakers.begin(), speakers.end(), sid,
                               [](const AppliedAudio::Speaker& p, uint32_t id) { return p.sid < id; });
    // A session the engine has not been given yet is skipped; the next push sets its stored
    // volume.
    if (it == speakers.end() || it->sid != sid || it->volume == volume) continue;
    eng_->SetSpeakerVolume(sid, volume);
    it->volume = volume;
    changed = true;
  }
  // The applied list no longer is what its source makes: the next push
  // makes the list again instead of keeping it.
  if (changed) applied_.source.valid = false;
}

}  // namespace voxharbor::core
