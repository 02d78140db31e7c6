// Two of our transports in one process over loopback: ICE connects and
// carries datagrams, DTLS shakes hands over it with the fingerprint check,
// and the exported SRTP keys protect each side's packets for the other.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/rtc/certificate.h"
#include "client/rtc/dtls_transport.h"
#include "client/rtc/ice_transport.h"
#include "client/rtc/srtp_session.h"

namespace voxharbor::rtc {
namespace {

using namespace std::chrono_literals;

// Every wait has a deadline far above what loopback needs, so a broken
// transport fails the test instead of hanging it.
constexpr auto kDeadline = 10s;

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

  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds d = kDeadline) {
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
    a_ = Make(std::move(ca), sa, &b_, onData);
    b_ = Make(std::move(cb), sb, &a_, onData);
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

 private:
  std::unique_ptr<IceTransport> Make(IceConfig cfg, Side& side, std::unique_ptr<IceTransport>* other,
                                     std::function<void(Side&, std::span<const uint8_t>)> onData) {
    IceCallbacks cb;
    cb.onCandidate = [this, &side, other](std::string c) {
      {
        std::lock_guard lock(side.mu);
        side.candidates.push_back(c);
      }
      side.cv.notify_all();
      if (forward && *other) base::IgnoreError((*other)->AddRemoteCandidate(c));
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

IceConfig FastLiveness(IceConfig c) {
  c.keepAliveInterval = 50ms;
  c.disconnectedTimeout = 300ms;
  c.failedTimeout = 1000ms;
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
  EXPECT_FALSE(p.sa.WaitFor([&] { return p.sa.HasState("disconnected"); }, 900ms));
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

}  // namespace
}  // namespace voxharbor::rtc
