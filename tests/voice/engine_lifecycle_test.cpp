// The core's engine lifecycle with the real engine on a null sound system,
// every engine call counted: the desired state the core pushes (bit rate,
// music, transmit permission, capture consent), pushes that call only the
// setters whose value changed, the need for an engine and its 3 s linger,
// failing starts with their 10 s retries and notices, callbacks of old
// engines, the talk of a closed engine, and no engine after shutdown. Timers run on a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/voice/voice_rig.h"

namespace voxharbor::core::testing {
namespace {

using Ops = std::map<std::string, int>;

// Calls: what the core did with the engines of one Counted factory.
struct Calls {
  std::mutex mu;
  Ops ops;                          // calls by operation, all engines
  std::vector<Callbacks> made;      // the callbacks of every factory call
  std::optional<AudioConfig> cfg;   // the last SetConfig
  std::optional<bool> transmit;     // the last SetTransmitAllowed
  std::map<uint32_t, float> volumes;  // the last SetSpeakerVolume by session
  bool failFactory = false;         // the factory fails

  void Note(const char* op) {
    std::lock_guard lk(mu);
    ++ops[op];
  }
  Ops Snapshot() {
    std::lock_guard lk(mu);
    return ops;
  }
  int Made() {
    std::lock_guard lk(mu);
    return static_cast<int>(made.size());
  }
  Callbacks CallbacksOf(std::size_t i) {
    std::lock_guard lk(mu);
    return made.at(i);
  }
  AudioConfig Config() {
    std::lock_guard lk(mu);
    return cfg.value_or(AudioConfig{});
  }
  bool Transmit() {
    std::lock_guard lk(mu);
    return transmit.value_or(false);
  }
  std::optional<float> Volume(uint32_t sid) {
    std::lock_guard lk(mu);
    auto it = volumes.find(sid);
    return it == volumes.end() ? std::nullopt : std::optional<float>(it->second);
  }
  void FailFactory(bool on) {
    std::lock_guard lk(mu);
    failFactory = on;
  }
};

// Since: the operations called between two snapshots, with their counts;
// the reads of the statistics tick and of device reports and the sounds
// of server events are no pushes and are left out.
Ops Since(const Ops& before, const Ops& after) {
  Ops d;
  for (const auto& [op, n] : after) {
    if (op == "Config" || op == "Stats" || op == "Meter" || op == "ListDevices" ||
        op == "PlaySound") {
      continue;
    }
    auto it = before.find(op);
    const int was = it == before.end() ? 0 : it->second;
    if (n != was) d[op] = n - was;
  }
  return d;
}

// CountingEngine: the real engine with every call counted; media packets
// are not state and are not counted.
class CountingEngine final : public EngineAPI {
 public:
  CountingEngine(EnginePtr e, std::shared_ptr<Calls> c) : e_(std::move(e)), c_(std::move(c)) {}
  base::Error Close() override { return c_->Note("Close"), e_->Close(); }
  audio::Config Config() const override { return c_->Note("Config"), e_->Config(); }
  void EndSpeaker(uint32_t id) override { c_->Note("EndSpeaker"), e_->EndSpeaker(id); }
  DeviceListing ListDevices() override { return c_->Note("ListDevices"), e_->ListDevices(); }
  Levels Meter() const override { return c_->Note("Meter"), e_->Meter(); }
  void PlaySound(const Sound& s) override { c_->Note("PlaySound"), e_->PlaySound(s); }
  void PushPacket(Packet p) override { e_->PushPacket(std::move(p)); }
  void RemoveSpeaker(uint32_t id) override { c_->Note("RemoveSpeaker"), e_->RemoveSpeaker(id); }
  void ResetSpeakers() override { c_->Note("ResetSpeakers"), e_->ResetSpeakers(); }
  base::Error SetConfig(audio::Config cfg) override {
    {
      std::lock_guard lk(c_->mu);
      ++c_->ops["SetConfig"];
      c_->cfg = cfg;
    }
    return e_->SetConfig(std::move(cfg));
  }
  void SetDeaf(bool on) override { c_->Note("SetDeaf"), e_->SetDeaf(on); }
  void SetExpectedLoss(int p) override { c_->Note("SetExpectedLoss"), e_->SetExpectedLoss(p); }
  void SetLoopback(bool on) override { c_->Note("SetLoopback"), e_->SetLoopback(on); }
  void SetPTT(bool down) override { c_->Note("SetPTT"), e_->SetPTT(down); }
  void SetSelfMute(bool on) override { c_->Note("SetSelfMute"), e_->SetSelfMute(on); }
  void SetSpeakerMuted(uint32_t id, bool m) override {
    c_->Note("SetSpeakerMuted"), e_->SetSpeakerMuted(id, m);
  }
  void SetSpeakerVolume(uint32_t id, float g) override {
    {
      std::lock_guard lk(c_->mu);
      ++c_->ops["SetSpeakerVolume"];
      c_->volumes[id] = g;
    }
    e_->SetSpeakerVolume(id, g);
  }
  void SetTransmitAllowed(bool on) override {
    {
      std::lock_guard lk(c_->mu);
      ++c_->ops["SetTransmitAllowed"];
      c_->transmit = on;
    }
    e_->SetTransmitAllowed(on);
  }
  void SetWhisper(bool on, uint8_t l) override { c_->Note("SetWhisper"), e_->SetWhisper(on, l); }
  base::Error Start() override { return c_->Note("Start"), e_->Start(); }
  audio::Stats Stats() override { return c_->Note("Stats"), e_->Stats(); }

