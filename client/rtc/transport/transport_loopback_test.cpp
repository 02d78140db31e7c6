// Two of our transports in one process over loopback: ICE connects and
// carries datagrams, DTLS shakes hands over it with the fingerprint check,
// and the exported SRTP keys protect each side's packets for the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/rtc/loopback_test_support.h"
#include "client/rtc/transport/certificate.h"
#include "client/rtc/transport/dtls_transport.h"
#include "client/rtc/transport/ice_transport.h"
#include "client/rtc/transport/srtp_session.h"

namespace voxharbor::rtc {
namespace {

using namespace std::chrono_literals;

// Every wait has a deadline far above what loopback needs, so a broken
// transport fails the test instead of hanging it.
using namespace testing_support;

// Side: what one transport reported, waitable.
struct Side {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> states, candidates;
  std::vector<std::vector<uint8_t>> data;
  bool gatheringDone = false;
  std::vector<std::string> dtlsStates;
  std::optional<SrtpKeys> keys;
  base::Error dtlsError;
  std::vector<std::vector<uint8_t>> media;
  std::atomic<DtlsTransport*> dtls{nullptr};

  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds d = kWait) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, d, [&] { return pred(); });
  }
  bool HasState(std::string_view s) {
    return std::find(states.begin(), states.end(), s) != states.end();
  }
  bool HasDtlsState(std::string_view s) {
    return std::find(dtlsStates.begin(), dtlsStates.end(), s) != dtlsStates.end();
  }
};

IceConfig LoopbackConfig(IceRole role) {
  IceConfig c;
  c.role = role;
  c.networkTypes = {.udp4 = true, .udp6 = false, .tcp4 = false, .tcp6 = false};
  c.interfaceFilter = [](std::string_view name) { return name == "lo"; };
  c.includeLoopback = true;
  return c;
}

// Pair: two ICE transports wired to each other through their callbacks, as
// signaling would (credentials, trickled candidates).
class Pair {
 public:
  Pair(IceConfig ca, IceConfig cb, std::function<void(Side&, std::span<const uint8_t>)> onData = {}) {
    a_ = Make(std::move(ca), sa, &b_, onData, false);
    b_ = Make(std::move(cb), sb, &a_, onData, true);
  }
  ~Pair() {
    // Close both before freeing either: a callback of one may still be
    // calling into the other while it closes.
    if (a_) a_->Close();
    if (b_) b_->Close();
  }
  void Connect() {
    ASSERT_FALSE(a_->SetRemoteCredentials(b_->LocalUfrag(), b_->LocalPwd()));
    ASSERT_FALSE(b_->SetRemoteCredentials(a_->LocalUfrag(), a_->LocalPwd()));
    ASSERT_FALSE(a_->StartGathering());
    ASSERT_FALSE(b_->StartGathering());
  }
  IceTransport& a() { return *a_; }
  IceTransport& b() { return *b_; }
  Side sa, sb;
  // Forward candidates to the other side (off = collect only).
  std::atomic<bool> forward{true};
  // When set, B forwards its candidates only while *forwardFromB holds.
  std::atomic<std::atomic<bool>*> forwardFromB{nullptr};

 private:
  std::unique_ptr<IceTransport> Make(IceConfig cfg, Side& side, std::unique_ptr<IceTransport>* other,
                                     std::function<void(Side&, std::span<const uint8_t>)> onData,
                                     bool isB) {
    IceCallbacks cb;
    cb.onCandidate = [this, &side, other, isB](std::string c) {
      {
        std::lock_guard lock(side.mu);
        side.candidates.push_back(c);
      }
      side.cv.notify_all();
      bool fwd = forward;
      if (isB) {
        if (auto* f = forwardFromB.load()) fwd = fwd && f->load();
      }
      if (fwd && *other) base::IgnoreError((*other)->AddRemoteCandidate(c));
    };
    cb.onGatheringDone = [&side, other] {
      {
        std::lock_guard lock(side.mu);
        side.gatheringDone = true;
      }
      side.cv.notify_all();
      if (*other) (*other)->RemoteGatheringDone();
    };
    cb.onState = [&side](const State& s) {
      {
        std::lock_guard lock(side.mu);
        side.states.push_back(s);
      }
      side.cv.notify_all();
    };
    cb.onData = [&side, onData](std::span<const uint8_t> d) {
      if (onData) {
        onData(side, d);
        return;
      }
      {
        std::lock_guard lock(side.mu);
        side.data.emplace_back(d.begin(), d.end());
      }
      side.cv.notify_all();
    };
    auto t = IceTransport::Create(std::move(cfg), std::move(cb));
    EXPECT_TRUE(t.ok()) << t.error().Message();
    return t.ok() ? std::move(*t) : nullptr;
  }
  std::unique_ptr<IceTransport> a_, b_;
};

