// VoiceComponent: the core's side of voice, one per client.
//
//   VoiceComponent voice({&mu, &host, log, clock, ctx, newAudio, linger, retry, debounce});
//   host.goLoop([&] { voice.SoundLoop(); });  // and TalkLoop, for the client's life
//   voice.UpdateEngine();                      // after any change that may need an engine
//   voice.CloseEngine();                       // at shutdown
//
// It owns the audio engine (its start with retries, the idle release, the
// close and the push of the desired audio state), the talk state and its
// "talking" event, the notification sound queue, the level meter, the
// statistics and the loss estimate, the microphone test, the audio status
// shown in the state with its notices and the consent question, the
// current link's voice peer as the audio path reads it with each link's
// media worker, the away moves and the whisper lists.
//
// It needs of the rest of the core only VoiceHost: the current session and
// its link, the server view, the audio section, the per-user preferences,
// the whisper entries and the sound switches of the settings, the own
// mute, deaf and away state, the remembered channel passwords, the state
// mark, the shutdown flag, the task starter, the core's timers, notices,
// events and logged calls.
//
// Locks: the talk state, the audio status, the meter, the microphone test
// and the loss estimate are guarded by the one client lock (Options::mu);
// the engine and what was pushed into it by the engine lock engMu_, and the
// "talking" event's order by talkMu_; each of the two is taken before the
// client lock, and neither the client lock nor the engine lock is held
// while the host notifies or emits. Methods ending in Locked run with the
// client lock held by the caller; the others take what they need
// themselves and must be called without any of the three. The audio path
// (frames up, packets down) takes no lock: it reads the published engine
// and peer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/sync.h"
#include "base/timer.h"
#include "client/core/config/settings.h"
#include "client/core/notification.h"
#include "client/core/session/session.h"
#include "client/core/session/view.h"
#include "client/core/voice/voice.h"
#include "client/rtc/voice_peer.h"
#include "client/signal/conn.h"
#include "proto/messages.h"

namespace voxharbor::core {

// VoiceSelf: what voice reads of the own user's state.
struct VoiceSelf {
  bool muted = false;
  bool deaf = false;
  bool away = false;
};

// VoiceHost: what voice reaches of the rest of the core.
class VoiceHost {
 public:
  virtual ~VoiceHost() = default;
  // With the client lock held:
  // currentLocked: the current session; null without one.
  virtual const SessionPtr& currentLocked() const = 0;
  // viewLocked: the connected server as the client sees it.
  virtual const View& viewLocked() const = 0;
  // The settings' audio section, per-user preferences (with the number
  // moved on by each of their changes), whisper entries and sound switches.
  virtual const AudioConfig& audioSettingsLocked() const = 0;
  virtual const std::map<std::string, UserPrefs>& userPrefsLocked() const = 0;
  virtual std::uint64_t prefsRevLocked() const = 0;
  virtual const std::vector<WhisperBinding>& whispersLocked() const = 0;
  virtual bool soundEnabledLocked(const Sound& name) const = 0;
  virtual VoiceSelf ownStateLocked() const = 0;
  // channelPasswordLocked: the password remembered for a channel of a
  // server; empty when none.
  virtual std::string channelPasswordLocked(const std::string& address, uint64_t channel) const = 0;
  // markDirtyLocked: the state changed.
  virtual void markDirtyLocked() = 0;
  // Without it:
  // closed: the client is shut down.
  virtual bool closed() const = 0;
  // goLoop starts a task that shutdown waits for; false once the task
  // starter is closed. goAny runs it here in that case.
  virtual bool goLoop(std::function<void()> fn) = 0;
  virtual void goAny(std::function<void()> fn) = 0;
  // afterFunc: a timer of the core's clock whose function runs only while
  // the client exists.
  virtual base::Timer afterFunc(base::Duration d, std::function<void()> fn) = 0;
  virtual void notify(const Notification& n) = 0;
  // emitText hands one event, as JSON text, to the user interface.
  virtual void emitText(const std::string& event, const std::string& json) = 0;
  // logCall waits for a request sent without waiting and logs its failure.
  virtual void logCall(signal::CallPtr call) = 0;
};

class VoiceComponent {
 public:
  struct Options {
    std::mutex* mu = nullptr;  // the client lock
    VoiceHost* host = nullptr;
    base::Logger log;
    base::Clock* clock = nullptr;
    // The client's context: its end ends the loops and the meter.
    base::ContextPtr ctx;
    AudioFactory newAudio;  // the engine's constructor; never empty
    base::Duration engineLinger{};
    base::Duration engineRetry{};
    base::Duration whisperDebounce{};
  };