 private:
  EnginePtr e_;
  std::shared_ptr<Calls> c_;
};

// Counted: an engine factory over `real` whose engines count their calls.
AudioFactory Counted(std::shared_ptr<Calls> calls, AudioFactory real = NullAudio()) {
  return [calls, real](Callbacks cb, const AudioConfig& cfg) -> base::Result<EnginePtr> {
    {
      std::lock_guard lk(calls->mu);
      calls->made.push_back(cb);
      if (calls->failFactory) return base::NewError("audio: no sound server");
    }
    base::Result<EnginePtr> e = real(std::move(cb), cfg);
    if (!e.ok()) return e.error();
    return EnginePtr(std::make_shared<CountingEngine>(*e, calls));
  };
}

int NoticesOf(const Harness& h, const std::string& code) {
  int n = 0;
  for (const auto& e : h.emitter->Named("notify")) n += e.payload["code"] == code;
  return n;
}

// The desired state: what the first push hands the engine, from the own
// channel, the own user, the microphone test and the settings.
TEST(EngineLifecycle, DesiredStateFromChannelUserAndSettings) {
  struct Case {
    const char* name;
    bool session = true;         // connected; else only the microphone test
    int64_t codecBitrate = 0;    // of the own channel
    bool codecMusic = false;
    bool unknownChannel = false;  // the own user is in a channel the view lacks
    bool serverMuted = false;
    bool noVoice = false;
    bool micTest = false;
    std::string consent = "granted";
    int userBitrate = 32000;  // the settings' own values
    bool userMusic = false;
    int wantBitrate;
    bool wantMusic;
    bool wantCaptureOff;
    bool wantTransmit;
  };
  const Case cases[] = {
      {.name = "codec 0 keeps the user's", .wantBitrate = 32000, .wantMusic = false,
       .wantCaptureOff = false, .wantTransmit = true},
      {.name = "codec 1000 clamps to 6000", .codecBitrate = 1000, .wantBitrate = 6000,
       .wantMusic = false, .wantCaptureOff = false, .wantTransmit = true},
      {.name = "codec 600000 clamps to 510000", .codecBitrate = 600000, .wantBitrate = 510000,
       .wantMusic = false, .wantCaptureOff = false, .wantTransmit = true},
      {.name = "music from the channel", .codecBitrate = 64000, .codecMusic = true,
       .wantBitrate = 64000, .wantMusic = true, .wantCaptureOff = false, .wantTransmit = true},
      {.name = "the user's music off in a channel without it", .userMusic = true,
       .wantBitrate = 32000, .wantMusic = false, .wantCaptureOff = false, .wantTransmit = true},
      {.name = "unknown channel: 48000, no music", .unknownChannel = true, .userMusic = true,
       .wantBitrate = 48000, .wantMusic = false, .wantCaptureOff = false, .wantTransmit = true},
      {.name = "no session: 48000, no music", .session = false, .micTest = true,
       .userMusic = true, .wantBitrate = 48000, .wantMusic = false, .wantCaptureOff = false,
       .wantTransmit = true},
      {.name = "server-muted", .serverMuted = true, .wantBitrate = 32000, .wantMusic = false,
       .wantCaptureOff = false, .wantTransmit = false},
      {.name = "noVoice channel", .noVoice = true, .wantBitrate = 32000, .wantMusic = false,
       .wantCaptureOff = false, .wantTransmit = false},
      {.name = "server-muted in the microphone test", .serverMuted = true, .micTest = true,
       .wantBitrate = 32000, .wantMusic = false, .wantCaptureOff = false, .wantTransmit = true},
      {.name = "consent not given", .consent = "", .wantBitrate = 32000, .wantMusic = false,
       .wantCaptureOff = true, .wantTransmit = true},
      {.name = "consent denied", .consent = "denied", .wantBitrate = 32000, .wantMusic = false,
       .wantCaptureOff = true, .wantTransmit = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto calls = std::make_shared<Calls>();
    HarnessOptions o;
    o.audio = Counted(calls);
    o.micConsent = c.consent;
    Harness h(o);
    Settings s = h.client->GetSettings();
    s.Audio.Bitrate = c.userBitrate;
    s.Audio.Music = c.userMusic;
    ASSERT_FALSE(h.client->UpdateSettings(s));
    if (c.micTest) h.client->SetMicTest(true);
    if (c.session) {
      proto::Welcome w = BasicWelcome();
      w.Channels[0].Codec = {c.codecBitrate, c.codecMusic};
      w.Channels[0].NoVoice = c.noVoice;
      w.Users[0].ServerMuted = c.serverMuted;
      if (c.unknownChannel) w.Users[0].Channel = 99;
      ASSERT_TRUE(h.Connected(w));
      ASSERT_TRUE(WaitUntil([&] { return SessionPeer::HasLink(*h.client); }));
    }
    ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));
    SessionPeer::SyncAudio(*h.client);
    const AudioConfig got = calls->Config();
    EXPECT_EQ(got.Bitrate, c.wantBitrate);
    EXPECT_EQ(got.Music, c.wantMusic);
    EXPECT_EQ(got.CaptureOff, c.wantCaptureOff);
    EXPECT_EQ(SessionPeer::Engine(*h.client)->Config().CaptureOff, c.wantCaptureOff);
    EXPECT_EQ(calls->Transmit(), c.wantTransmit);
  }
}

// A client connected with the given voice users ("uid<session>"), its
// audio engine counted and its clock never advanced (no ticks), once the
// link and the engine are up and the first push is made.
struct CountedVoiceSession {
  base::FakeClock clock;
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  Harness h{Options(clock, calls)};
  proto::Welcome w = BasicWelcome();
  SrvSession srv;

