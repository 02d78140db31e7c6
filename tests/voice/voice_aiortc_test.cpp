// aiortc (an independent WebRTC implementation) as the server's voice
// side: it offers, the client's media worker answers through the fake
// server's signaling, the link comes up and the client's voice reaches
// aiortc, which decodes it with its own Opus decoder.
#include <gtest/gtest.h>

#include <memory>

#include "tests/rtc/aiortc_process.h"
#include "tests/voice/voice_rig.h"

namespace voxharbor::core::testing {
namespace {

using audio::device::NullSystem;

TEST(VoiceAiortc, AiortcOffersAndDecodesTheClientsVoice) {
  auto sys = std::make_shared<NullSystem>(NullSystem::Pacing::kTimer);
  std::atomic<uint64_t> n{0};
  sys->SetCaptureSource([&](std::span<float> s) {
    for (float& x : s) x = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * (n++) / 48000.0));
  });
  HarnessOptions o;
  o.audio = NullAudio(sys);
  o.micConsent = "";
  Harness h(o);
  Settings s = Talking(*h.client);
  s.Audio.MicConsent.clear();
  s.Audio.FrameMs = 20;  // aiortc's Opus decoder takes 20 ms packets only
  ASSERT_FALSE(h.client->UpdateSettings(s));
  SrvSession srv = h.Connected();
  ASSERT_TRUE(srv);

  voxharbor::testing::AiortcPeer peer("offer");
  ASSERT_TRUE(peer.ok());
  auto offer = peer.Read(10s);
  ASSERT_TRUE(offer && offer->value("type", "") == "offer") << "aiortc made no offer";
  ASSERT_TRUE(srv->Event("rtc.offer", offer->dump()));
  auto ans = srv->NextOf("rtc.answer", 10s);
  ASSERT_TRUE(ans) << "the media worker answered no offer";
  peer.Send(nlohmann::json::parse(ans->d));
  srv->Reply(ans->id);
  peer.Send({{"cmd", "connected"}, {"timeout", 10}});
  auto st = peer.Read(15s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->value("state", ""), "connected");
  ASSERT_TRUE(h.WaitState([](const State& st) { return st.Conn.MediaUp; })) << "mediaUp never came";

  s.Audio.MicConsent = "granted";
  ASSERT_FALSE(h.client->UpdateSettings(s));
  peer.Send({{"cmd", "report"}, {"frames", 50}, {"timeout", 10}});
  auto rep = peer.Read(15s);
  ASSERT_TRUE(rep);
  EXPECT_GE(rep->value("received", 0), 50) << rep->dump();
}

}  // namespace
}  // namespace voxharbor::core::testing
