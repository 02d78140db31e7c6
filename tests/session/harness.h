// The session tests' harness: a fake server, a client core against it,
// and the server side of the login.
//
//   Harness h;
//   auto done = h.ConnectAsync();           // Connect on its own thread
//   auto srv = h.AcceptLogin(welcome);      // reads the hello, answers it
//   ASSERT_FALSE(done.get());
//   srv->Event("user.join", R"({"sid":7,...})");
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/log.h"
#include "client/core/client.h"
#include "client/audio/engine.h"
#include "client/audio/internal/device/null.h"
#include "client/core/core_test_util.h"
#include "proto/messages.h"
#include "tests/fakeserver/fakeserver.h"

namespace voxharbor::core {

// SessionPeer: the session and voice components of a client as the
// session tests see them, through ClientPeer. Only Event reaches inside
// the session component (it is SessionComponent's friend) to hand it an
// event as a link would.
class SessionPeer {
 public:
  static bool HasSession(Client& c) {
    std::lock_guard lk(ClientPeer::Mu(c));
    return ClientPeer::Session(c).CurrentLocked() != nullptr;
  }
  static bool HasLink(Client& c) { return ClientPeer::Session(c).Current().second != nullptr; }
  static LinkPtr CurrentLink(Client& c) { return ClientPeer::Session(c).Current().second; }
  static std::shared_ptr<rtc::Peer> Peer(Client& c) {
    return VoicePeer::Peer(ClientPeer::Voice(c));
  }
  static EnginePtr Engine(Client& c) { return ClientPeer::Voice(c).Engine(); }
  static void SyncAudio(Client& c) { ClientPeer::Voice(c).SyncAudio(); }
  static std::map<uint64_t, std::string> ChannelPasswords(Client& c, const std::string& addr) {
    std::lock_guard lk(ClientPeer::Mu(c));
    return ClientPeer::Session(c).ChannelPasswordsLocked(addr);
  }
  static std::string WantNick(Client& c) {
    std::lock_guard lk(ClientPeer::Mu(c));
    const SessionPtr& s = ClientPeer::Session(c).CurrentLocked();
    return s ? s->wantNick : std::string();
  }
  // Event hands an event to the handler as if link l had delivered it
  // with nothing queued behind it.
  static void Event(Client& c, const LinkPtr& l, const std::string& t, const std::string& d) {
    SessionComponent& session = ClientPeer::Session(c);
    proto::Envelope env;
    env.T = t;
    env.D.text = d;
    std::weak_ptr<Session> ws;
    {
      std::lock_guard lk(ClientPeer::Mu(c));
      ws = session.CurrentLocked();
    }
    session.onEvent(ws, l, env);
    session.onEventsDrained(l);
  }
  static void SetAway(Client& c, bool on, const std::string& msg) {
    base::IgnoreError(ClientPeer::Session(c).SetAway(on, msg, false));
  }
};

}  // namespace voxharbor::core