  void Connect(std::initializer_list<uint32_t> sessions) {
    for (uint32_t sid : sessions) w.Users.push_back(VoiceUser(sid, "uid" + std::to_string(sid)));
    srv = h.Connected(w);
    ASSERT_TRUE(srv);
    ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));
    ASSERT_TRUE(WaitUntil([&] { return SessionPeer::HasLink(*h.client); }));
    SessionPeer::SyncAudio(*h.client);
  }

 private:
  static HarnessOptions Options(base::FakeClock& clock, std::shared_ptr<Calls> calls) {
    HarnessOptions o;
    o.clock = &clock;
    o.audio = Counted(std::move(calls));
    return o;
  }
};

// A push sets only what changed: nothing for nothing, one setter for one
// change, the speakers by session.
TEST(EngineLifecycle, PushesCallOnlyTheChangedSetters) {
  CountedVoiceSession v;
  ASSERT_NO_FATAL_FAILURE(v.Connect({7}));
  Harness& h = v.h;
  const std::shared_ptr<Calls>& calls = v.calls;
  const proto::Welcome& w = v.w;
  SrvSession& srv = v.srv;
  EXPECT_EQ(calls->Made(), 1);
  // The first push gave the whole state, each setter once.
  const Ops first = calls->Snapshot();
  for (const char* op : {"SetConfig", "SetSelfMute", "SetDeaf", "SetTransmitAllowed",
                         "SetLoopback", "SetExpectedLoss", "SetSpeakerVolume", "SetSpeakerMuted"}) {
    EXPECT_GE(first.count(op), 1u) << op << " was never pushed";
  }

  auto answerSelfUpdate = [&](std::function<base::Error()> call) {
    auto done = std::async(std::launch::async, call);
    auto u = srv->NextOf("self.update", 10s);
    EXPECT_TRUE(u);
    if (u) srv->Reply(u->id);
    EXPECT_FALSE(done.get());
  };
  proto::Channel lobby = w.Channels[0];
  struct Step {
    const char* name;
    std::function<void()> act;
    Ops want;
  };
  const Step steps[] = {
      {"nothing", [] {}, {}},
      {"a user's volume", [&] { ASSERT_FALSE(h.client->SetUserVolume("uid7", 0.5f)); },
       {{"SetSpeakerVolume", 1}}},
      {"the same volume again", [&] { ASSERT_FALSE(h.client->SetUserVolume("uid7", 0.5f)); }, {}},
      {"a user joins", [&] { srv->Event("user.join", J(VoiceUser(8, "uid8"))); },
       {{"SetSpeakerVolume", 1}, {"SetSpeakerMuted", 1}}},
      {"a user leaves", [&] { srv->Event("user.leave", R"({"sid":7})"); }, {{"RemoveSpeaker", 1}}},
      {"the user's bit rate", [&] {
         Settings s = h.client->GetSettings();
         s.Audio.Bitrate = 24000;
         ASSERT_FALSE(h.client->UpdateSettings(s));
       }, {{"SetConfig", 1}}},
      {"the channel's codec", [&] {
         lobby.Codec = {64000, true};
         srv->Event("ch.update", J(lobby));
       }, {{"SetConfig", 1}}},
      {"the channel turns noVoice", [&] {
         lobby.NoVoice = true;
         srv->Event("ch.update", J(lobby));
       }, {{"SetTransmitAllowed", 1}}},
      {"muted", [&] { answerSelfUpdate([&] { return h.client->SetMuted(true); }); },
       {{"SetSelfMute", 1}}},
      {"deafened while muted", [&] { answerSelfUpdate([&] { return h.client->SetDeaf(true); }); },
       {{"SetDeaf", 1}}},
      {"the microphone test", [&] { h.client->SetMicTest(true); },
       {{"SetTransmitAllowed", 1}, {"SetLoopback", 1}}},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    const Ops before = calls->Snapshot();
    st.act();
    if (!st.want.empty()) {
      ASSERT_TRUE(WaitUntil([&] { return Since(before, calls->Snapshot()) == st.want; }))
          << "the change reached the engine as "
          << ::testing::PrintToString(Since(before, calls->Snapshot()));
    }
    // A push once the change has settled calls nothing further.
    SessionPeer::SyncAudio(*h.client);
    SessionPeer::SyncAudio(*h.client);
    EXPECT_EQ(Since(before, calls->Snapshot()), st.want);
  }
}

