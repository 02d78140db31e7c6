// Voice from the server to the user: two speakers through the fake
// server's voice side (real WebRTC over loopback) into the real engine on a
// null sound system whose playback is taped: the "talking" events, the
// whisper sound, both tones on the speakers, a user's volume and a speaker
// who leaves while talking.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "proto/audio_meta.h"
#include "tests/voice/voice_rig.h"

namespace voxharbor::core::testing {
namespace {

using audio::device::NullSystem;

constexpr uint32_t kAnn = 7;  // 440 Hz
constexpr uint32_t kBob = 8;  // 1 kHz

struct Talk {
  std::vector<uint32_t> sessions, whisper;
  bool operator==(const Talk&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Talk& t) {
  os << "{sessions:";
  for (uint32_t s : t.sessions) os << ' ' << s;
  os << ", whisper:";
  for (uint32_t s : t.whisper) os << ' ' << s;
  return os << '}';
}

// A spurt: packets of one speaker, sent in real time by Play.
struct Spurt {
  uint32_t speaker;
  int start;  // first 20 ms slot
  std::vector<std::vector<uint8_t>> packets;
  bool whisper = false;
  bool end = true;  // the last packet carries the talk end
};

class DownRig {
 public:
  DownRig() : sys_(std::make_shared<NullSystem>(NullSystem::Pacing::kTimer)) {
    sys_->SetPlaybackTap([this](std::span<const float> s) { tape.Tap(s); });
    engines_ = std::make_unique<KeyEngines>(NullAudio(sys_));
    HarnessOptions o;
    o.audio = engines_->Factory();
    h = std::make_unique<Harness>(o);
  }

  // Connect: a session with ann and bob in the own channel and a voice
  // link up.
  void Connect() {
    proto::Welcome wel = BasicWelcome();
    wel.Users.push_back(VoiceUser(kAnn, "annuid"));
    wel.Users.push_back(VoiceUser(kBob, "bobuid"));
    srv = h->Connected(wel);
    ASSERT_TRUE(srv);
    ASSERT_NO_FATAL_FAILURE(Offer(srv, vs));
    ASSERT_TRUE(vs.WaitConnected());
    ASSERT_TRUE(h->WaitState([](const State& st) { return st.Conn.MediaUp; }));
    ASSERT_TRUE(WaitUntil([&] { return SessionPeer::Engine(*h->client) != nullptr; }));
  }

  // Play sends the spurts slot by slot, 20 ms apart.
  void Play(const std::vector<Spurt>& spurts) {
    int slots = 0;
    for (const Spurt& s : spurts) slots = std::max(slots, s.start + static_cast<int>(s.packets.size()));
    auto next = std::chrono::steady_clock::now();
    for (int slot = 0; slot < slots; ++slot) {
      for (const Spurt& s : spurts) {
        const int i = slot - s.start;
        if (i < 0 || i >= static_cast<int>(s.packets.size())) continue;
        uint8_t flags = s.whisper ? proto::kMetaWhisper : 0;
        if (i == 0) flags |= proto::kMetaTalkStart;
        if (s.end && i + 1 == static_cast<int>(s.packets.size())) flags |= proto::kMetaTalkEnd;
        uint16_t& seq = seqs_[s.speaker];
        vs.Forward(s.speaker, seq, static_cast<uint32_t>(seq) * 960, s.packets[i], flags);
        ++seq;
      }
      next += 20ms;
      std::this_thread::sleep_until(next);
    }
  }

  // Talks: the "talking" events from the index on.
  std::vector<Talk> Talks(std::size_t from = 0) const {
    std::vector<Talk> out;
    auto all = h->emitter->Named("talking");
    for (std::size_t i = from; i < all.size(); ++i) {
      out.push_back({Sessions(all[i].payload), Sessions(all[i].payload, "whisper")});
    }
    return out;
  }
  std::size_t TalkCount() const { return h->emitter->Named("talking").size(); }
  bool WaitQuiet(std::size_t from) {
    return WaitUntil([&] {
      auto t = Talks(from);
      return !t.empty() && t.back().sessions.empty();
    });
  }

  std::vector<std::string> Sounds() {
    auto eng = engines_->Last();
    return eng ? eng->Sounds() : std::vector<std::string>{};
  }

