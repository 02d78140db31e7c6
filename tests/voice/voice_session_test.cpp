// The client core's voice on a session against the fake server: the real
// engine on a null sound system, the real voice peer over loopback to the
// fake server's voice side (our own PeerConnection), consent, engine start
// failures, whisper lists and away moves.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

#include "proto/audio_meta.h"
#include "tests/voice/voice_rig.h"

namespace voxharbor::core::testing {
namespace {

using audio::device::NullSystem;

// The order matters: silence is checked before consent is given, then the upward path, then the
// downward one on the same connection.
TEST(VoiceSession, OfferAnsweredVoiceGoesUpAndComesDown) {
  // Timer pacing runs the null devices without Step calls, so callbacks run while the test waits
  // or sleeps. That is why the values they share with the test are atomic.
  auto sys = std::make_shared<NullSystem>(NullSystem::Pacing::kTimer);
  std::atomic<uint64_t> n{0};
  // n carries on from one callback to the next, which keeps the sine's phase unbroken across
  // buffers.
  sys->SetCaptureSource([&](std::span<float> s) {
    for (float& x : s) x = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * (n++) / 48000.0));
  });
  std::atomic<double> heard{0};
  sys->SetPlaybackTap([&](std::span<const float> s) {
    double e = 0;
    for (float x : s) e += double(x) * x;
    heard.store(heard.load() + e);
  });
  HarnessOptions o;
  o.audio = NullAudio(sys);
  Harness h(o);
  Settings s = Talking(*h.client);
  // Talking grants consent, so it is cleared again before the client connects; otherwise voice
  // could go out before the silence check.
  s.Audio.MicConsent.clear();
  // UpdateSettings returns an error that is false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(h.client->UpdateSettings(s));
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  fakeserver::VoiceServer vs;
  // A failed ASSERT inside Offer returns from Offer only; the WaitConnected check after it is what
  // ends this test.
  Offer(srv, vs);
  ASSERT_TRUE(vs.WaitConnected());
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.MediaUp; })) << "mediaUp never came";
  EXPECT_GT(h.St().Conn.MediaPort, 0) << "the offer's host candidate gives the media port";
  // Absence can't be waited for, so the timer-driven microphone gets 100 ms in which a wrongly
  // sent packet would show up.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(vs.Received().size(), 0u) << "voice went out without consent";

  // Up: with consent the microphone reaches the server as Opus, starting
  // with a talk start; taking consent back ends the spurt.
  s.Audio.MicConsent = "granted";
  ASSERT_FALSE(h.client->UpdateSettings(s));
  ASSERT_TRUE(vs.WaitReceived(20)) << "no voice reached the server";
  std::vector<fakeserver::UpPacket> up = vs.Received();
  ASSERT_TRUE(up.front().hasMeta);
  EXPECT_TRUE(up.front().flags & proto::kMetaTalkStart);
  EXPECT_FALSE(up.front().payload.empty());
  s.Audio.MicConsent = "denied";
  ASSERT_FALSE(h.client->UpdateSettings(s));
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& p : vs.Received()) {
      if (p.flags & proto::kMetaTalkEnd) return true;
    }
    return false;
  })) << "no talk end after consent was taken back";

  // Down: bob talks, the UI hears of it and the speakers play it.
  srv->Event("user.join", J(VoiceUser(7, "bobuid")));
  // The engine may come up later than the connection, so wait for it before playing anything to
  // it.
  ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));
  std::vector<std::vector<uint8_t>> tone = Tone(1000, 50);
  // Drops whatever was played so far, so the energy checked below comes from the time of bob's
  // tone.
  heard.store(0);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    uint8_t flags = i == 0 ? proto::kMetaTalkStart : 0;
    if (i + 1 == tone.size()) flags |= proto::kMetaTalkEnd;
    // The timestamp counts 48 kHz samples, 960 for each 20 ms packet: packet 49, the last, has
    // 47040. The sleep after it keeps the sender near real time, as a live talker would be.
    vs.Forward(7, static_cast<uint16_t>(i), static_cast<uint32_t>(i * 960), tone[i], flags);
    std::this_thread::sleep_for(20ms);
  }
  // Searches all "talking" events so far, since bob's spurt may already be over by now. The later
  // check for his end looks at the newest event alone.
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& e : h.emitter->Named("talking")) {
      std::vector<uint32_t> s = Sessions(e.payload);
      if (std::find(s.begin(), s.end(), 7u) != s.end()) return true;
    }
    return false;
  })) << "bob's voice gave no \"talking\"";
  // A sine of amplitude 0.3 has a mean square of 0.045, so about 23 samples at that level pass
  // 1.0, while digital silence adds nothing.
  EXPECT_GT(heard.load(), 1.0) << "nothing of bob reached the speakers";
  ASSERT_TRUE(WaitUntil([&] {
    auto t = h.emitter->Named("talking");
    if (t.empty()) return false;
    std::vector<uint32_t> s = Sessions(t.back().payload);
    return std::find(s.begin(), s.end(), 7u) == s.end();
  })) << "bob's talk end never came";
}