// A volume preview plays at once and counts as applied: letting go of the
// slider at the stored volume brings the stored volume back, and a
// preview of the volume already playing calls nothing.
TEST(EngineLifecycle, VolumePreviewsCountAsApplied) {
  CountedVoiceSession v;
  ASSERT_NO_FATAL_FAILURE(v.Connect({7, 8}));
  Harness& h = v.h;
  const std::shared_ptr<Calls>& calls = v.calls;
  ASSERT_EQ(calls->Volume(7), 1.0f);

  struct Step {
    const char* name;
    std::function<void()> act;
    Ops want;
    float volume7;  // what session 7 plays afterwards
    float volume8;
  };
  const Step steps[] = {
      {"a preview", [&] { h.client->PreviewUserVolume("uid7", 1.5f); },
       {{"SetSpeakerVolume", 1}}, 1.5f, 1.0f},
      {"the same preview again", [&] { h.client->PreviewUserVolume("uid7", 1.5f); }, {}, 1.5f, 1.0f},
      {"let go at the stored volume", [&] { ASSERT_FALSE(h.client->SetUserVolume("uid7", 1.0f)); },
       {{"SetSpeakerVolume", 1}}, 1.0f, 1.0f},
      {"a preview, then stored", [&] {
         h.client->PreviewUserVolume("uid7", 0.5f);
         ASSERT_FALSE(h.client->SetUserVolume("uid7", 0.5f));
       }, {{"SetSpeakerVolume", 1}}, 0.5f, 1.0f},
      {"a push with nothing changed", [&] { SessionPeer::SyncAudio(*h.client); }, {}, 0.5f, 1.0f},
      {"a preview above the range plays 2", [&] { h.client->PreviewUserVolume("uid8", 7.0f); },
       {{"SetSpeakerVolume", 1}}, 0.5f, 2.0f},
      {"a preview of nobody present", [&] { h.client->PreviewUserVolume("uid9", 0.2f); }, {}, 0.5f, 2.0f},
      {"the next push plays the stored volume", [&] { SessionPeer::SyncAudio(*h.client); },
       {{"SetSpeakerVolume", 1}}, 0.5f, 1.0f},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    const Ops before = calls->Snapshot();
    st.act();
    EXPECT_EQ(Since(before, calls->Snapshot()), st.want);
    EXPECT_EQ(calls->Volume(7), st.volume7);
    EXPECT_EQ(calls->Volume(8), st.volume8);
  }
}

