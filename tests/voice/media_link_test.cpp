// The voice link's media worker on a fake clock: restart requests to a
// server that never offers and refuses every restart, and a lost media
// connection that a restart and a new offer bring back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "proto/audio_meta.h"
#include "tests/voice/voice_rig.h"

namespace voxharbor::core::testing {
namespace {

using audio::device::NullSystem;

// Stepper moves a fake clock forward in small steps, giving the client's
// tasks a moment of real time after each, so that answers the test sent
// are handled before the next timer falls due.
class Stepper {
 public:
  explicit Stepper(base::FakeClock& c) : clock_(c), t0_(c.Now()) {}
  base::Duration Elapsed() const { return clock_.Now() - t0_; }
  void To(base::Duration t) {
    while (Elapsed() < t) {
      clock_.Advance(std::min<base::Duration>(250ms, t - Elapsed()));
      std::this_thread::sleep_for(2ms);
    }
  }

 private:
  base::FakeClock& clock_;
  base::MonoTime t0_;
};

TEST(MediaLink, RestartsOfAServerThatNeverOffers) {
  base::FakeClock clock;
  HarnessOptions o;
  o.clock = &clock;
  Harness h(o);
  Stepper step(clock);  // the link is installed at this fake time
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);
  std::this_thread::sleep_for(200ms);  // the media worker arms its first check
  // First check after 10 s; each refusal forces a check 1.5 s later; the
  // fourth request within a minute waits until the first is 60 s old.
  for (auto due : {10000ms, 11500ms, 13000ms, 70000ms}) {
    step.To(due - 100ms);
    EXPECT_FALSE(srv->NextOf("rtc.restart", 100ms)) << "a restart before " << due.count() << " ms";
    step.To(due);
    auto r = srv->NextOf("rtc.restart", 5s);
    ASSERT_TRUE(r) << "no restart at " << due.count() << " ms";
    srv->ReplyError(r->id, "unavailable", "no media here");
    std::this_thread::sleep_for(150ms);  // the refusal arms the next check
  }
}

TEST(MediaLink, LostMediaComesBackWithARestartAndANewOffer) {
  base::FakeClock clock;
  auto sys = std::make_shared<NullSystem>(NullSystem::Pacing::kTimer);
  HarnessOptions o;
  o.clock = &clock;
  o.audio = NullAudio(sys);
  Harness h(o);
  Stepper step(clock);
  proto::Welcome wel = BasicWelcome();
  wel.Users.push_back(VoiceUser(7, "bobuid"));
  SrvSession srv = h.Connected(wel);
  ASSERT_TRUE(srv);
  auto vs = std::make_unique<fakeserver::VoiceServer>();
  ASSERT_NO_FATAL_FAILURE(Offer(srv, *vs));
  ASSERT_TRUE(vs->WaitConnected());
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.MediaUp; }));
  ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));

  // bobTalks: a short spurt of bob down the current voice link; true when
  // the UI heard him talk.
  const std::vector<std::vector<uint8_t>> tone = Tone(1000, 10);
  uint16_t seq = 0;
  auto bobTalks = [&](fakeserver::VoiceServer& server) {
    const std::size_t from = h.emitter->Named("talking").size();
    for (std::size_t i = 0; i < tone.size(); ++i) {
      uint8_t flags = i == 0 ? proto::kMetaTalkStart : 0;
      if (i + 1 == tone.size()) flags |= proto::kMetaTalkEnd;
      server.Forward(7, seq, static_cast<uint32_t>(seq) * 960, tone[i], flags);
      ++seq;
      std::this_thread::sleep_for(20ms);
    }
    return WaitUntil([&] {
      auto t = h.emitter->Named("talking");
      for (std::size_t i = from; i < t.size(); ++i) {
        if (Holds(Sessions(t[i].payload), 7)) return true;
      }
      return false;
    });
  };
  ASSERT_TRUE(bobTalks(*vs));

  // The server's end goes away: "mediaUp" falls, and the media check
  // asks for a restart.
  vs->Stop();
  ASSERT_TRUE(h.WaitState([](const State& st) { return !st.Conn.MediaUp; })) << "mediaUp stayed on";
  step.To(step.Elapsed() + 3s);
  auto r = srv->NextOf("rtc.restart", 5s);
  ASSERT_TRUE(r) << "no restart after the media was lost";
  srv->Reply(r->id);

  // The server answers the restart with a new offer on a new connection.
  auto fresh = std::make_unique<fakeserver::VoiceServer>();
  ASSERT_NO_FATAL_FAILURE(Offer(srv, *fresh));
  ASSERT_TRUE(fresh->WaitConnected());
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.MediaUp; })) << "mediaUp never came back";
  EXPECT_TRUE(bobTalks(*fresh)) << "no voice after the restart";
}

}  // namespace
}  // namespace voxharbor::core::testing