TEST(VoiceSession, MicTestSendsNothing) {
  auto sys = std::make_shared<NullSystem>(NullSystem::Pacing::kTimer);
  sys->SetCaptureSource([](std::span<float> s) {
    // 24 samples up and 24 down make a 1 kHz square wave at 48 kHz.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = (i % 48 < 24) ? 0.3f : -0.3f;
  });
  HarnessOptions o;
  o.audio = NullAudio(sys);
  Harness h(o);
  // Consent and continuous sending are both on, so the microphone test is what has to hold the
  // voice back. It is switched on before connecting, so no packet can slip out first.
  ASSERT_FALSE(h.client->UpdateSettings(Talking(*h.client)));
  h.client->SetMicTest(true);
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  fakeserver::VoiceServer vs;
  Offer(srv, vs);
  ASSERT_TRUE(vs.WaitConnected());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(vs.Received().size(), 0u) << "the microphone test sent voice";
  EXPECT_TRUE(h.St().Self.MicTest);
  h.client->SetMicTest(false);
  // Voice arriving now shows that the silence before came from the test mode and not from a dead
  // path.
  EXPECT_TRUE(vs.WaitReceived(5)) << "after the test, voice goes out";
}

TEST(VoiceSession, WithoutConsentCaptureIsOffAndTheQuestionComesOnce) {
  HarnessOptions o;
  o.micConsent = "";
  Harness h(o);
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  ASSERT_TRUE(h.emitter->WaitFor("notify", 1));
  ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));
  // The engine runs without consent, but with capture switched off.
  EXPECT_TRUE(SessionPeer::Engine(*h.client)->Config().CaptureOff);
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Audio.Problem == "consent"; }));
  EXPECT_TRUE(h.St().Audio.NoConsent);
  for (bool on : {true, false}) {
    // SetMuted runs on another thread because this one has to answer the self.update request
    // before collecting the result.
    auto done = std::async(std::launch::async, [&] { return h.client->SetMuted(on); });
    auto u = srv->NextOf("self.update", 10s);
    ASSERT_TRUE(u);
    srv->Reply(u->id);
    EXPECT_FALSE(done.get());
  }
  // Muting, unmuting and the microphone test must not raise the consent question again; the count
  // below covers the whole session.
  h.client->SetMicTest(true);
  h.client->SetMicTest(false);
  std::this_thread::sleep_for(100ms);
  int asked = 0;
  for (const auto& e : h.emitter->Named("notify")) asked += e.payload["code"] == "mic_consent";
  EXPECT_EQ(asked, 1);
}

TEST(VoiceSession, EngineStartFailureNotifiesOnceAndRetries) {
  base::FakeClock clock;
  // The factory lambda captures by value, so the counter and the switch are shared pointers: its
  // copies and the test see the same values.
  auto made = std::make_shared<std::atomic<int>>(0);
  auto fail = std::make_shared<std::atomic<bool>>(true);
  HarnessOptions o;
  o.clock = &clock;
  AudioFactory real = NullAudio();
  o.audio = [=](Callbacks cb, const AudioConfig& cfg) -> base::Result<EnginePtr> {
    ++*made;
    if (*fail) return base::NewError("audio: no sound server");
    return real(std::move(cb), cfg);
  };
  Harness h(o);
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Audio.Problem == "engine_unavailable"; }));
  EXPECT_EQ(h.St().Audio.Detail, "audio: no sound server");
  auto engineNotes = [&] {
    int c = 0;
    for (const auto& e : h.emitter->Named("notify")) c += e.payload["code"] == "audio_engine";
    return c;
  };
  // The state and the notification are waited for separately, as one may be seen before the other.
  ASSERT_TRUE(WaitUntil([&] { return engineNotes() == 1; }));
  const int first = made->load();
  // The retry timer follows the fake clock, so 10 s pass at once, and a count above `first` means
  // the factory was called again.
  clock.Advance(10s);
  ASSERT_TRUE(WaitUntil([&] { return made->load() > first; })) << "no retry after 10 s";
  EXPECT_EQ(engineNotes(), 1) << "a repeated failure notified again";
  // The user's re-check retries at once, and then the engine comes up.
  *fail = false;
  h.client->RecheckAudio();
  ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));
}