  PlaybackTape tape;

 private:
  std::unique_ptr<KeyEngines> engines_;
  std::shared_ptr<NullSystem> sys_;
  std::map<uint32_t, uint16_t> seqs_;

 public:
  fakeserver::VoiceServer vs;
  std::unique_ptr<Harness> h;  // shut down first
  SrvSession srv;
};

double Energy(const std::vector<float>& x) {
  double e = 0;
  for (float v : x) e += double(v) * v;
  return e;
}

TEST(VoiceDown, TwoOverlappingSpeakersWithOneWhispering) {
  DownRig r;
  ASSERT_NO_FATAL_FAILURE(r.Connect());
  const std::size_t from = r.TalkCount();
  const std::size_t tapeFrom = r.tape.Size();
  // ann talks for a second; half-way through bob starts whispering for a
  // second.
  r.Play({{kAnn, 0, Tone(440, 50)}, {kBob, 25, Tone(1000, 50), true}});
  ASSERT_TRUE(r.WaitQuiet(from)) << "the talking never ended";
  std::this_thread::sleep_for(100ms);
  const std::vector<Talk> want = {
      {{kAnn}, {}}, {{kAnn, kBob}, {kBob}}, {{kBob}, {kBob}}, {{}, {}}};
  EXPECT_EQ(r.Talks(from), want);
  int whispers = 0;
  for (const std::string& s : r.Sounds()) whispers += s == "whisper";
  EXPECT_EQ(whispers, 1) << "one whisper sound for one whispered spurt";

  const std::vector<float> heard = r.tape.Range(tapeFrom, r.tape.Size());
  const double ann = ToneLevel(heard, 440), bob = ToneLevel(heard, 1000);
  const double none = ToneLevel(heard, 3000);
  EXPECT_GT(ann, none + 20) << "440 Hz: " << ann << " dB, 3 kHz: " << none << " dB";
  EXPECT_GT(bob, none + 20) << "1 kHz: " << bob << " dB, 3 kHz: " << none << " dB";
  EXPECT_NEAR(ann, bob, 3) << "both played for as long, at the same level";
}

TEST(VoiceDown, UserVolumeAndLeavingMidSpurt) {
  DownRig r;
  ASSERT_NO_FATAL_FAILURE(r.Connect());
  const std::vector<std::vector<uint8_t>> tone = Tone(1000, 40);
  // spurtEnergy plays one spurt of bob and returns what the speakers got.
  auto spurtEnergy = [&]() {
    const std::size_t from = r.TalkCount();
    const std::size_t tapeFrom = r.tape.Size();
    r.Play({{kBob, 0, tone}});
    EXPECT_TRUE(r.WaitQuiet(from));
    std::this_thread::sleep_for(100ms);
    return Energy(r.tape.Range(tapeFrom, r.tape.Size()));
  };
  const double full = spurtEnergy();
  ASSERT_GT(full, 1.0) << "bob was not heard";
  ASSERT_FALSE(r.h->client->SetUserVolume("bobuid", 0.5f));
  std::this_thread::sleep_for(100ms);
  const double half = spurtEnergy();
  EXPECT_NEAR(10 * std::log10(half / full), -6.0, 1.0) << "volume 0.5 is 6 dB down";

  // bob leaves while talking: his talking ends with the leave, well before
  // the engine would end it for silence (600 ms).
  const std::size_t from = r.TalkCount();
  Spurt open{kBob, 0, Tone(1000, 15)};
  open.end = false;
  r.Play({open});
  ASSERT_TRUE(WaitUntil([&] {
    auto t = r.Talks(from);
    return !t.empty() && Holds(t.back().sessions, kBob);
  }));
  const auto left = std::chrono::steady_clock::now();
  proto::UserLeave bye;
  bye.Session = kBob;
  ASSERT_TRUE(r.srv->Event("user.leave", J(bye)));
  ASSERT_TRUE(r.WaitQuiet(from)) << "no off for a speaker who left";
  EXPECT_LT(std::chrono::steady_clock::now() - left, 450ms) << "the off waited for the silence timeout";
  EXPECT_EQ(r.Talks(from).size(), 2u) << "one on, one off";
}

}  // namespace
}  // namespace voxharbor::core::testing