TEST(IceLoopbackTest, ConnectsAndCarriesDatagramsBothWays) {
  Pair p(LoopbackConfig(IceRole::kControlling), LoopbackConfig(IceRole::kControlled));
  p.Connect();
  ASSERT_TRUE(p.sa.WaitFor([&] { return p.sa.HasState("connected"); }));
  ASSERT_TRUE(p.sb.WaitFor([&] { return p.sb.HasState("connected"); }));
  EXPECT_EQ(p.sa.states.front(), "connecting");

  std::vector<uint8_t> ping = {0x80, 0x6f, 0, 1, 'p', 'i', 'n', 'g'};
  std::vector<uint8_t> pong = {0x80, 0x6f, 0, 2, 'p', 'o', 'n', 'g'};
  ASSERT_FALSE(p.a().Send(ping));
  ASSERT_TRUE(p.sb.WaitFor([&] { return !p.sb.data.empty(); }));
  EXPECT_EQ(p.sb.data.front(), ping);
  ASSERT_FALSE(p.b().Send(pong));
  ASSERT_TRUE(p.sa.WaitFor([&] { return !p.sa.data.empty(); }));
  EXPECT_EQ(p.sa.data.front(), pong);

  auto pair = p.a().GetSelectedPair();
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->remote.rfind("127.0.0.1:", 0), 0u) << pair->remote;
  for (const auto& c : p.sa.candidates) {
    EXPECT_EQ(c.rfind("candidate:", 0), 0u) << c;
    EXPECT_NE(c.find(" 127.0.0.1 "), std::string::npos) << c;
  }
}

// A keyframe burst reaches a receiver that is busy for a moment: the
// selected socket buffers the whole burst instead of losing its tail.
TEST(IceLoopbackTest, ABurstWaitsInTheSocketWhileTheReceiverIsBusy) {
  constexpr int kBurst = 400;  // 480 KB, a large screen keyframe
  std::mutex gateMu;
  std::condition_variable gateCv;
  bool open = false;
  auto release = [&] {
    {
      std::lock_guard lock(gateMu);
      open = true;
    }
    gateCv.notify_all();
  };
  Pair p(LoopbackConfig(IceRole::kControlling), LoopbackConfig(IceRole::kControlled),
         [&](Side& side, std::span<const uint8_t> d) {
           if (d.size() == 1200) {
             // The first packet of the burst holds the receiving thread
             // until the whole burst has been sent.
             std::unique_lock lock(gateMu);
             gateCv.wait(lock, [&] { return open; });
           }
           std::lock_guard lock(side.mu);
           side.data.emplace_back(d.begin(), d.end());
           side.cv.notify_all();
         });
  // Opens the gate however the test ends, before the pair is closed.
  struct Opener {
    std::function<void()> fn;
    ~Opener() { fn(); }
  } opener{release};
  p.Connect();
  ASSERT_TRUE(p.sa.WaitFor([&] { return p.sa.HasState("connected"); }));
  ASSERT_TRUE(p.sb.WaitFor([&] { return p.sb.HasState("connected"); }));
  // The receiving side's pair is in place once a first datagram arrived.
  ASSERT_FALSE(p.a().Send(std::vector<uint8_t>{0x80, 0x66, 0, 0}));
  ASSERT_TRUE(p.sb.WaitFor([&] { return !p.sb.data.empty(); }));
  // The kernel books about 2.3 KB per queued 1200-byte datagram.
  // (Set when the receiving side selects its pair, which may come just
  // after the first datagram.)
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (p.b().Counters().receiveBuffer == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  const uint64_t granted = p.b().Counters().receiveBuffer;
  if (granted < uint64_t{kBurst} * 2400) {
    GTEST_SKIP() << "the kernel granted only " << granted
                 << " bytes of receive buffer (net.core.rmem_max without privilege)";
  }
  std::vector<uint8_t> pkt(1200, 0xab);
  pkt[0] = 0x80;
  for (int i = 0; i < kBurst; ++i) {
    pkt[2] = static_cast<uint8_t>(i >> 8);
    pkt[3] = static_cast<uint8_t>(i);
    ASSERT_FALSE(p.a().Send(pkt)) << i;
  }
  release();
  EXPECT_TRUE(p.sb.WaitFor([&] { return p.sb.data.size() == kBurst + 1; }))
      << "received " << p.sb.data.size() - 1 << " of " << kBurst;
}

IceConfig FastLiveness(IceConfig c) {
  // Twenty keep-alives per disconnected timeout: a busy machine that
  // delays a few of them does not flap the state.
  c.keepAliveInterval = 50ms;
  c.disconnectedTimeout = 1000ms;
  c.failedTimeout = 2000ms;
  return c;
}

TEST(IceLoopbackTest, KeepAlivesHoldAQuietConnectionThenSilenceDisconnectsAndFails) {
  Pair p(FastLiveness(LoopbackConfig(IceRole::kControlling)),
         FastLiveness(LoopbackConfig(IceRole::kControlled)));
  p.Connect();
  ASSERT_TRUE(p.sa.WaitFor([&] { return p.sa.HasState("connected"); }));
  ASSERT_TRUE(p.sb.WaitFor([&] { return p.sb.HasState("connected"); }));
  // No application data at all: our own checks keep both sides alive for
  // well past the disconnected timeout.
  EXPECT_FALSE(p.sa.WaitFor([&] { return p.sa.HasState("disconnected"); }, 1500ms));
  EXPECT_GT(p.a().Counters().receipts, 0u);
  EXPECT_GT(p.b().Counters().receipts, 0u);

  // The peer goes away without a word: disconnected, then failed, final.
  p.b().Close();
  ASSERT_TRUE(p.sa.WaitFor([&] { return p.sa.HasState("failed"); }, 5s));
  std::vector<std::string> tail(p.sa.states.end() - 2, p.sa.states.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"disconnected", "failed"}));
  EXPECT_EQ(p.a().GetState(), "failed");
  EXPECT_EQ(p.a().Send(std::vector<uint8_t>{0x80, 0}), kErrIceNotConnected);
}

