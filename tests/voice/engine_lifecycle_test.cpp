// The core's engine lifecycle on a connected session: the engine starts with
// the link, receives the whole desired state once, and a push with nothing
// changed calls no engine operation.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "tests/session/harness.h"

namespace voxharbor::core::testing {
namespace {

// CountingEngine: the real engine with every call counted, and the calls
// about speakers once more on their own.
class CountingEngine final : public EngineAPI {
 public:
  CountingEngine(EnginePtr e, std::shared_ptr<std::atomic<int>> n, std::shared_ptr<std::atomic<int>> speaker)
      : e_(std::move(e)), n_(std::move(n)), speaker_(std::move(speaker)) {}
  base::Error Close() override { return ++*n_, e_->Close(); }
  audio::Config Config() const override { return ++*n_, e_->Config(); }
  void EndSpeaker(uint32_t id) override { ++*n_, e_->EndSpeaker(id); }
  DeviceListing ListDevices() override { return ++*n_, e_->ListDevices(); }
  Levels Meter() const override { return ++*n_, e_->Meter(); }
  void PlaySound(const Sound& s) override { ++*n_, e_->PlaySound(s); }
  void PushPacket(Packet p) override { e_->PushPacket(std::move(p)); }  // media, not state
  void RemoveSpeaker(uint32_t id) override { ++*n_, ++*speaker_, e_->RemoveSpeaker(id); }
  void ResetSpeakers() override { ++*n_, e_->ResetSpeakers(); }
  base::Error SetConfig(audio::Config c) override { return ++*n_, e_->SetConfig(std::move(c)); }
  void SetDeaf(bool on) override { ++*n_, e_->SetDeaf(on); }
  void SetExpectedLoss(int p) override { ++*n_, e_->SetExpectedLoss(p); }
  void SetLoopback(bool on) override { ++*n_, e_->SetLoopback(on); }
  void SetPTT(bool down) override { ++*n_, e_->SetPTT(down); }
  void SetSelfMute(bool on) override { ++*n_, e_->SetSelfMute(on); }
  void SetSpeakerMuted(uint32_t id, bool m) override { ++*n_, ++*speaker_, e_->SetSpeakerMuted(id, m); }
  void SetSpeakerVolume(uint32_t id, float g) override { ++*n_, ++*speaker_, e_->SetSpeakerVolume(id, g); }
  void SetTransmitAllowed(bool on) override { ++*n_, e_->SetTransmitAllowed(on); }
  void SetWhisper(bool on, uint8_t l) override { ++*n_, e_->SetWhisper(on, l); }
  base::Error Start() override { return ++*n_, e_->Start(); }
  audio::Stats Stats() override { return ++*n_, e_->Stats(); }

 private:
  EnginePtr e_;
  std::shared_ptr<std::atomic<int>> n_, speaker_;
};

TEST(VoiceEngine, StartsWithTheLinkAndASecondPushCallsNothing) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto made = std::make_shared<std::atomic<int>>(0);
  auto speakerCalls = std::make_shared<std::atomic<int>>(0);
  AudioFactory real = NullAudio();
  HarnessOptions o;
  o.audio = [=](Callbacks cb, const AudioConfig& cfg) -> base::Result<EnginePtr> {
    ++*made;
    base::Result<EnginePtr> e = real(std::move(cb), cfg);
    if (!e.ok()) return e.error();
    return EnginePtr(std::make_shared<CountingEngine>(*e, calls, speakerCalls));
  };
  Harness h(o);
  auto srv = h.Connected();
  ASSERT_TRUE(srv);
  ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h.client) != nullptr; }));
  EXPECT_EQ(made->load(), 1);
  SessionPeer::SyncAudio(*h.client);  // whatever is still settling
  const int before = calls->load();
  SessionPeer::SyncAudio(*h.client);
  EXPECT_EQ(calls->load(), before) << "an unchanged push called the engine";
  // A user joining asks for that speaker's volume and mute only.
  proto::User bob;
  bob.Session = 7;
  bob.Nick = "bob";
  bob.UID = "uid7";
  bob.Channel = 1;
  bob.Role = "user";
  srv->Event("user.join", J(bob));
  ASSERT_TRUE(WaitUntil([&] { return calls->load() >= before + 2; }));

  // Unchanged speakers are not gone over again, yet every change of a
  // user's preferences or of the users still reaches the engine.
  SessionPeer::SyncAudio(*h.client);
  int mark = speakerCalls->load();
  SessionPeer::SyncAudio(*h.client);
  EXPECT_EQ(speakerCalls->load(), mark);
  ASSERT_FALSE(h.client->SetUserVolume("uid7", 0.5f));  // pushes at once
  EXPECT_EQ(speakerCalls->load(), mark + 1) << "the new volume";
  SessionPeer::SyncAudio(*h.client);
  EXPECT_EQ(speakerCalls->load(), mark + 1);
  srv->Event("user.leave", R"({"sid":7})");
  ASSERT_TRUE(WaitUntil([&] { return speakerCalls->load() >= mark + 2; })) << "the speaker that left";
  h.client->Disconnect();
  EXPECT_TRUE(SessionPeer::Engine(*h.client) != nullptr) << "the engine lingers after a disconnect";
}

}  // namespace
}  // namespace voxharbor::core::testing
