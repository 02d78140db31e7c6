// The voice component on its own: a host that is not the client, an engine
// that only records, the core's timers on a fake clock.
#include "client/core/voice/voice_component.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/task_group.h"
#include "client/core/core_test_util.h"

namespace voxharbor::core {
namespace {

using namespace std::chrono_literals;

// voiceTestHost: the rest of the core as voice sees it, in plain fields
// guarded by `mu`, the lock the component is given as the client lock.
class voiceTestHost final : public VoiceHost {
 public:
  explicit voiceTestHost(base::Clock& clock) : clock_(clock) {}

  const SessionPtr& currentLocked() const override { return session; }
  const View& viewLocked() const override { return view; }
  const AudioConfig& audioSettingsLocked() const override { return audio; }
  const std::map<std::string, UserPrefs>& userPrefsLocked() const override { return prefs; }
  std::uint64_t prefsRevLocked() const override { return 0; }
  const std::vector<WhisperBinding>& whispersLocked() const override { return whispers; }
  bool soundEnabledLocked(const Sound&) const override { return true; }
  VoiceSelf ownStateLocked() const override { return self; }
  std::string channelPasswordLocked(const std::string&, uint64_t) const override { return {}; }
  void markDirtyLocked() override { ++dirty; }
  bool closed() const override { return false; }
  bool goLoop(std::function<void()> fn) override { return tasks.Go(std::move(fn)); }
  // Runs fn even when the task group refuses it. The function sits behind a shared pointer because
  // Go takes the lambda away: had fn been moved into it directly, nothing would be left to call
  // when Go returns false. In that case fn runs on the caller's thread before goAny returns.
  void goAny(std::function<void()> fn) override {
    auto shared = std::make_shared<std::function<void()>>(std::move(fn));
    if (!tasks.Go([shared] { (*shared)(); })) (*shared)();
  }
  // Timers hang on the clock given to the host, so linger and retry delays pass when a test
  // advances it, not in real time.
  base::Timer afterFunc(base::Duration d, std::function<void()> fn) override {
    return base::AfterFunc(clock_, d, std::move(fn));
  }
  // Takes outMu rather than mu, so it works whether or not the caller already holds the client
  // lock.
  void notify(const Notification& n) override {
    std::lock_guard lk(outMu);
    notes.push_back(n.Code);
  }
  void emitText(const std::string& event, const std::string&) override {
    std::lock_guard lk(outMu);
    events.push_back(event);
  }
  void logCall(signal::CallPtr) override {}

  std::vector<std::string> Notes() {
    std::lock_guard lk(outMu);
    return notes;
  }

  std::mutex mu;  // the client lock
  SessionPtr session;
  View view;
  AudioConfig audio = DefaultAudioConfig();
  std::map<std::string, UserPrefs> prefs;
  std::vector<WhisperBinding> whispers;
  VoiceSelf self;
  int dirty = 0;
  base::TaskGroup tasks;

 private:
  base::Clock& clock_;
  // Guards notes and events, apart from mu. Notes() copies under it, so a test compares a stable
  // list.
  std::mutex outMu;
  std::vector<std::string> notes;
  std::vector<std::string> events;
};

// voiceTestEngine: an engine that records its calls by name.
class voiceTestEngine final : public EngineAPI {
 public:
  // note returns void, so the comma records the call and then yields an empty error, meaning
  // success.
  base::Error Close() override { return note("Close"), base::Error{}; }
  audio::Config Config() const override { return DefaultAudioConfig(); }
  void EndSpeaker(uint32_t) override { note("EndSpeaker"); }
  DeviceListing ListDevices() override { return {}; }
  Levels Meter() const override { return {}; }
  void PlaySound(const Sound&) override { note("PlaySound"); }
  void PushPacket(Packet) override {}
  void RemoveSpeaker(uint32_t) override { note("RemoveSpeaker"); }
  void ResetSpeakers() override { note("ResetSpeakers"); }
  base::Error SetConfig(audio::Config) override { return note("SetConfig"), base::Error{}; }
  void SetDeaf(bool) override { note("SetDeaf"); }
  void SetExpectedLoss(int) override { note("SetExpectedLoss"); }
  // The argument goes into the name, so Count can tell turning on from turning off.
  void SetLoopback(bool on) override { note(on ? "SetLoopback on" : "SetLoopback off"); }
  void SetPTT(bool) override { note("SetPTT"); }
  void SetSelfMute(bool) override { note("SetSelfMute"); }
  void SetSpeakerMuted(uint32_t, bool) override { note("SetSpeakerMuted"); }
  void SetSpeakerVolume(uint32_t, float) override { note("SetSpeakerVolume"); }
  void SetTransmitAllowed(bool on) override {
    note(on ? "SetTransmitAllowed on" : "SetTransmitAllowed off");
  }
  void SetWhisper(bool, uint8_t) override { note("SetWhisper"); }
  base::Error Start() override { return note("Start"), base::Error{}; }
  audio::Stats Stats() override { return {}; }