TEST(IceLoopbackTest, WithoutKeepAlivesAQuietPairDisconnectsAndDataBringsItBack) {
  auto quiet = [](IceRole r) {
    auto c = LoopbackConfig(r);
    c.keepAliveInterval = 60s;  // no keep-alive within the test
    c.disconnectedTimeout = 200ms;
    c.failedTimeout = 30s;
    return c;
  };
  Pair p(quiet(IceRole::kControlling), quiet(IceRole::kControlled));
  p.Connect();
  ASSERT_TRUE(p.sa.WaitFor([&] { return p.sa.HasState("connected"); }));
  ASSERT_TRUE(p.sb.WaitFor([&] { return p.sb.HasState("connected"); }));
  ASSERT_TRUE(p.sa.WaitFor([&] { return p.sa.HasState("disconnected"); }));
  EXPECT_EQ(p.a().GetState(), "disconnected");
  // Sending still works while disconnected; what arrives revives the pair.
  ASSERT_FALSE(p.b().Send(std::vector<uint8_t>{0x80, 0x6f, 0, 1}));
  ASSERT_TRUE(p.sa.WaitFor([&] { return p.sa.states.back() == "connected"; }));
  EXPECT_EQ(std::count(p.sa.states.begin(), p.sa.states.end(), "connected"), 2);
}

TEST(IceLoopbackTest, TcpOverIpv4Connects) {
  auto tcp = [](IceRole r) {
    auto c = LoopbackConfig(r);
    c.networkTypes = {.udp4 = false, .udp6 = false, .tcp4 = true, .tcp6 = false};
    return c;
  };
  Pair p(tcp(IceRole::kControlling), tcp(IceRole::kControlled));
  p.Connect();
  ASSERT_TRUE(p.sa.WaitFor([&] { return p.sa.HasState("connected"); }));
  ASSERT_TRUE(p.sb.WaitFor([&] { return p.sb.HasState("connected"); }));
  std::vector<uint8_t> d = {0x80, 0x6f, 0, 9, 1, 2, 3, 4};
  ASSERT_FALSE(p.a().Send(d));
  ASSERT_TRUE(p.sb.WaitFor([&] { return !p.sb.data.empty(); }));
  EXPECT_EQ(p.sb.data.front(), d);
}

