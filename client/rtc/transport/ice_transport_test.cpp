/*
 * Runs IceTransport on the loopback interface and checks which candidates it gathers, which remote
 * candidates and server addresses it lets through, and how its state moves from new to closed.
 * OnLo builds most of the configs; a Gathered supplies callbacks that record what the transport
 * reports, under a mutex because they run on the transport's thread. The usual order is Create,
 * StartGathering, WaitDone, Close. A base::Error is true when something failed, so EXPECT_FALSE on
 * a call means it succeeded.
 */
#include "client/rtc/loopback_test_support.h"
#include "client/rtc/transport/ice_transport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"

namespace voxharbor::rtc {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// Gathered: what one transport reported while gathering.
struct Gathered {
  // Guards the three fields below, which the transport's thread writes while the test thread waits
  // or reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> candidates, states;
  bool done = false;

  // The lambdas capture this, so the Gathered must outlive the transport they are given to. The
  // tests get that by declaring it before the transport.
  IceCallbacks Callbacks() {
    IceCallbacks cb;
    // No notify here: WaitDone waits for done alone, and the candidates are read once gathering
    // has ended.
    cb.onCandidate = [this](std::string c) {
      std::lock_guard lock(mu);
      candidates.push_back(std::move(c));
    };
    cb.onGatheringDone = [this] {
      std::lock_guard lock(mu);
      done = true;
      cv.notify_all();
    };
    cb.onState = [this](const State& s) {
      std::lock_guard lock(mu);
      states.push_back(s);
      cv.notify_all();
    };
    return cb;
  }
  // The predicate is tested before the first sleep, so a done that was set before this call is not
  // missed. Returns false if kWait passes without it.
  bool WaitDone() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kWait, [&] { return done; });
  }
};

// The name filter and the loopback flag are separate gates: with loopback false the filter still
// admits lo, but its addresses must not be offered.
IceConfig OnLo(NetworkTypes types, bool loopback = true) {
  IceConfig c;
  c.networkTypes = types;
  c.interfaceFilter = [](std::string_view name) { return name == "lo"; };
  c.includeLoopback = loopback;
  return c;
}

// Runs one full gathering and returns the candidate lines. It uses EXPECT and an early return
// because gtest's ASSERT macros only work in functions that return void.
std::vector<std::string> Gather(IceConfig cfg) {
  Gathered g;
  auto t = IceTransport::Create(std::move(cfg), g.Callbacks());
  EXPECT_TRUE(t.ok());
  if (!t.ok()) return {};
  EXPECT_FALSE((*t)->StartGathering());
  EXPECT_TRUE(g.WaitDone());
  (*t)->Close();
  // Taken after Close, not before: closing reports a state, and that callback needs the same
  // mutex.
  std::lock_guard lock(g.mu);
  return g.candidates;
}