  explicit VoiceComponent(Options o);
  VoiceComponent(const VoiceComponent&) = delete;
  VoiceComponent& operator=(const VoiceComponent&) = delete;

  // ---- the client's operations (see Client) ----
  void SetMicTest(bool on);
  void SetMeter(bool on);
  base::Result<Devices> ListAudioDevices();
  void RecheckAudio();
  void PreviewUserVolume(const std::string& uid, float volume);

  // ---- the engine (engine_lifecycle.cpp) ----
  // Engine: the running engine, read without any lock (null when none).
  EnginePtr Engine() const;
  // UpdateEngine starts or releases the engine as the state needs and
  // pushes the desired audio state into it; SyncAudio only pushes.
  void UpdateEngine();
  void SyncAudio();
  // CloseEngine closes the engine at shutdown.
  void CloseEngine();

  // ---- talk state and sounds (talk_state.cpp) ----
  // SoundLoop and TalkLoop run on the client's tasks until its context
  // ends: the first plays the queued sounds, the second takes the engine's
  // own talking reports.
  void SoundLoop();
  void TalkLoop();
  // PlaySound queues a notification sound that the settings enable.
  void PlaySound(const Sound& name);
  // EmitTalking emits "talking" when it changed.
  void EmitTalking();
  // ResetTalkLocked forgets the remote speakers and has the next push
  // drop them from the engine; ResetSpeakers does that push now.
  void ResetTalkLocked();
  void ResetSpeakers();
  // SpeakersLocked: the remote sessions talking now, for the server
  // events that end them.
  std::set<uint32_t>& SpeakersLocked() { return speakers_; }
  // SetPeer publishes the new link's voice peer to the audio path;
  // ClearPeer withdraws it, but only while it is still that one.
  void SetPeer(std::shared_ptr<rtc::Peer> peer);
  void ClearPeer(std::shared_ptr<rtc::Peer> peer);
  // OnPeerPacket: a packet of the voice peer, for the engine; no lock.
  void OnPeerPacket(rtc::Packet p);

  // ---- the media link (media_link.cpp) ----
  // StartMediaWorker starts the link's worker that answers the server's
  // offers; ScheduleMediaCheck has the link restarted after delay unless
  // its peer is connected by then (or connecting, unless forced).
  void StartMediaWorker(const SessionPtr& s, const LinkPtr& l);
  void ScheduleMediaCheck(const SessionPtr& s, const LinkPtr& l, base::Duration delay, bool force);

  // ---- away moves and whisper lists (away_whisper.cpp) ----
  // CheckAFK moves an idle user to the away channel and back.
  void CheckAFK();
  // ScheduleWhisper provisions the current link's whisper lists after the
  // debounce.
  void ScheduleWhisper();
  // WhisperAppliesLocked: whether a whisper entry applies to the current
  // session (no server named, or its address or bookmark id); also used by
  // the hotkey actions.
  bool WhisperAppliesLocked(const WhisperBinding& b) const;