TEST(IceLoopbackTest, RefusedPeerReflexiveAddressIsNeverUsed) {
  // B keeps its candidates to itself, so A learns B's address only from
  // B's checks (peer-reflexive). A's policy refuses that address: A must
  // not come up on it.
  auto ca = LoopbackConfig(IceRole::kControlling);
  ca.remoteIPFilter = [](std::span<const uint8_t> ip) { return !(ip.size() == 4 && ip[0] == 127); };
  Pair p(std::move(ca), LoopbackConfig(IceRole::kControlled));
  std::atomic<bool> bForwards{false};
  p.forwardFromB = &bForwards;
  p.Connect();
  ASSERT_TRUE(p.sa.WaitFor([&] { return p.sa.HasState("failed"); }));
  EXPECT_FALSE(p.sa.HasState("connected"));
  EXPECT_GT(p.a().Counters().remoteRefused, 0u);
  EXPECT_EQ(p.a().Send(std::vector<uint8_t>{0x80, 0}), kErrIceNotConnected);
  // A trickled candidate at that address is refused outright.
  EXPECT_EQ(p.a().AddRemoteCandidate("candidate:1 1 UDP 2130706431 127.0.0.1 5000 typ host"),
            kErrIceCandidateRefused);
}

// Stack: ICE, DTLS and SRTP on both sides, as a peer connection puts them
// together: the offerer (A) is ICE-controlling and DTLS server, the
// answerer (B) is controlled and DTLS client ("a=setup:active").
class Stack {
 public:
  explicit Stack(bool wrongFingerprintAtB = false)
      : p_(LoopbackConfig(IceRole::kControlling), LoopbackConfig(IceRole::kControlled), &Demux) {
    certA_ = *Certificate::Generate();
    certB_ = *Certificate::Generate();
    auto stranger = *Certificate::Generate();
    a_ = MakeDtls(DtlsRole::kServer, certA_, certB_->Fingerprint(), p_.sa, &p_.a());
    b_ = MakeDtls(DtlsRole::kClient, certB_,
                  wrongFingerprintAtB ? stranger->Fingerprint() : certA_->Fingerprint(), p_.sb,
                  &p_.b());
    p_.sa.dtls = a_.get();
    p_.sb.dtls = b_.get();
  }
  ~Stack() {
    // ICE first: after its thread ends nothing feeds the DTLS transports.
    p_.a().Close();
    p_.b().Close();
  }
  void Up() {
    p_.Connect();
    ASSERT_TRUE(p_.sa.WaitFor([&] { return p_.sa.HasState("connected"); }));
    ASSERT_TRUE(p_.sb.WaitFor([&] { return p_.sb.HasState("connected"); }));
    a_->Start();
    b_->Start();
  }
  bool WaitDtls(Side& s) {
    return s.WaitFor([&] { return s.HasDtlsState("connected") || s.HasDtlsState("failed"); });
  }
  Pair& pair() { return p_; }
  std::shared_ptr<const Certificate> certA_, certB_;

 private:
  static void Demux(Side& side, std::span<const uint8_t> d) {
    switch (ClassifyPacket(d)) {
      case PacketClass::kDtls:
        if (auto* t = side.dtls.load()) t->HandleDatagram(d);
        break;
      case PacketClass::kRtp: {
        std::lock_guard lock(side.mu);
        side.media.emplace_back(d.begin(), d.end());
        side.cv.notify_all();
        break;
      }
      default:
        break;
    }
  }
  std::unique_ptr<DtlsTransport> MakeDtls(DtlsRole role, std::shared_ptr<const Certificate> cert,
                                          std::string remoteFp, Side& side, IceTransport* ice) {
    DtlsConfig cfg;
    cfg.role = role;
    cfg.certificate = std::move(cert);
    cfg.remoteFingerprint = std::move(remoteFp);
    DtlsCallbacks cb;
    cb.onState = [&side](const State& s) {
      std::lock_guard lock(side.mu);
      side.dtlsStates.push_back(s);
      side.cv.notify_all();
    };
    cb.onKeys = [&side](const SrtpKeys& k) {
      std::lock_guard lock(side.mu);
      side.keys = k;
    };
    cb.onError = [&side](const base::Error& e) {
      std::lock_guard lock(side.mu);
      side.dtlsError = e;
    };
    auto t = DtlsTransport::Create(
        cfg, [ice](std::span<const uint8_t> d) { return ice->Send(d); }, cb);
    EXPECT_TRUE(t.ok()) << t.error().Message();
    return t.ok() ? std::move(*t) : nullptr;
  }