// The engine is needed while a session exists, or the microphone test or
// the level meter is on; once unneeded it lingers 3 s and is closed, and a
// need within the linger keeps the same engine.
TEST(EngineLifecycle, NeededEnginesLinger3Seconds) {
  struct Holder {
    const char* name;
    std::function<void(Harness&)> on, off;
  };
  const Holder holders[] = {
      {"microphone test", [](Harness& h) { h.client->SetMicTest(true); },
       [](Harness& h) { h.client->SetMicTest(false); }},
      {"level meter", [](Harness& h) { h.client->SetMeter(true); },
       [](Harness& h) { h.client->SetMeter(false); }},
      {"session", [](Harness& h) { ASSERT_TRUE(h.Connected()); },
       [](Harness& h) { h.client->Disconnect(); }},
  };
  for (const Holder& k : holders) {
    SCOPED_TRACE(k.name);
    base::FakeClock clock;
    auto calls = std::make_shared<Calls>();
    HarnessOptions o;
    o.clock = &clock;
    o.audio = Counted(calls);
    Harness h(o);
    EXPECT_EQ(SessionPeer::Engine(*h.client), nullptr);
    k.on(h);
    ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));
    const EnginePtr first = SessionPeer::Engine(*h.client);
    k.off(h);
    clock.Advance(2900ms);
    EXPECT_EQ(SessionPeer::Engine(*h.client), first) << "released before 3 s";
    k.on(h);  // needed again within the linger
    clock.Advance(1s);
    EXPECT_EQ(SessionPeer::Engine(*h.client), first) << "the same engine is kept";
    EXPECT_EQ(calls->Made(), 1);
    k.off(h);
    clock.Advance(2900ms);
    EXPECT_EQ(SessionPeer::Engine(*h.client), first);
    clock.Advance(100ms);
    EXPECT_EQ(SessionPeer::Engine(*h.client), nullptr) << "not released 3 s after the need ended";
    EXPECT_EQ(calls->Snapshot()["Close"], 1);
  }

  // A disconnect with the meter on keeps the engine; so does a session
  // that is reconnecting.
  base::FakeClock clock;
  auto calls = std::make_shared<Calls>();
  HarnessOptions o;
  o.clock = &clock;
  o.audio = Counted(calls);
  o.backoff = [](int) { return 1h; };  // stays reconnecting
  Harness h(o);
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));
  const EnginePtr eng = SessionPeer::Engine(*h.client);
  srv->Close();
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.Status == "reconnecting"; }));
  clock.Advance(5s);
  EXPECT_EQ(SessionPeer::Engine(*h.client), eng) << "a reconnecting session lost its engine";
  h.client->SetMeter(true);
  h.client->Disconnect();
  clock.Advance(5s);
  EXPECT_EQ(SessionPeer::Engine(*h.client), eng) << "the meter did not keep the engine";
  h.client->SetMeter(false);
  clock.Advance(3s);
  EXPECT_EQ(SessionPeer::Engine(*h.client), nullptr);
  EXPECT_EQ(calls->Made(), 1);
}