  // ---- audio status (audio_status.cpp) ----
  // CheckConsent asks for the microphone consent once when capture is
  // wanted and the user has not answered.
  void CheckConsent();
  // RemindCaptureProblemLocked: the notice of a standing capture problem,
  // shown again when the user starts something that captures.
  std::optional<Notification> RemindCaptureProblemLocked();
  // InitAudioStatusLocked sets the status shown from the loaded settings.
  void InitAudioStatusLocked() { audioSt_ = audioStatusLocked(); }
  // ShownAudioLocked: the "audio" member of the state.
  const AudioStatus& ShownAudioLocked() const { return audioSt_; }

  // ---- meter and statistics (meters_stats.cpp) ----
  // EmitStats emits "stats" for the current link (once a second).
  void EmitStats();
  // MicTestLocked: the microphone test is on.
  bool MicTestLocked() const { return micTestOn_; }
  // StopMeterLocked ends the level meter's task at shutdown.
  void StopMeterLocked();

 private:
  friend class VoicePeer;  // white-box access for the tests

  // EngineRef: one published engine with its generation; never modified.
  struct EngineRef {
    EnginePtr eng;
    std::uint64_t gen = 0;
  };
  // AppliedAudio: what was last pushed into the running engine.
  struct AppliedAudio {
    bool valid = false;
    AudioConfig cfg;
    bool selfMute = false;
    bool deaf = false;
    bool transmit = false;
    bool loopback = false;
    int loss = 0;
    std::uint64_t resetGen = 0;
    // One entry per other user of the view, in ascending session id; a
    // vector so that a push with nothing changed allocates nothing.
    struct Speaker {
      std::uint32_t sid = 0;
      float volume = 1;
      bool muted = false;
    };
    std::vector<Speaker> speakers;
    // What the speakers were made from: with the same source, the same
    // list (valid only when no volume is NaN, which is always pushed).
    struct SpeakerSource {
      bool valid = false;
      const void* link = nullptr;
      std::uint32_t session = 0;
      std::uint64_t usersRev = 0, prefsRev = 0;
      bool operator==(const SpeakerSource&) const = default;
    };
    SpeakerSource source;
    // speakersKept: the speakers were not made again because their source
    // equals the applied one (speakers is then empty).
    bool speakersKept = false;
  };

  // ---- the engine (engine_lifecycle.cpp) ----
  // engineFor: the engine of generation gen, published or starting.
  EnginePtr engineFor(std::uint64_t gen) const;
  bool engineNeededLocked() const;
  // desiredAudioLocked: the audio state wanted now; the speakers are kept
  // (not made again) when `applied` was made from the same source.
  void desiredAudioLocked(AppliedAudio& out, const AppliedAudio* applied = nullptr) const;
  base::Error syncAudioLocked();
  base::Error startEngineLocked(const AudioConfig& cfg);
  bool closeEngineLocked(base::Error& closeErr);
  void engineClosed(bool talkDropped, const base::Error& closeErr);
  void stopEngineRetryLocked();
  void retryEngine(std::uint64_t seq);
  void releaseIdleEngine();
  bool dropEngineTalk();
  static int expectedLossPerc(double est);

  // ---- audio status (audio_status.cpp) ----
  AudioStatus audioStatusLocked() const;
  void refreshAudioLocked();
  bool captureWantedLocked() const;
  std::optional<Notification> consentNoteLocked();
  void onDeviceChange(std::uint64_t gen, base::Error err);
  void deviceReport(std::uint64_t seq, bool listed, bool captureOff, const base::Error& err,
                    const Devices& devs, const audio::Stats& st);

  // ---- meter and statistics (meters_stats.cpp) ----
  void meterLoop(const base::ContextPtr& ctx);
  bool noteLoss(double pct);

  // ---- away moves and whisper lists (away_whisper.cpp) ----
  std::array<proto::WhisperSet, kWhisperLists> resolveWhisperLocked() const;
  void provisionWhisper(const SessionPtr& s, const LinkPtr& l);