TEST(VoiceSession, WhisperListsAllOnceThenOnlyChanges) {
  Harness h;
  Settings s = h.client->GetSettings();
  WhisperBinding w;
  w.Id = "squad";
  w.Binding.Keys = {30};
  w.Uids = {"bobuid"};
  w.Channels = {2, 99};  // 99 does not exist
  w.Subchannels = true;
  WhisperBinding other;
  other.Id = "elsewhere";
  other.Binding.Keys = {31};
  // Channel 2 exists here too, so it is the foreign server address that empties this list.
  other.Server = "192.0.2.1:9000";
  other.Channels = {2};
  s.Hotkeys.Whispers = {w, other};
  ASSERT_FALSE(h.client->UpdateSettings(s));
  proto::Welcome wel = BasicWelcome();
  wel.Users.push_back(VoiceUser(7, "bobuid"));
  // Two sessions share one uid, and the list must name both, 7 and 8.
  wel.Users.push_back(VoiceUser(8, "bobuid"));
  SrvSession srv = h.Connected(wel);
  ASSERT_TRUE(srv);
  // Keyed by list number, so the order of arrival doesn't matter, while a list sent twice would
  // leave fewer than 8 entries.
  std::map<int, base::json::Json> lists;
  for (int i = 0; i < 8; ++i) {
    auto m = srv->NextOf("whisper.set", 10s);
    ASSERT_TRUE(m) << "list " << i << " never sent";
    base::json::Json d = Parse(m->d);
    lists[d["list"].get<int>()] = d;
    srv->Reply(m->id);
  }
  ASSERT_EQ(lists.size(), 8u);
  EXPECT_EQ(lists[0].dump(), R"({"list":0,"sessions":[7,8],"channels":[2],"subchannels":true})");
  EXPECT_EQ(lists[1].dump(), R"({"list":1})") << "an entry of another server is empty here";
  // Ten changes within the debounce give one update, of the changed list.
  for (int i = 0; i < 10; ++i) {
    s.Hotkeys.Whispers[0].Channels = {1};
    // The name changes on every pass but isn't part of whisper.set; only the channels, from {2,
    // 99} to {1}, alter what is sent.
    s.Hotkeys.Whispers[0].Name = "n" + std::to_string(i);
    ASSERT_FALSE(h.client->UpdateSettings(s));
  }
  auto m = srv->NextOf("whisper.set", 10s);
  ASSERT_TRUE(m);
  EXPECT_EQ(Parse(m->d).dump(), R"({"list":0,"sessions":[7,8],"channels":[1],"subchannels":true})");
  srv->Reply(m->id);
  EXPECT_FALSE(srv->NextOf("whisper.set", 300ms)) << "an unchanged list was sent again";
}

TEST(VoiceSession, AwayMovesAfterTheAwayTimeAndBack) {
  base::FakeClock clock;
  HarnessOptions o;
  o.clock = &clock;
  Harness h(o);
  proto::Welcome wel = BasicWelcome();
  wel.Server.AFKChannel = 2;
  wel.Server.AFKAfterSec = 300;
  SrvSession srv = h.Connected(wel);
  ASSERT_TRUE(srv);
  SessionPeer::SetAway(*h.client, true, "brb");
  // Fake time stops one second short of the 300 s limit; the 200 ms below are real time for a
  // wrong move to arrive.
  clock.Advance(299s);
  EXPECT_FALSE(srv->NextOf("ch.join", 200ms)) << "moved before the away time";
  clock.Advance(1s);
  clock.Advance(1s);
  auto j = srv->NextOf("ch.join", 10s);
  ASSERT_TRUE(j) << "no away move";
  EXPECT_EQ(Parse(j->d)["channel"], 2);
  srv->Reply(j->id);
  // The fake server doesn't move the user by itself, so the test sends the update that puts
  // session 5 into channel 2. VoiceUser sets the nick to the uid, hence the nick is set
  // afterwards.
  proto::User me = VoiceUser(5, "selfuid", 2);
  me.Nick = "alice";
  srv->Event("user.update", J(me));
  // The client must know it is in the away channel before away ends, as the move back starts from
  // there.
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Self.Channel == 2; }));
  SessionPeer::SetAway(*h.client, false, "");
  auto back = srv->NextOf("ch.join", 10s);
  ASSERT_TRUE(back) << "no move back";
  EXPECT_EQ(Parse(back->d)["channel"], 1);
}

}  // namespace
}  // namespace voxharbor::core::testing