  Pair p_;
  std::unique_ptr<DtlsTransport> a_, b_;
};

std::vector<uint8_t> VoicePacket(uint16_t seq, uint32_t ssrc) {
  std::vector<uint8_t> p = {0x80, 111, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                            0, 0, 0x12, 0x34,
                            static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                            static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
  for (int i = 0; i < 160; i++) p.push_back(static_cast<uint8_t>(i * 7 + seq));
  return p;
}

TEST(TransportStackTest, DtlsOverIceExportsKeysThatProtectBothWays) {
  Stack st;
  st.Up();
  Pair& p = st.pair();
  ASSERT_TRUE(st.WaitDtls(p.sa));
  ASSERT_TRUE(st.WaitDtls(p.sb));
  std::unique_ptr<SrtpSession> sa, sb;
  {
    std::lock_guard la(p.sa.mu), lb(p.sb.mu);
    ASSERT_TRUE(p.sa.HasDtlsState("connected")) << p.sa.dtlsError.Message();
    ASSERT_TRUE(p.sb.HasDtlsState("connected")) << p.sb.dtlsError.Message();
    ASSERT_TRUE(p.sa.keys && p.sb.keys);
    auto ra = SrtpSession::Create(*p.sa.keys, {.replayWindow = kVideoReplayWindow});
    auto rb = SrtpSession::Create(*p.sb.keys);
    ASSERT_TRUE(ra.ok() && rb.ok());
    sa = std::move(*ra);
    sb = std::move(*rb);
  }

  // Voice-sized RTP from A to B and from B to A, then RTCP from B to A.
  auto toB = VoicePacket(1, 0xa0a0a0a0), toA = VoicePacket(1, 0xb0b0b0b0);
  auto wire = toB;
  ASSERT_FALSE(sa->ProtectRtp(wire));
  ASSERT_FALSE(p.a().Send(wire));
  wire = toA;
  ASSERT_FALSE(sb->ProtectRtp(wire));
  ASSERT_FALSE(p.b().Send(wire));
  std::vector<uint8_t> rr = {0x80, 201, 0, 1, 0xb0, 0xb0, 0xb0, 0xb0};
  auto rtcp = rr;
  ASSERT_FALSE(sb->ProtectRtcp(rtcp));
  ASSERT_FALSE(p.b().Send(rtcp));

  ASSERT_TRUE(p.sb.WaitFor([&] { return p.sb.media.size() >= 1; }));
  ASSERT_TRUE(p.sa.WaitFor([&] { return p.sa.media.size() >= 2; }));
  std::lock_guard la(p.sa.mu), lb(p.sb.mu);
  auto gotB = p.sb.media[0];
  ASSERT_FALSE(sb->UnprotectRtp(gotB));
  EXPECT_EQ(gotB, toB);
  // Datagrams may overtake each other; tell them apart by type.
  for (auto pkt : p.sa.media) {
    if (IsRtcp(pkt)) {
      ASSERT_FALSE(sa->UnprotectRtcp(pkt));
      EXPECT_EQ(pkt, rr);
    } else {
      ASSERT_FALSE(sa->UnprotectRtp(pkt));
      EXPECT_EQ(pkt, toA);
    }
  }
  // The same packet delivered again is a replay.
  auto again = p.sb.media[0];
  EXPECT_EQ(sb->UnprotectRtp(again), kErrSrtpReplay);
}

TEST(TransportStackTest, FingerprintMismatchNeverConnects) {
  Stack st(/*wrongFingerprintAtB=*/true);
  st.Up();
  Pair& p = st.pair();
  ASSERT_TRUE(st.WaitDtls(p.sb));
  ASSERT_TRUE(st.WaitDtls(p.sa));
  std::lock_guard la(p.sa.mu), lb(p.sb.mu);
  EXPECT_FALSE(p.sb.HasDtlsState("connected"));
  EXPECT_EQ(p.sb.dtlsError, kErrDtlsFingerprint) << p.sb.dtlsError.Message();
  EXPECT_FALSE(p.sb.keys.has_value());
  EXPECT_FALSE(p.sa.HasDtlsState("connected"));
  EXPECT_FALSE(p.sa.keys.has_value());
}

}  // namespace
}  // namespace voxharbor::rtc