// A failing start: one notice, a retry every 10 s logged at debug level,
// an immediate retry with a new notice after a device change, no retry
// while unneeded, and no notice for the same failure when needed again.
TEST(EngineLifecycle, FailingStartsRetryEvery10SecondsAndAnnounceOnce) {
  base::FakeClock clock;
  auto calls = std::make_shared<Calls>();
  calls->FailFactory(true);
  HarnessOptions o;
  o.clock = &clock;
  o.audio = Counted(calls);
  Harness h(o);
  ASSERT_TRUE(h.Connected());
  ASSERT_TRUE(WaitUntil([&] { return calls->Made() == 1; }));
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Audio.Problem == "engine_unavailable"; }));
  ASSERT_TRUE(WaitUntil([&] { return NoticesOf(h, "audio_engine") == 1; }));
  EXPECT_EQ(h.capture->Count("audio engine unavailable"), 1u);

  struct Step {
    const char* name;
    std::function<void()> act;
    int made, notices;
    size_t debugLines;  // "audio engine still unavailable"
  };
  const Step steps[] = {
      {"9.9 s: no retry yet", [&] { clock.Advance(9900ms); }, 1, 1, 0},
      {"10 s: retried quietly", [&] { clock.Advance(100ms); }, 2, 1, 1},
      {"20 s: again", [&] { clock.Advance(10s); }, 3, 1, 2},
      {"another input: at once, notified", [&] {
         Settings s = h.client->GetSettings();
         s.Audio.InputDevice = "b3RoZXI";
         ASSERT_FALSE(h.client->UpdateSettings(s));
       }, 4, 2, 2},
      {"9.9 s after it: the stopped retry does not fire", [&] { clock.Advance(9900ms); }, 4, 2, 2},
      {"10 s after it", [&] { clock.Advance(100ms); }, 5, 2, 3},
      {"unneeded: no retries", [&] {
         h.client->Disconnect();
         clock.Advance(30s);
       }, 5, 2, 3},
      {"needed again: tried at once, the same failure not announced", [&] {
         ASSERT_TRUE(h.Connected());
       }, 6, 2, 4},
      {"the start succeeds at the next retry", [&] {
         calls->FailFactory(false);
         clock.Advance(10s);
       }, 7, 2, 4},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    st.act();
    ASSERT_TRUE(WaitUntil([&] { return calls->Made() >= st.made; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls->Made(), st.made);
    EXPECT_EQ(NoticesOf(h, "audio_engine"), st.notices);
    EXPECT_EQ(h.capture->Count("audio engine still unavailable"), st.debugLines);
  }
  ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Audio.Problem.empty(); }))
      << "the running engine's first report did not clear the failure";
  EXPECT_EQ(h.capture->Count("audio engine unavailable"), 2u);
}