namespace voxharbor::core::testing {

using namespace std::chrono_literals;
using fakeserver::FakeServer;
using SrvSession = std::shared_ptr<fakeserver::Session>;

// Welcome builds a Welcome with the own user in a channel.
inline proto::Welcome BasicWelcome(uint32_t session = 5, const std::string& nick = "alice") {
  proto::Welcome w;
  w.Session = session;
  w.Role = "user";
  w.Server.Name = "Test server";
  w.Server.DefaultChannel = 1;
  proto::Channel lobby;
  lobby.ID = 1;
  lobby.Name = "Lobby";
  lobby.Default = true;
  proto::Channel games;
  games.ID = 2;
  games.Name = "games";
  games.Codec.Bitrate = 48000;
  w.Channels = {lobby, games};
  proto::User me;
  me.Session = session;
  me.UID = "selfuid";
  me.Nick = nick;
  me.Channel = 1;
  me.Role = "user";
  w.Users = {me};
  w.Features = {"chatnonce1"};
  return w;
}

inline std::string J(const auto& v) {
  auto r = base::json::Marshal(v);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::string();
}

// Parse reads a JSON payload into a tree.
inline base::json::Json Parse(const std::string& text) {
  base::json::Json out;
  EXPECT_FALSE(base::json::Parse(text, out)) << text;
  return out;
}

// WaitUntil polls cond until it holds. The limit, 60 s of real time, only
// ends a wait on a client that has hung: a loaded machine can take seconds.
template <class F>
bool WaitUntil(F cond, std::chrono::milliseconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return cond();
}

struct HarnessOptions {
  base::Clock* clock = nullptr;
  std::function<base::Duration(int)> backoff = [](int) { return 20ms; };
  base::Duration requestTimeout = 2s;
  base::Duration signalPing{};
  base::Duration resendDelay{};  // 0: the core's 10 s
  std::string version = "1.2.3";
  signal::Roots roots;
  // audio: the engine factory; empty = the real engine on a null sound system.
  AudioFactory audio;
  HotkeyFactory hotkeys;  // the default manager when empty
  ScreenFactory screen;   // the capture back end; none: not supported
  // waitScreen: the harness waits until the back end is made (it is made
  // on the client's own thread), so tests start with "screenSupported" known.
  bool waitScreen = true;
  RelayFactory relay;     // the video relay; none: the core's own
  base::Duration downloadStall{};  // 0: the client's default
  // handshakeLimit: the product's 10 s assume a machine with time to spare;
  // a starved sanitizer build can take longer for its first TLS handshake
  // against a fake server that always answers.
  base::Duration handshakeLimit = 120s;
  // micConsent: the stored microphone consent; "granted" keeps the consent
  // question out of the session tests' notices.
  std::string micConsent = "granted";
  // connectSeam: the client's test seam inside Connect (see Options).
  std::function<void(const ConnectRequest&)> connectSeam;
};

// NullAudio: the real audio engine on a manually paced null sound system.
// Without the watchdog a stream that delivers nothing for a while (the test
// steps it when it wants) stays open instead of counting as stalled.
inline AudioFactory NullAudio(std::shared_ptr<audio::device::NullSystem> sys =
                                  std::make_shared<audio::device::NullSystem>(
                                  audio::device::NullSystem::Pacing::kManual),
                              bool watchdog = true) {
  return [sys, watchdog](Callbacks cb, const AudioConfig& cfg) -> base::Result<EnginePtr> {
    audio::EngineOptions o;
    o.backend = [sys]() { return audio::device::OpenNull(sys); };
    if (!watchdog) o.watchdog = base::Duration::zero();
    return EnginePtr(std::make_shared<audio::Engine>(std::move(cb), cfg, o));
  };
}

// KeyEngine: the real engine with its key calls, sounds and expected-loss
// settings recorded.
class KeyEngine final : public EngineAPI {
 public:
  explicit KeyEngine(EnginePtr e, base::Duration startDelay = {})
      : e_(std::move(e)), startDelay_(startDelay) {}
  base::Error Close() override { return e_->Close(); }
  audio::Config Config() const override { return e_->Config(); }
  void EndSpeaker(uint32_t id) override { e_->EndSpeaker(id); }
  DeviceListing ListDevices() override { return e_->ListDevices(); }
  Levels Meter() const override { return e_->Meter(); }
  void PlaySound(const Sound& s) override {
    {
      std::lock_guard lk(mu_);
      sounds_.push_back(s);
    }
    e_->PlaySound(s);
  }
  void PushPacket(Packet p) override { e_->PushPacket(std::move(p)); }
  void RemoveSpeaker(uint32_t id) override { e_->RemoveSpeaker(id); }
  void ResetSpeakers() override { e_->ResetSpeakers(); }
  base::Error SetConfig(audio::Config c) override { return e_->SetConfig(std::move(c)); }
  void SetDeaf(bool on) override { e_->SetDeaf(on); }
  void SetExpectedLoss(int p) override {
    {
      std::lock_guard lk(mu_);
      losses_.push_back(p);
    }
    e_->SetExpectedLoss(p);
  }
  void SetLoopback(bool on) override { e_->SetLoopback(on); }
  void SetPTT(bool down) override {
    note(down ? "ptt down" : "ptt up");
    e_->SetPTT(down);
  }
  void SetSelfMute(bool on) override { e_->SetSelfMute(on); }
  void SetSpeakerMuted(uint32_t id, bool m) override { e_->SetSpeakerMuted(id, m); }
  void SetSpeakerVolume(uint32_t id, float g) override { e_->SetSpeakerVolume(id, g); }
  void SetTransmitAllowed(bool on) override { e_->SetTransmitAllowed(on); }
  void SetWhisper(bool on, uint8_t l) override {
    note((on ? "whisper on " : "whisper off ") + std::to_string(l));
    e_->SetWhisper(on, l);
  }
  // Start returns startDelay after the engine started (its devices are
  // open and reported by then).
  base::Error Start() override {
    base::Error err = e_->Start();
    if (startDelay_ > base::Duration{}) std::this_thread::sleep_for(startDelay_);
    return err;
  }
  audio::Stats Stats() override { return e_->Stats(); }

  std::vector<std::string> Keys() {
    std::lock_guard lk(mu_);
    return keys_;
  }
  std::vector<Sound> Sounds() {
    std::lock_guard lk(mu_);
    return sounds_;
  }
  std::vector<int> Losses() {
    std::lock_guard lk(mu_);
    return losses_;
  }