  // A call that was never recorded counts as 0, because operator[] adds a zero entry; that
  // insertion is also why this method is not const.
  int Count(const std::string& call) {
    std::lock_guard lk(mu_);
    return calls_[call];
  }

 private:
  void note(const std::string& call) {
    std::lock_guard lk(mu_);
    ++calls_[call];
  }
  std::mutex mu_;
  std::map<std::string, int> calls_;
};

// voiceRig: the component over the test host, with every engine it makes
// kept in `made`.
struct voiceRig {
  voiceRig() : host(clock) {
    VoiceComponent::Options o;
    o.mu = &host.mu;
    o.host = &host;
    o.clock = &clock;
    o.ctx = ctx.ctx;
    // Keeps a second reference in made, so a test can still read the counts of an engine after the
    // component has let go of it.
    o.newAudio = [this](Callbacks, const AudioConfig&) -> base::Result<EnginePtr> {
      auto e = std::make_shared<voiceTestEngine>();
      made.push_back(e);
      return EnginePtr(e);
    };
    o.engineLinger = 3s;
    o.engineRetry = 10s;
    o.whisperDebounce = 100ms;
    voice = std::make_unique<VoiceComponent>(std::move(o));
    // As the client does once its settings are loaded.
    std::lock_guard lk(host.mu);
    voice->InitAudioStatusLocked();
  }
  // Shuts down while the members still exist: the engine first, then the context, then the task
  // group, which is closed to new tasks before the wait for those running. The members go
  // afterwards in reverse order of declaration, so no task of the group is left to touch a
  // destroyed voice.
  ~voiceRig() {
    voice->CloseEngine();
    ctx.cancel();
    host.tasks.Close();
    host.tasks.Wait();
  }