// Callbacks of an engine that was replaced, or whose start failed, change
// nothing; those of the running engine do.
TEST(EngineLifecycle, CallbacksOfOldEnginesAreIgnored) {
  base::FakeClock clock;
  auto calls = std::make_shared<Calls>();
  auto sys = std::make_shared<audio::device::NullSystem>(audio::device::NullSystem::Pacing::kManual);
  HarnessOptions o;
  o.clock = &clock;
  o.audio = Counted(calls, NullAudio(sys));
  Harness h(o);
  h.client->SetMeter(true);
  ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));
  h.client->SetMeter(false);
  clock.Advance(3s);  // engine 0 closed
  ASSERT_EQ(SessionPeer::Engine(*h.client), nullptr);
  // Engine 1: built, but its start fails (no sound system).
  sys->SetContextError(base::NewError("null: no context"));
  h.client->SetMeter(true);
  ASSERT_TRUE(WaitUntil([&] { return calls->Made() == 2; }));
  ASSERT_EQ(SessionPeer::Engine(*h.client), nullptr);
  // Engine 2 runs.
  sys->SetContextError({});
  h.client->RecheckAudio();
  ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));
  ASSERT_EQ(calls->Made(), 3);
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  ASSERT_TRUE(WaitUntil([&] { return SessionPeer::HasLink(*h.client); }));
  ASSERT_TRUE(h.emitter->WaitFor("devices", 1));  // the running engine's first report

  struct Cb {
    const char* name;
    std::function<void(const Callbacks&)> fire, undo;
    const char* event;  // what it emits when it counts
  };
  const Cb cbs[] = {
      {"a speaker talking", [](const Callbacks& cb) { cb.OnSpeaker({7, true, false}); },
       [](const Callbacks& cb) { cb.OnSpeaker({7, false, false}); }, "talking"},
      {"the own transmission", [](const Callbacks& cb) { cb.OnSelfTalking(true, false); },
       [](const Callbacks& cb) { cb.OnSelfTalking(false, false); }, "talking"},
      {"a device change", [](const Callbacks& cb) { cb.OnDeviceChange({}); }, nullptr, "devices"},
  };
  for (const Cb& c : cbs) {
    SCOPED_TRACE(c.name);
    for (std::size_t old : {0u, 1u}) {
      const size_t before = h.emitter->Named(c.event).size();
      c.fire(calls->CallbacksOf(old));
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(h.emitter->Named(c.event).size(), before) << "engine " << old << " still counts";
    }
    const size_t before = h.emitter->Named(c.event).size();
    c.fire(calls->CallbacksOf(2));
    EXPECT_TRUE(h.emitter->WaitFor(c.event, before + 1)) << "the running engine's callback";
    if (c.undo) {
      c.undo(calls->CallbacksOf(2));
      EXPECT_TRUE(h.emitter->WaitFor(c.event, before + 2));
    }
  }
}

// An engine closed while a speaker talks takes the talk with it: the
// "talking" event turns empty.
TEST(EngineLifecycle, ClosingTheEngineDropsItsTalk) {
  base::FakeClock clock;
  auto calls = std::make_shared<Calls>();
  HarnessOptions o;
  o.clock = &clock;
  o.audio = Counted(calls);
  Harness h(o);
  h.client->SetMeter(true);
  ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));
  calls->CallbacksOf(0).OnSpeaker({7, true, false});
  ASSERT_TRUE(h.emitter->WaitFor("talking", 1));
  EXPECT_EQ(Sessions(h.emitter->Named("talking").back().payload), std::vector<uint32_t>{7});
  h.client->SetMeter(false);
  clock.Advance(3s);
  ASSERT_EQ(SessionPeer::Engine(*h.client), nullptr);
  ASSERT_TRUE(h.emitter->WaitFor("talking", 2)) << "the closed engine's talk was kept";
  EXPECT_TRUE(Sessions(h.emitter->Named("talking").back().payload).empty());
}

// After shutdown no engine is started again, whoever asks.
TEST(EngineLifecycle, NoEngineAfterShutdown) {
  auto calls = std::make_shared<Calls>();
  HarnessOptions o;
  o.audio = Counted(calls);
  Harness h(o);
  h.client->SetMeter(true);
  ASSERT_TRUE(WaitUntil([&] { return calls->Made() == 1; }));
  h.client->Shutdown();
  EXPECT_EQ(SessionPeer::Engine(*h.client), nullptr);
  EXPECT_EQ(calls->Snapshot()["Close"], 1);
  const std::pair<const char*, std::function<void()>> callers[] = {
      {"microphone test", [&] { h.client->SetMicTest(true); }},
      {"meter", [&] { h.client->SetMeter(true); }},
      {"re-check", [&] { h.client->RecheckAudio(); }},
      {"settings", [&] {
         Settings s = h.client->GetSettings();
         s.Audio.InputDevice = "b3RoZXI";
         (void)h.client->UpdateSettings(s);
       }},
  };
  for (const auto& [name, call] : callers) {
    SCOPED_TRACE(name);
    call();
    EXPECT_EQ(calls->Made(), 1);
    EXPECT_EQ(SessionPeer::Engine(*h.client), nullptr);
  }
}

}  // namespace
}  // namespace voxharbor::core::testing