bool AnyHas(const std::vector<std::string>& cs, std::string_view transport, std::string_view addr) {
  auto spaced = [](std::string_view s) {
    std::string out(" ");
    out.append(s);
    out.push_back(' ');
    return out;
  };
  const std::string t = spaced(transport), a = spaced(addr);
  for (const auto& c : cs) {
    if (c.find(t) != std::string::npos && c.find(a) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(IceGatherTest, OnlyTheAllowedNetworkTypesAreGathered) {
  auto cs = Gather(OnLo({.udp4 = true, .udp6 = true, .tcp4 = true, .tcp6 = false}));
  // Without this an empty result would pass the loop and the EXPECT_FALSE check below without
  // proving anything.
  ASSERT_FALSE(cs.empty());
  for (const auto& c : cs) {
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(c.rfind("candidate:", 0), 0u) << c;
    EXPECT_EQ(c.find(".local"), std::string::npos) << "no multicast DNS names: " << c;
  }
  EXPECT_TRUE(AnyHas(cs, "UDP", "127.0.0.1"));
  EXPECT_TRUE(AnyHas(cs, "TCP", "127.0.0.1"));
  EXPECT_TRUE(AnyHas(cs, "UDP", "::1"));
  EXPECT_FALSE(AnyHas(cs, "TCP", "::1")) << "no TCP over IPv6";

  // With both UDP types off, TCP must still give candidates, which shows that the types are
  // switched independently.
  auto tcpOnly = Gather(OnLo({.udp4 = false, .udp6 = false, .tcp4 = true, .tcp6 = false}));
  ASSERT_FALSE(tcpOnly.empty());
  EXPECT_FALSE(AnyHas(tcpOnly, "UDP", "127.0.0.1"));
  EXPECT_FALSE(AnyHas(tcpOnly, "UDP", "::1"));
}

TEST(IceGatherTest, LoopbackOnlyWithTheFlagAndOnlyOnAllowedInterfaces) {
  // The loopback interface alone, without the loopback flag: nothing.
  EXPECT_TRUE(Gather(OnLo({.udp4 = true, .udp6 = true, .tcp4 = true}, false)).empty());
  // A filter that allows no interface: nothing, and gathering still ends.
  IceConfig none = OnLo({.udp4 = true});
  none.interfaceFilter = [](std::string_view) { return false; };
  EXPECT_TRUE(Gather(std::move(none)).empty());
  // The default filter with loopback off never offers a loopback address.
  IceConfig def;
  // No interface filter is set here, so the machine's real interfaces may be used. The result may
  // be empty on a host with loopback only, so the loop checks just that loopback is absent.
  def.networkTypes = {.udp4 = true, .udp6 = true};
  for (const auto& c : Gather(std::move(def))) {
    EXPECT_EQ(c.find(" 127.0.0.1 "), std::string::npos) << c;
    EXPECT_EQ(c.find(" ::1 "), std::string::npos) << c;
  }
}

TEST(IceCandidateTest, RemoteCandidatesPassTypeAndAddressChecks) {
  IceConfig cfg = OnLo({.udp4 = true, .udp6 = false, .tcp4 = true, .tcp6 = false});
  cfg.remoteIPFilter = remoteIPPolicy("203.0.113.7:9987", false);
  auto t = IceTransport::Create(std::move(cfg), {});
  ASSERT_TRUE(t.ok());
  // An empty want means the line must be accepted.
  struct Case {
    const char* name;
    std::string line;
    base::Error want;
  };
  // Two kinds of failure are kept apart: a well-formed candidate whose type or address is not
  // allowed gives kErrIceCandidateRefused, while a line that cannot be used as a candidate at all
  // gives kErrIceBadCandidate. The second component has a permitted address and still counts as
  // bad.
  const Case cases[] = {
      {"server host", "candidate:1 1 UDP 2130706431 203.0.113.7 5000 typ host", {}},
      {"a= prefix and CRLF", "a=candidate:1 1 UDP 2130706431 198.51.100.2 5000 typ host\r\n", {}},
      {"TCP over IPv4", "candidate:2 1 TCP 1015022847 203.0.113.7 9 typ host tcptype active", {}},
      {"TCP over IPv6", "candidate:3 1 TCP 1015022847 2001:db8::1 9 typ host tcptype active",
       kErrIceCandidateRefused},
      {"UDP over IPv6 off here", "candidate:4 1 UDP 2130706431 2001:db8::1 5000 typ host",
       kErrIceCandidateRefused},
      {"multicast DNS name", "candidate:5 1 UDP 2130706431 1f4712db-ea17.local 5000 typ host",
       kErrIceCandidateRefused},
      {"private address of a public server", "candidate:6 1 UDP 2130706431 192.168.1.10 5000 typ host",
       kErrIceCandidateRefused},
      {"loopback without the flag", "candidate:7 1 UDP 2130706431 127.0.0.1 5000 typ host",
       kErrIceCandidateRefused},
      {"shared address space", "candidate:8 1 UDP 1 100.64.1.1 5000 typ srflx raddr 0.0.0.0 rport 0",
       kErrIceCandidateRefused},
      {"unspecified", "candidate:9 1 UDP 1 0.0.0.0 5000 typ host", kErrIceCandidateRefused},
      {"second component", "candidate:10 2 UDP 2130706431 203.0.113.7 5001 typ host",
       kErrIceBadCandidate},
      {"not a candidate", "a=ice-ufrag:abcd", kErrIceBadCandidate},
      {"too few fields", "candidate:1 1 UDP 2130706431 203.0.113.7", kErrIceBadCandidate},
      {"bad port", "candidate:1 1 UDP 2130706431 203.0.113.7 port typ host", kErrIceBadCandidate},
      {"over-long", "candidate:1 1 UDP 1 203.0.113.7 5000 typ host " + std::string(1100, 'x'),
       kErrIceBadCandidate},
      {"empty", "", kErrIceBadCandidate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = (*t)->AddRemoteCandidate(c.line);
    EXPECT_EQ(got, c.want) << "got \"" << got.Message() << "\" want \"" << c.want.Message() << "\"";
  }
  // Seven cases above expect kErrIceCandidateRefused: two IPv6, the .local name, and the private,
  // loopback, shared and unspecified addresses. The bound is a minimum, so the test does not fix
  // whether malformed lines are counted too.
  EXPECT_GE((*t)->Counters().remoteRefused, 7u);
}

TEST(IceCandidateTest, CandidatesBeforeCredentialsAreKeptUpToALimit) {
  auto t = IceTransport::Create(OnLo({.udp4 = true}), {});
  ASSERT_TRUE(t.ok());
  // No remote credentials are set, so these have to be held. Numbers 0 to 63 take ports 5000 to
  // 5063, which makes 64 distinct candidates and fills the limit.
  for (int i = 0; i < 64; i++) {
    ASSERT_FALSE((*t)->AddRemoteCandidate("candidate:" + std::to_string(i) +
                                          " 1 UDP 2130706431 127.0.0.1 " +
                                          std::to_string(5000 + i) + " typ host"));
  }
  // The 65th has its own port, 6000, so it is refused for the limit and not as a duplicate.
  auto err = (*t)->AddRemoteCandidate("candidate:x 1 UDP 2130706431 127.0.0.1 6000 typ host");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "rtc: too many ice candidates");
}

TEST(IceTransportTest, CredentialsAndLifecycle) {
  Gathered g;
  auto t = IceTransport::Create(OnLo({.udp4 = true}), g.Callbacks());
  ASSERT_TRUE(t.ok());
  // ICE requires at least 4 characters for the user fragment and 22 for the password.
  EXPECT_GE((*t)->LocalUfrag().size(), 4u);
  EXPECT_GE((*t)->LocalPwd().size(), 22u);
  EXPECT_EQ((*t)->GetState(), "new");
  // Each refused call breaks one rule: a fragment of 2 characters, a password of 5, and a colon,
  // which ICE does not allow in a fragment. The accepted password has exactly 22 characters, and
  // the refusals before it must not block it.
  EXPECT_TRUE((*t)->SetRemoteCredentials("ab", "0123456789012345678901"));
  EXPECT_TRUE((*t)->SetRemoteCredentials("abcd", "short"));
  EXPECT_TRUE((*t)->SetRemoteCredentials("ab:d", "0123456789012345678901"));
  EXPECT_FALSE((*t)->SetRemoteCredentials("abcd", "0123456789012345678901"));
  // Credentials alone do not connect; before a path exists the error is kErrIceNotConnected, and
  // after Close it becomes kErrIceClosed.
  EXPECT_EQ((*t)->Send(std::vector<uint8_t>{0x80, 1}), kErrIceNotConnected);
  ASSERT_FALSE((*t)->StartGathering());
  EXPECT_TRUE((*t)->StartGathering()) << "gathering runs once";
  ASSERT_TRUE(g.WaitDone());
  (*t)->Close();
  (*t)->Close();
  // Close ran twice above; the second call must do nothing.
  EXPECT_EQ((*t)->GetState(), "closed");
  EXPECT_EQ((*t)->Send(std::vector<uint8_t>{0x80, 1}), kErrIceClosed);
  // The candidate is well formed, so this shows that a closed transport refuses even good input.
  EXPECT_EQ((*t)->AddRemoteCandidate("candidate:1 1 UDP 1 127.0.0.1 5000 typ host"), kErrIceClosed);
  std::lock_guard lock(g.mu);
  // The exact list matters: the initial "new" is not reported through the callback, and the second
  // Close must not add another "closed".
  EXPECT_EQ(g.states, (std::vector<std::string>{"connecting", "closed"}));
}

TEST(IceTransportTest, ClosingFromItsOwnCallbackDoesNotDeadlock) {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  // Filled in after Create, because the callbacks have to exist before the transport does. It must
  // be set before StartGathering, which can trigger onGatheringDone.
  IceTransport* self = nullptr;
  IceCallbacks cb;
  cb.onGatheringDone = [&] {
    // mu stays held during Close, and onState takes the same non-recursive mutex. The "closed"
    // state must therefore be delivered after this callback returns, not from inside Close.
    std::lock_guard lock(mu);
    self->Close();  // on the transport's own thread
  };
  cb.onState = [&](const State& s) {
    std::lock_guard lock(mu);
    if (s == "closed") closed = true;
    cv.notify_all();
  };
  auto t = IceTransport::Create(OnLo({.udp4 = true}), std::move(cb));
  ASSERT_TRUE(t.ok());
  {
    std::lock_guard lock(mu);
    self = t->get();
  }
  ASSERT_FALSE((*t)->StartGathering());
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return closed; }));
  // Released before the transport goes away, so a callback that is still running can take mu and
  // finish.
  lock.unlock();
  t->reset();  // the thread finishes on its own
  // Let it end before the test does, so nothing it holds is still alive at
  // exit (the leak checker would count it).
  auto until = std::chrono::steady_clock::now() + kWait;
  // RunningThreads is not tied to one transport, so this waits for every ICE thread in the
  // process, at most kWait. The wait also keeps mu, cv and closed alive while the thread could
  // still use them.
  while (IceTransport::RunningThreads() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  EXPECT_EQ(IceTransport::RunningThreads(), 0);
}

TEST(IceTransportTest, ConfigTakesTheConnectionSettings) {
  auto s = newSettingEngine(true, nullptr, "203.0.113.7:9987");
  auto c = IceConfigFrom(s, IceRole::kControlled, {});
  EXPECT_EQ(c.role, IceRole::kControlled);
  EXPECT_EQ(c.disconnectedTimeout, 3s);
  EXPECT_EQ(c.failedTimeout, 10s);
  EXPECT_EQ(c.keepAliveInterval, 1s);
  EXPECT_EQ(c.networkTypes, (NetworkTypes{.udp4 = true, .udp6 = true, .tcp4 = true, .tcp6 = false}));
  EXPECT_TRUE(c.includeLoopback);
  ASSERT_TRUE(c.remoteIPFilter);
  // The filter takes the address as raw bytes, four for IPv4. Loopback passes with these settings,
  // while a private address stays refused because the server is public.
  EXPECT_TRUE(c.remoteIPFilter(std::vector<uint8_t>{127, 0, 0, 1}));
  EXPECT_FALSE(c.remoteIPFilter(std::vector<uint8_t>{10, 0, 0, 5}));
}

// LocalServers: a UDP socket and a TCP listener on 127.0.0.1 that stand
// for a STUN and a TURN server; they only note whether anything came.
class LocalServers {
 public:
  LocalServers() : udp_(Bound(SOCK_DGRAM)), tcp_(Bound(SOCK_STREAM)) {
    // The kernel completes incoming connections without accept, so a client's connect is enough to
    // make the listener readable for GotConnection.
    if (tcp_ >= 0) listen(tcp_, 8);
  }
  ~LocalServers() {
    if (udp_ >= 0) close(udp_);
    if (tcp_ >= 0) close(tcp_);
  }
  // A copy would close the same descriptors twice.
  LocalServers(const LocalServers&) = delete;
  LocalServers& operator=(const LocalServers&) = delete;

  // To be checked before the URLs are used: for a descriptor of -1, Port gives 0.
  bool ok() const { return udp_ >= 0 && tcp_ >= 0; }
  std::string StunURL() const { return "stun:127.0.0.1:" + std::to_string(Port(udp_)); }
  std::string TurnURL() const {
    return "turn:127.0.0.1:" + std::to_string(Port(tcp_)) + "?transport=tcp";
  }
  // A STUN request came, a TURN connection is waiting; each waits at most `wait`.
  bool GotDatagram(std::chrono::milliseconds wait) const { return Readable(udp_, wait); }
  bool GotConnection(std::chrono::milliseconds wait) const { return Readable(tcp_, wait); }

 private:
  static int Bound(int type) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
    return fd;
  }
  // Asks the kernel which port it chose, since Bound did not name one.
  static uint16_t Port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  // Nothing is read or accepted, so the answer stays true on later calls. A timeout and a poll
  // error both count as not readable; a wait of 0 returns at once.
  static bool Readable(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(wait.count())) == 1;
  }
  int udp_, tcp_;
};