  // Declared before host, which keeps a reference to it, so the clock is built first and outlives
  // the host.
  base::FakeClock clock;
  base::CancelableContext ctx = base::WithCancel(base::Background());
  voiceTestHost host;
  std::vector<std::shared_ptr<voiceTestEngine>> made;
  std::unique_ptr<VoiceComponent> voice;
};

TEST(VoiceComponent, MicTestRunsAnEngineThatLingersAfterIt) {
  voiceRig r;
  EXPECT_EQ(r.voice->Engine(), nullptr);
  r.voice->SetMicTest(true);
  ASSERT_EQ(r.made.size(), 1u);
  auto eng = r.made[0];
  EXPECT_EQ(r.voice->Engine().get(), eng.get());
  EXPECT_EQ(eng->Count("Start"), 1);
  // The test plays the own voice back and may transmit (into the loopback).
  EXPECT_EQ(eng->Count("SetLoopback on"), 1);
  EXPECT_EQ(eng->Count("SetTransmitAllowed on"), 1);
  {
    // MicTestLocked expects the client lock and dirty is guarded by it. The block ends before the
    // next SetMicTest, which is called here without the lock.
    std::lock_guard lk(r.host.mu);
    EXPECT_TRUE(r.voice->MicTestLocked());
    EXPECT_EQ(r.host.dirty, 1);
  }
  // Capture is wanted and the user never answered: the question comes once.
  EXPECT_EQ(r.host.Notes(), std::vector<std::string>{"mic_consent"});

  r.voice->SetMicTest(false);
  EXPECT_EQ(eng->Count("SetLoopback off"), 1);
  EXPECT_EQ(r.voice->Engine().get(), eng.get());  // lingers
  // The rig sets engineLinger to 3 s, so this advance just reaches the end of the linger, and the
  // engine is dropped and closed.
  r.clock.Advance(3s);
  EXPECT_EQ(r.voice->Engine(), nullptr);
  EXPECT_EQ(eng->Count("Close"), 1);

  r.voice->SetMicTest(true);
  ASSERT_EQ(r.made.size(), 2u);
  EXPECT_EQ(r.host.Notes(), std::vector<std::string>{"mic_consent"});
}

TEST(VoiceComponent, ResetSpeakersReachesTheRunningEngineOnce) {
  voiceRig r;
  r.voice->SetMicTest(true);
  ASSERT_EQ(r.made.size(), 1u);
  auto eng = r.made[0];
  // Starting may already have set the config, so the later check compares with this count instead
  // of zero.
  const int configs = eng->Count("SetConfig");
  r.voice->ResetSpeakers();
  EXPECT_EQ(eng->Count("ResetSpeakers"), 1);
  // Nothing else changed: the push calls no other setter.
  r.voice->SyncAudio();
  EXPECT_EQ(eng->Count("ResetSpeakers"), 1);
  EXPECT_EQ(eng->Count("SetConfig"), configs);
}

TEST(VoiceComponent, LossEstimateRisesAtOnceAndFallsByATenth) {
  voiceRig r;
  VoiceComponent& v = *r.voice;
  EXPECT_EQ(VoicePeer::ExpectedLoss(v), 3) << "the floor";
  // 20 doubles to 40 and is capped at 30. NoteLoss answers true when the expected value changes,
  // here from 3 to 30; the next three falls double to 36, 32.4 and 29.16, which all end at 30 and
  // so answer false.
  EXPECT_TRUE(VoicePeer::NoteLoss(v, 20));
  EXPECT_EQ(VoicePeer::ExpectedLoss(v), 30) << "capped";
  EXPECT_FALSE(VoicePeer::NoteLoss(v, 0));  // 18
  EXPECT_FALSE(VoicePeer::NoteLoss(v, 0));  // 16.2
  EXPECT_FALSE(VoicePeer::NoteLoss(v, 0));  // 14.58: 29.16 rounds up to 30
  EXPECT_TRUE(VoicePeer::NoteLoss(v, 0));   // 13.122
  // 13.122 doubled is 26.244, which rounds up to 27.
  EXPECT_EQ(VoicePeer::ExpectedLoss(v), 27);
  EXPECT_TRUE(VoicePeer::NoteLoss(v, 150)) << "clamped to 100, capped at 30";
  EXPECT_EQ(VoicePeer::ExpectedLoss(v), 30);
}

TEST(VoiceComponent, WhisperEntriesApplyByTheCurrentSession) {
  voiceRig r;
  WhisperBinding any;
  WhisperBinding byAddress;
  byAddress.Server = "voice.example:9987";
  WhisperBinding byBookmark;
  byBookmark.Server = "bm1";
  // Held to the end, since the Locked calls and host.session need it. Declared after r, it is
  // released before the rig's destructor runs.
  std::lock_guard lk(r.host.mu);
  EXPECT_TRUE(r.voice->WhisperAppliesLocked(any));
  EXPECT_FALSE(r.voice->WhisperAppliesLocked(byAddress));  // no session
  auto s = std::make_shared<Session>();
  s->address = "voice.example:9987";
  r.host.session = s;
  EXPECT_TRUE(r.voice->WhisperAppliesLocked(byAddress));
  EXPECT_FALSE(r.voice->WhisperAppliesLocked(byBookmark));
  // This is the same object the host holds, so the new ID counts without setting host.session
  // again.
  s->bookmarkID = "bm1";
  EXPECT_TRUE(r.voice->WhisperAppliesLocked(byBookmark));
  r.host.session = nullptr;
}

}  // namespace
}  // namespace voxharbor::core