 private:
  void note(std::string k) {
    std::lock_guard lk(mu_);
    keys_.push_back(std::move(k));
  }
  EnginePtr e_;
  base::Duration startDelay_;
  std::mutex mu_;
  std::vector<std::string> keys_;
  std::vector<Sound> sounds_;
  std::vector<int> losses_;
};

// KeyEngines: an engine factory that wraps every engine the real one makes
// in a KeyEngine (with startDelay). Last is the newest (null before the
// first). It must outlive the client that uses Factory.
class KeyEngines {
 public:
  explicit KeyEngines(AudioFactory real, base::Duration startDelay = {})
      : real_(std::move(real)), startDelay_(startDelay) {}
  AudioFactory Factory() {
    return [this](Callbacks cb, const AudioConfig& cfg) -> base::Result<EnginePtr> {
      base::Result<EnginePtr> e = real_(std::move(cb), cfg);
      if (!e.ok()) return e.error();
      auto k = std::make_shared<KeyEngine>(*e, startDelay_);
      std::lock_guard lk(mu_);
      last_ = k;
      return EnginePtr(k);
    };
  }
  std::shared_ptr<KeyEngine> Last() const {
    std::lock_guard lk(mu_);
    return last_;
  }

 private:
  AudioFactory real_;
  base::Duration startDelay_;
  mutable std::mutex mu_;
  std::shared_ptr<KeyEngine> last_;
};

class Harness {
 public:
  explicit Harness(HarnessOptions o = {}) : capture(std::make_shared<base::CaptureHandler>()) {
    emitter = std::make_shared<RecordingEmitter>();
    Options opts;
    opts.ConfigDir = dir.path();
    opts.Emitter = emitter;
    opts.Version = o.version;
    opts.Logger = base::Logger(capture);
    opts.backoff = o.backoff;
    opts.requestTimeout = o.requestTimeout;
    opts.signalPing = o.signalPing;
    opts.resendDelay = o.resendDelay;
    opts.clock = o.clock;
    opts.roots = o.roots;
    if (o.hotkeys) opts.NewHotkeys = o.hotkeys;
    opts.NewScreen = o.screen;
    opts.NewRelay = o.relay;
    opts.downloadStall = o.downloadStall;
    opts.handshakeLimit = o.handshakeLimit;
    opts.connectSeam = o.connectSeam;
    opts.shutdownWait = 5s;
    opts.NewAudio = o.audio ? o.audio : NullAudio();
    auto c = Client::New(std::move(opts));
    EXPECT_TRUE(c.ok());
    client = std::move(*c);
    if (o.waitScreen) client->ScreenReady().Wait();
    Settings st = client->GetSettings();
    st.Audio.MicConsent = o.micConsent;
    EXPECT_FALSE(client->UpdateSettings(st));
  }
  ~Harness() {
    if (client) client->Shutdown();
  }

  ConnectRequest Request(const std::string& nick = "alice") const {
    ConnectRequest r;
    r.Address = server.Address();
    r.Nick = nick;
    return r;
  }

  std::future<base::Error> ConnectAsync(ConnectRequest r) {
    return std::async(std::launch::async, [this, r] { return client->Connect(r); });
  }
  std::future<base::Error> ConnectAsync() { return ConnectAsync(Request()); }

  // AcceptLogin takes the next session, checks its hello and answers it
  // with the Welcome; the hello's payload lands in *hello when given. The
  // waits end as soon as the session and its hello arrive; their length
  // only bounds a client that hung, as the handshake limit above does.
  SrvSession AcceptLogin(const proto::Welcome& w, std::string* hello = nullptr) {
    SrvSession s = server.Accept(60s);
    EXPECT_TRUE(s);
    if (!s) return nullptr;
    auto h = s->NextOf("hello", 60s);
    EXPECT_TRUE(h);
    if (!h) return nullptr;
    EXPECT_EQ(s->VerifyHello(h->d), "");
    if (hello) *hello = h->d;
    s->Reply(h->id, J(w));
    return s;
  }

  // Connected runs a whole login and waits for it to finish.
  SrvSession Connected(const proto::Welcome& w = BasicWelcome(), std::string* hello = nullptr,
                       ConnectRequest r = {}) {
    if (r.Address.empty()) r = Request();
    auto done = ConnectAsync(r);
    SrvSession s = AcceptLogin(w, hello);
    base::Error err = done.get();
    EXPECT_FALSE(err) << err.Message();
    return s;
  }

  State St() { return client->GetState(); }

  // WaitState waits until the snapshot satisfies cond. It looks again after
  // each "state" the client emits (every change is followed by one), and
  // every 100 ms besides, rather than building snapshots as fast as it can,
  // which on a loaded machine slowed the very client it waited for. The
  // limit only ends a wait on a client that has hung.
  template <class F>
  bool WaitState(F cond) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      const size_t seen = emitter->Count("state");
      if (cond(client->GetState())) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      emitter->WaitForMore("state", seen, 100ms);
    }
  }

  TempDir dir;
  FakeServer server;
  std::shared_ptr<base::CaptureHandler> capture;
  std::shared_ptr<RecordingEmitter> emitter;
  std::unique_ptr<Client> client;
};

}  // namespace voxharbor::core::testing