  // ---- talk state (talk_state.cpp) ----
  void onFrame(Frame f);
  void onSpeaker(std::uint64_t gen, audio::SpeakerState st);

  // ---- the media link (media_link.cpp) ----
  void mediaWorker(SessionPtr s, LinkPtr l);
  void requestRestart(const SessionPtr& s, const LinkPtr& l);
  // isLinkCurrentLocked: s is the current session and l its link.
  bool isLinkCurrentLocked(const SessionPtr& s, const LinkPtr& l) const;
  // currentLink: the current session and its installed link, or neither.
  std::pair<SessionPtr, LinkPtr> currentLink() const;

  // emitValue hands an event to the host as JSON text.
  template <class T>
  void emitValue(const std::string& event, const T& value);

  std::mutex& mu_;
  VoiceHost& host_;
  base::Logger log_;
  base::Clock* clock_;
  base::ContextPtr ctx_;
  AudioFactory newAudio_;
  base::Duration engineLinger_;
  base::Duration engineRetry_;
  base::Duration whisperDebounce_;

  // Guarded by mu_.
  bool micTestOn_ = false;
  bool meterOn_ = false;
  std::function<void()> meterCancel_;
  // Talk state: remote sessions talking now and the reset generation that
  // tells the engine to drop every remote speaker.
  std::set<uint32_t> speakers_;
  std::set<uint32_t> whisperers_;  // those of speakers_ that whisper to the user
  bool selfTx_ = false;
  bool selfWhisper_ = false;
  Talking lastTalk_;
  double lossEst_ = 0;       // running down-loss estimate, percent
  std::string audioNoted_;   // the audio problem last announced
  std::uint64_t resetGen_ = 0;
  AudioStatus audioSt_;  // shown in the state
  AudioStatus devSt_;    // what the devices last reported
  bool consentAsked_ = false;          // the consent question was shown in this run
  std::uint64_t devApplied_ = 0;       // number of the newest device report applied
  base::MonoTime irregularLogged_{};   // last notice of an irregular output device

  std::mutex engMu_;  // the audio-engine lock
  EnginePtr eng_;     // guarded by engMu_
  // Published without a lock for Engine() and engineFor().
  std::atomic<std::shared_ptr<const EngineRef>> engRef_;
  std::atomic<std::shared_ptr<const EngineRef>> engStarting_;
  std::uint64_t engGen_ = 0;        // guarded by engMu_
  AppliedAudio applied_;            // guarded by engMu_
  AppliedAudio desired_;            // guarded by engMu_; reused by every push
  base::Timer engIdle_;             // guarded by engMu_
  base::Timer engRetry_;            // guarded by engMu_
  std::uint64_t engRetrySeq_ = 0;   // guarded by engMu_
  base::MonoTime engFailAt_{};      // guarded by engMu_; zero: no failure remembered
  AudioConfig engFailCfg_;          // guarded by engMu_
  bool engFailing_ = false;         // guarded by engMu_
  // The engine's latest own talking report: gen*4 + 2*transmitting + whisper.
  std::atomic<std::uint64_t> selfTalk_{0};
  std::atomic<bool> micTestLive_{false};  // mirrors micTestOn_ for the capture path
  std::atomic<std::uint64_t> devSeq_{0};  // device reports received
  base::BoundedQueue<Sound> sounds_{16};
  std::mutex talkMu_;  // the talk lock
  base::Kick talkKick_;

  // The current link's voice peer, read without the client lock by the
  // audio path; cleared only by the teardown of the link that set it.
  std::atomic<std::shared_ptr<rtc::Peer>> peer_;
};

template <class T>
void VoiceComponent::emitValue(const std::string& event, const T& value) {
  if (host_.closed()) return;
  base::Result<std::string> text = base::json::Marshal(value);
  if (!text.ok()) {
    log_.Error("encode event", {{"event", event}, {"err", text.error()}});
    return;
  }
  host_.emitText(event, *text);
}

}  // namespace voxharbor::core