// A server's list may point the client at its own machine or its network:
// every STUN and TURN address passes the same remote-address policy as the
// server's candidates, and one it refuses is never contacted.
TEST(IceTransportTest, ServerAddressesPassTheRemoteAddressPolicy) {
  // Three server addresses are configured below: two on loopback and 10.0.0.5. With loopback
  // refused all 3 are turned away, with loopback allowed only the private one, hence 3 and 1.
  struct Case {
    const char* name;
    bool loopbackAllowed;
    size_t refused;  // debug records of refused addresses
  } cases[] = {
      {"a public server lists loopback and a private address", false, 3},
      {"loopback allowed, the private address still refused", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServers local;
    ASSERT_TRUE(local.ok());
    // The refusals show up only as log records, so the handler captures them for the count at the
    // end.
    auto capture = std::make_shared<base::CaptureHandler>();
    IceConfig cfg = OnLo({.udp4 = true, .udp6 = false, .tcp4 = true, .tcp6 = false});
    cfg.remoteIPFilter = remoteIPPolicy("203.0.113.7:9987", c.loopbackAllowed);
    cfg.log = base::Logger(capture);
    cfg.servers = {IceServer{{local.StunURL(), local.TurnURL(), "turn:10.0.0.5:3478"}, "user", "secret"}};
    Gathered g;
    auto t = IceTransport::Create(std::move(cfg), g.Callbacks());
    ASSERT_TRUE(t.ok());
    ASSERT_FALSE((*t)->StartGathering());
    // The local sockets never answer, so gathering may go on for as long as the transport retries.
    // This branch waits for the traffic itself instead of for the end of gathering.
    if (c.loopbackAllowed) {
      EXPECT_TRUE(local.GotDatagram(kWait)) << "no STUN request";
      EXPECT_TRUE(local.GotConnection(kWait)) << "no TURN connection";
    } else {
      // With no server left gathering ends after the host candidates; a
      // server that was contacted would have been sent its request first.
      ASSERT_TRUE(g.WaitDone());
      // A wait of 0 is enough, because gathering has already ended and anything sent over loopback
      // would be waiting.
      EXPECT_FALSE(local.GotDatagram(std::chrono::milliseconds(0))) << "STUN request sent";
      EXPECT_FALSE(local.GotConnection(std::chrono::milliseconds(0))) << "TURN connection made";
    }
    EXPECT_EQ(capture->Count("ice server address refused"), c.refused);
    (*t)->Close();
  }
}

TEST(IceTransportTest, UnreachableServersDoNotStopGathering) {
  IceConfig cfg = OnLo({.udp4 = true});
  // A host name that does not resolve, a scheme libnice has no transport
  // for, an IPv6 server while IPv6 is off, a malformed URL: gathering
  // still ends with the host candidates.
  cfg.servers = {IceServer{{"stun:no-such-host.invalid:3478", "stuns:127.0.0.1:1",
                            "turn:[::1]", "turn:127.0.0.1:99999"},
                           "user",
                           "secret"}};
  // Gather also expects StartGathering to succeed, so a bad server entry must be skipped and not
  // reported as a failed start.
  auto cs = Gather(std::move(cfg));
  EXPECT_TRUE(AnyHas(cs, "UDP", "127.0.0.1"));
}

}  // namespace
}  // namespace voxharbor::rtc
