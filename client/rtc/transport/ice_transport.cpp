#include "client/rtc/transport/ice_transport.h"

#include "base/c_handle.h"
#include "client/rtc/internal/fault_counter.h"
#include "client/rtc/internal/random_source.h"
#include "client/rtc/transport/ice_server_url.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nice/agent.h>
#include <stun/stunagent.h>
#include <stun/usages/ice.h>

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <optional>
#include <atomic>
#include <cctype>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace voxharbor::rtc {

const base::Error kErrIceClosed = base::NewError("rtc: ice transport closed");
const base::Error kErrIceNotConnected = base::NewError("rtc: ice transport not connected");
const base::Error kErrIceBadCandidate = base::NewError("rtc: invalid ice candidate");
const base::Error kErrIceCandidateRefused = base::NewError("rtc: ice candidate refused");

namespace {

// One stream with one component: everything is bundled with rtcp-mux.
constexpr guint kComponent = 1;
// Longest candidate line we parse; real ones are about 100 bytes.
constexpr size_t kMaxCandidateLine = 1024;
// Remote candidates kept until the remote credentials arrive.
constexpr size_t kMaxPendingCandidates = 64;
// Remote candidates taken in all; the signaling layer keeps tighter limits,
// this one only bounds the checklist whatever the caller does.
constexpr size_t kMaxIceRemoteCandidates = 256;
// Wake-ups of the selected socket's watch within one tick (at most 250 ms)
// beyond which it is taken for a busy loop: 50000 is 200000 packets per
// second, far above any media rate here.
constexpr uint32_t kMaxWatchFiresPerTick = 50000;
// Socket buffers asked for on the selected pair's socket. A screen
// keyframe arrives as a burst of hundreds of packets; with the usual
// 208 KiB default a receiver that is busy for a moment loses the tail of
// it. The kernel caps the value at its own maximum.
constexpr int kSocketBuffer = 1 << 20;
// How often the liveness clock ticks: a quarter of the shortest timing so
// the 3 s / 1 s decisions land within 250 ms, but never busier than 5 ms.
std::chrono::milliseconds TickFor(const IceConfig& c) {
  auto t = std::min(c.keepAliveInterval, c.disconnectedTimeout) / 4;
  return std::clamp(t, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
}

using ContextUnref = base::CRelease<g_main_context_unref>;
using LoopUnref = base::CRelease<g_main_loop_unref>;
using ObjectUnref = base::CRelease<g_object_unref>;
using CandidateFree = base::CRelease<nice_candidate_free>;
using GFree = base::CRelease<g_free>;
struct SourceDestroy {
  void operator()(GSource* s) const {
    g_source_destroy(s);
    g_source_unref(s);
  }
};
using IfaddrsFree = base::CRelease<freeifaddrs>;
using AddrinfoFree = base::CRelease<freeaddrinfo>;

// AddressBytes: the 4 or 16 bytes of a libnice address.
std::vector<uint8_t> AddressBytes(const NiceAddress& a) {
  sockaddr_storage ss{};
  nice_address_copy_to_sockaddr(&a, reinterpret_cast<sockaddr*>(&ss));
  if (ss.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    auto* b = reinterpret_cast<const uint8_t*>(&in->sin_addr);
    return {b, b + 4};
  }
  if (ss.ss_family == AF_INET6) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&ss);
    auto* b = reinterpret_cast<const uint8_t*>(&in->sin6_addr);
    return {b, b + 16};
  }
  return {};
}

std::string AddressText(const NiceAddress& a) {
  char buf[NICE_ADDRESS_STRING_LEN];
  nice_address_to_string(&a, buf);
  // Appended piece by piece: "literal" + std::string trips g++ 12's
  // -Wrestrict at -O3 (a false positive in the inlined insert).
  bool v6 = nice_address_ip_version(&a) == 6;
  std::string out;
  out.reserve(sizeof buf + 8);
  if (v6) out.push_back('[');
  out.append(buf);
  if (v6) out.push_back(']');
  out.push_back(':');
  out.append(std::to_string(nice_address_get_port(&a)));
  return out;
}

std::string_view TypeName(NiceCandidateType t) {
  switch (t) {
    case NICE_CANDIDATE_TYPE_HOST:
      return "host";
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE:
      return "srflx";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE:
      return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED:
      return "relay";
  }
  return "host";
}

bool IsTcp(NiceCandidateTransport t) { return t != NICE_CANDIDATE_TRANSPORT_UDP; }

// TypeAllowed: the candidate's transport and family are in the network types.
bool TypeAllowed(const NetworkTypes& n, const NiceCandidate& c) {
  bool v6 = nice_address_ip_version(&c.addr) == 6;
  if (IsTcp(c.transport)) return v6 ? n.tcp6 : n.tcp4;
  return v6 ? n.udp6 : n.udp4;
}

// Resolve: the first address of a host name in an allowed family that the
// remote-address policy allows. A server's list could otherwise point the
// client at the user's own machine or network; each refused address gets
// a debug record.
std::optional<std::string> Resolve(const std::string& host, const NetworkTypes& n,
                                   const IPPolicy& policy, const base::Logger& log) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return std::nullopt;
  std::unique_ptr<addrinfo, AddrinfoFree> hold(res);
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    std::span<const uint8_t> bytes;
    if (ai->ai_family == AF_INET && (n.udp4 || n.tcp4)) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      bytes = {reinterpret_cast<const uint8_t*>(&sin->sin_addr), 4};
    } else if (ai->ai_family == AF_INET6 && (n.udp6 || n.tcp6)) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      bytes = {reinterpret_cast<const uint8_t*>(&sin6->sin6_addr), 16};
    } else {
      continue;
    }
    if (policy && !policy(bytes)) {
      log.Debug("ice server address refused", {{"host", host}, {"addr", FormatIP(bytes)}});
      continue;
    }
    return FormatIP(bytes);
  }
  return std::nullopt;
}

std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

bool EndsWithLocal(std::string_view host) {
  if (host.size() < 6) return false;
  std::string tail;
  for (char ch : host.substr(host.size() - 6)) tail.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  return tail == ".local";
}

}  // namespace

IceConfig IceConfigFrom(const SettingEngine& s, IceRole role, std::vector<IceServer> servers) {
  IceConfig c;
  c.role = role;
  c.servers = std::move(servers);
  c.networkTypes = s.networkTypes;
  c.interfaceFilter = s.interfaceFilter;
  c.includeLoopback = s.includeLoopback;
  c.remoteIPFilter = s.remoteIPFilter;
  if (s.disconnectedTimeout.count() > 0) c.disconnectedTimeout = s.disconnectedTimeout;
  if (s.failedTimeout.count() > 0) c.failedTimeout = s.failedTimeout;
  if (s.keepAliveInterval.count() > 0) c.keepAliveInterval = s.keepAliveInterval;
  return c;
}

namespace {
std::atomic<int> runningThreads{0};
}  // namespace

class IceTransport::Impl {
 public:
  Impl(IceConfig c, IceCallbacks cb) : cfg(std::move(c)), callbacks(std::move(cb)) {
    if (!cfg.interfaceFilter) cfg.interfaceFilter = DefaultInterfaceFilter;
    if (!cfg.log.handler()) cfg.log = base::DefaultLogger();
  }

  IceConfig cfg;
  IceCallbacks callbacks;

  // Made on the thread, read-only afterwards until the thread ends.
  std::unique_ptr<GMainContext, ContextUnref> ctx;
  std::unique_ptr<GMainLoop, LoopUnref> loop;
  std::unique_ptr<NiceAgent, ObjectUnref> agent;
  guint stream = 0;
  std::string localUfrag, localPwd;
  std::thread thread;

  // Functions posted to the thread, run there in order by postSource.
  // The queue is ours (a std::mutex) rather than one GLib idle source per
  // call: nothing of GLib is allocated on the callers' threads, and the
  // hand-over is one the thread sanitizer can follow (GLib's own locks are
  // futexes it cannot see).
  std::mutex postMu;
  std::deque<std::function<void()>> posted;
  bool postOpen = true;  // false once the thread has ended
  std::unique_ptr<GSource, SourceDestroy> postSource;

  // Post: runs fn on the transport's thread, always later (also when
  // called from that thread), in the order of the calls; dropped once the
  // thread has ended.
  void Post(std::function<void()> fn) {
    {
      std::lock_guard lock(postMu);
      if (!postOpen) return;
      posted.push_back(std::move(fn));
    }
    g_main_context_wakeup(ctx.get());
  }
  bool HavePosted() {
    std::lock_guard lock(postMu);
    return !posted.empty();
  }
  void RunPosted() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(postMu);
      batch.swap(posted);
    }
    for (auto& fn : batch) {
      try {
        fn();
      } catch (...) {
        faults.Caught(std::current_exception());
      }
    }
  }
  struct PostGSource {
    GSource base;
    Impl* self;
  };
  static Impl* PostOwner(GSource* s) { return reinterpret_cast<PostGSource*>(s)->self; }
  static gboolean PostPrepare(GSource* s, gint* timeout) noexcept {
    *timeout = -1;
    return PostOwner(s)->HavePosted();
  }
  static gboolean PostCheck(GSource* s) noexcept { return PostOwner(s)->HavePosted(); }
  static gboolean PostDispatch(GSource* s, GSourceFunc, gpointer) noexcept {
    PostOwner(s)->RunPosted();
    return G_SOURCE_CONTINUE;
  }

  // Guards sending against the agent's end; user threads take it shared.
  std::shared_mutex sendMu;
  bool agentOpen = false;

  // Guards the fields below.
  mutable std::mutex mu;
  State state{kStateNew};
  bool gathering = false;
  bool closing = false;
  bool haveRemoteCreds = false;
  std::string remoteUfrag, remotePwd;
  std::vector<std::unique_ptr<NiceCandidate, CandidateFree>> pending;
  std::optional<SelectedPair> selected;
  size_t remoteTaken = 0;
  uint32_t selectedPriority = 0;

  // Context-thread-only state.
  bool niceConnected = false;
  bool pairOk = false;
  std::chrono::steady_clock::time_point lastKeepAlive{};
  uint64_t tieBreaker = 0;
  StunAgent stunAgent{};
  // Watches the selected pair's socket: libnice answers STUN itself and
  // hands us only application data, so this is how we see that anything
  // at all (a keep-alive answer, the peer's own checks) arrived.
  std::unique_ptr<GSource, SourceDestroy> receiptWatch;
  uint32_t watchFires = 0;  // since the last tick

  std::atomic<bool> usable{false};
  std::atomic<int64_t> lastReceiptNs{0};
  FaultCounter faults{"rtc: ice callback failed"};
  std::atomic<uint64_t> sent{0}, sendFailed{0}, received{0}, remoteRefused{0}, localSkipped{0},
      keepAlivesSent{0}, receipts{0}, receiveBuffer{0};

  static int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool OnThread() const { return std::this_thread::get_id() == thread.get_id(); }

  // SetState: records a state and reports it (context thread only, no lock
  // held while reporting). Final states stay.
  void SetState(std::string_view s) {
    {
      std::lock_guard lock(mu);
      if (state == s || state == kStateClosed || state == kStateFailed) return;
      state = State(s);
    }
    if (s == kStateFailed || s == kStateClosed) usable = false;
    if (callbacks.onState) {
      try {
        callbacks.onState(State(s));
      } catch (...) {
        faults.Caught(std::current_exception());
      }
    }
  }
  bool Finished() const {
    std::lock_guard lock(mu);
    return state == kStateClosed || state == kStateFailed || closing;
  }

  // ---- set-up on the thread ----
  base::Error Setup() {
    ctx.reset(g_main_context_new());
    loop.reset(g_main_loop_new(ctx.get(), FALSE));
    static GSourceFuncs postFuncs = {&PostPrepare, &PostCheck, &PostDispatch, nullptr, nullptr,
                                     nullptr};
    GSource* ps = g_source_new(&postFuncs, sizeof(PostGSource));
    reinterpret_cast<PostGSource*>(ps)->self = this;
    g_source_set_priority(ps, G_PRIORITY_DEFAULT);
    g_source_attach(ps, ctx.get());
    postSource.reset(ps);
    agent.reset(nice_agent_new_full(ctx.get(), NICE_COMPATIBILITY_RFC5245,
                                    NICE_AGENT_OPTION_ICE_TRICKLE));
    if (!agent) return base::NewError("rtc: ice: agent creation failed");
    const NetworkTypes& n = cfg.networkTypes;
    g_object_set(agent.get(), "controlling-mode", cfg.role == IceRole::kControlling ? TRUE : FALSE,
                 "ice-udp", (n.udp4 || n.udp6) ? TRUE : FALSE, "ice-tcp",
                 (n.tcp4 || n.tcp6) ? TRUE : FALSE, "upnp", FALSE, "keepalive-conncheck", FALSE,
                 nullptr);
    g_signal_connect(agent.get(), "new-candidate-full", G_CALLBACK(&OnNewCandidate), this);
    g_signal_connect(agent.get(), "candidate-gathering-done", G_CALLBACK(&OnGatheringDone), this);
    g_signal_connect(agent.get(), "component-state-changed", G_CALLBACK(&OnComponentState), this);
    g_signal_connect(agent.get(), "new-selected-pair-full", G_CALLBACK(&OnSelectedPair), this);
    g_signal_connect(agent.get(), "new-remote-candidate-full", G_CALLBACK(&OnRemoteCandidate),
                     this);
    stream = nice_agent_add_stream(agent.get(), kComponent);
    if (stream == 0) return base::NewError("rtc: ice: stream creation failed");
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    if (!nice_agent_get_local_credentials(agent.get(), stream, &ufrag, &pwd)) {
      return base::NewError("rtc: ice: no local credentials");
    }
    localUfrag = ufrag;
    localPwd = pwd;
    g_free(ufrag);
    g_free(pwd);
    if (!nice_agent_attach_recv(agent.get(), stream, kComponent, ctx.get(), &OnRecv, this)) {
      return base::NewError("rtc: ice: receive attach failed");
    }
    static const uint16_t kKnown[] = {STUN_ATTRIBUTE_USERNAME,
                                      STUN_ATTRIBUTE_MESSAGE_INTEGRITY,
                                      STUN_ATTRIBUTE_ERROR_CODE,
                                      STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS,
                                      STUN_ATTRIBUTE_PRIORITY,
                                      STUN_ATTRIBUTE_USE_CANDIDATE,
                                      STUN_ATTRIBUTE_ICE_CONTROLLED,
                                      STUN_ATTRIBUTE_ICE_CONTROLLING,
                                      STUN_ATTRIBUTE_FINGERPRINT,
                                      0};
    stun_agent_init(&stunAgent, kKnown, STUN_COMPATIBILITY_RFC5389,
                    static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                                                     STUN_AGENT_USAGE_USE_FINGERPRINT));
    uint8_t tie[sizeof tieBreaker];
    if (auto err = RandomFill(tie)) return err;
    std::memcpy(&tieBreaker, tie, sizeof tie);
    GSource* tick = g_timeout_source_new(static_cast<guint>(TickFor(cfg).count()));
    g_source_set_callback(tick, &OnTick, this, nullptr);
    g_source_attach(tick, ctx.get());
    g_source_unref(tick);
    std::unique_lock lock(sendMu);
    agentOpen = true;
    return {};
  }

  void Run(std::promise<base::Error>& ready) {
    base::Error err = Setup();
    if (ctx) g_main_context_push_thread_default(ctx.get());
    ready.set_value(err);
    if (!err) g_main_loop_run(loop.get());
    // The agent ends on its own context: drop it, then run what it left.
    receiptWatch.reset();
    agent.reset();
    if (ctx) {
      while (g_main_context_iteration(ctx.get(), FALSE)) {
      }
      // Later posts are dropped; what is still queued ends here, on the
      // thread its functions were meant for.
      std::deque<std::function<void()>> left;
      {
        std::lock_guard lock(postMu);
        postOpen = false;
        left.swap(posted);
      }
      left.clear();
      postSource.reset();
      g_main_context_pop_thread_default(ctx.get());
    }
  }

  // ---- local addresses and servers ----
  void AddLocalAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    std::unique_ptr<ifaddrs, IfaddrsFree> hold(list);
    const NetworkTypes& n = cfg.networkTypes;
    std::vector<std::vector<uint8_t>> added;
    for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
      if (ifa->ifa_addr == nullptr || !(ifa->ifa_flags & IFF_UP)) continue;
      int fam = ifa->ifa_addr->sa_family;
      if (fam != AF_INET && fam != AF_INET6) continue;
      if (fam == AF_INET && !(n.udp4 || n.tcp4)) continue;
      if (fam == AF_INET6 && !(n.udp6 || n.tcp6)) continue;
      if (!cfg.interfaceFilter(ifa->ifa_name ? ifa->ifa_name : "")) continue;
      NiceAddress addr;
      nice_address_init(&addr);
      nice_address_set_from_sockaddr(&addr, ifa->ifa_addr);
      auto bytes = AddressBytes(addr);
      bool loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0 ||
                      (bytes.size() == 4 && bytes[0] == 127) ||
                      (bytes.size() == 16 && IN6_IS_ADDR_LOOPBACK(
                                                 reinterpret_cast<const in6_addr*>(bytes.data())));
      if (loopback && !cfg.includeLoopback) continue;
      // IPv6 link-local addresses need a scope that candidates cannot carry.
      if (bytes.size() == 16 &&
          IN6_IS_ADDR_LINKLOCAL(reinterpret_cast<const in6_addr*>(bytes.data()))) {
        continue;
      }
      if (std::find(added.begin(), added.end(), bytes) != added.end()) continue;
      nice_address_set_port(&addr, 0);
      if (nice_agent_add_local_address(agent.get(), &addr)) added.push_back(bytes);
    }
    localCount = added.size();
  }
  size_t localCount = 0;

  void SetServers() {
    const NetworkTypes& n = cfg.networkTypes;
    bool haveStun = false;
    for (const auto& server : cfg.servers) {
      for (const auto& url : server.urls) {
        auto u = ParseServerURL(url);
        if (!u) continue;
        if (u->scheme == "stun" && !haveStun) {
          auto ip = Resolve(u->host, n, cfg.remoteIPFilter, cfg.log);
          if (!ip) continue;
          g_object_set(agent.get(), "stun-server", ip->c_str(), "stun-server-port",
                       static_cast<guint>(u->port), nullptr);
          haveStun = true;
        } else if (u->scheme == "turn" || u->scheme == "turns") {
          auto ip = Resolve(u->host, n, cfg.remoteIPFilter, cfg.log);
          if (!ip) continue;
          NiceRelayType type = NICE_RELAY_TYPE_TURN_UDP;
          if (u->scheme == "turns") type = NICE_RELAY_TYPE_TURN_TLS;
          else if (u->transport == "tcp") type = NICE_RELAY_TYPE_TURN_TCP;
          nice_agent_set_relay_info(agent.get(), stream, kComponent, ip->c_str(), u->port,
                                    server.username.c_str(), server.credential.c_str(), type);
        }
        // "stuns:" has no libnice transport; such URLs are skipped.
      }
    }
  }

  void Gather() {
    SetServers();
    AddLocalAddresses();
    if (localCount == 0) {
      // Without local addresses libnice would gather on every interface;
      // the filter allowed none, so there is nothing to gather.
      if (callbacks.onGatheringDone) {
        try {
          callbacks.onGatheringDone();
        } catch (...) {
          faults.Caught(std::current_exception());
        }
      }
      return;
    }
    if (!nice_agent_gather_candidates(agent.get(), stream)) {
      SetState(kStateFailed);
    }
  }

  // ---- remote candidates ----
  base::Result<std::unique_ptr<NiceCandidate, CandidateFree>> ParseRemote(std::string_view text) {
    text = TrimLine(text);
    if (text.substr(0, 2) == "a=") text.remove_prefix(2);
    if (text.substr(0, 10) != "candidate:" || text.size() > kMaxCandidateLine) {
      return kErrIceBadCandidate;
    }
    // foundation component transport priority address port "typ" type ...
    std::vector<std::string_view> fields;
    for (size_t pos = 0; pos < text.size();) {
      size_t sp = text.find(' ', pos);
      if (sp == std::string_view::npos) sp = text.size();
      if (sp > pos) fields.push_back(text.substr(pos, sp - pos));
      pos = sp + 1;
    }
    auto number = [](std::string_view f, uint64_t max) {
      if (f.empty() || f.size() > 10) return false;
      uint64_t v = 0;
      for (char ch : f) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + static_cast<uint64_t>(ch - '0');
      }
      return v <= max;
    };
    if (fields.size() < 8 || !number(fields[1], 256) || !number(fields[3], 0xffffffffu) ||
        !number(fields[5], 65535) || fields[6] != "typ") {
      return kErrIceBadCandidate;
    }
    if (EndsWithLocal(fields[4])) {
      remoteRefused++;
      return kErrIceCandidateRefused;  // multicast DNS names are not resolved
    }
    std::string line("a=");
    line.append(text);
    std::unique_ptr<NiceCandidate, CandidateFree> c(
        nice_agent_parse_remote_candidate_sdp(agent.get(), stream, line.c_str()));
    if (!c) return kErrIceBadCandidate;
    if (c->component_id != kComponent) return kErrIceBadCandidate;
    if (!RemoteAllowed(*c)) {
      remoteRefused++;
      return kErrIceCandidateRefused;
    }
    return c;
  }

  bool RemoteAllowed(const NiceCandidate& c) {
    if (!TypeAllowed(cfg.networkTypes, c)) return false;
    auto bytes = AddressBytes(c.addr);
    if (bytes.empty()) return false;
    return !cfg.remoteIPFilter || cfg.remoteIPFilter(bytes);
  }

  // Called on the thread.
  void SetRemote(std::vector<std::unique_ptr<NiceCandidate, CandidateFree>> cands) {
    if (cands.empty() || Finished()) return;
    GSList* list = nullptr;
    for (auto& c : cands) list = g_slist_append(list, c.get());
    nice_agent_set_remote_candidates(agent.get(), stream, kComponent, list);
    g_slist_free(list);
  }

  // ---- keep-alives ----
  void SendKeepAlive() {
    std::string user, pwd;
    uint32_t prio;
    {
      std::lock_guard lock(mu);
      user = remoteUfrag + ":" + localUfrag;
      pwd = remotePwd;
      prio = selectedPriority;
    }
    // The role as libnice has it now (a role conflict may have turned it).
    gboolean controlling = FALSE;
    g_object_get(agent.get(), "controlling-mode", &controlling, nullptr);
    StunMessage msg;
    uint8_t buf[256];
    size_t len = stun_usage_ice_conncheck_create(
        &stunAgent, &msg, buf, sizeof buf, reinterpret_cast<const uint8_t*>(user.data()),
        user.size(), reinterpret_cast<const uint8_t*>(pwd.data()), pwd.size(), false,
        controlling != FALSE, prio, tieBreaker, nullptr,
        STUN_USAGE_ICE_COMPATIBILITY_RFC5245);
    if (len == 0) return;
    if (nice_agent_send(agent.get(), stream, kComponent, static_cast<guint>(len),
                        reinterpret_cast<const gchar*>(buf)) >= 0) {
      keepAlivesSent++;
    }
  }

  void Tick() {
    watchFires = 0;
    if (Finished() || !pairOk || !niceConnected) return;
    auto now = std::chrono::steady_clock::now();
    if (now - lastKeepAlive >= cfg.keepAliveInterval) {
      lastKeepAlive = now;
      SendKeepAlive();
    }
    auto since = std::chrono::nanoseconds(NowNs() - lastReceiptNs.load());
    if (since >= cfg.failedTimeout) {
      SetState(kStateFailed);
    } else if (since >= cfg.disconnectedTimeout) {
      SetState(kStateDisconnected);
    } else {
      SetState(kStateConnected);
    }
  }

  void WatchSelectedSocket() {
    receiptWatch.reset();
    watchFires = 0;
    GSocket* sock = nice_agent_get_selected_socket(agent.get(), stream, kComponent);
    if (sock == nullptr) return;  // relayed pairs: application data counts alone
    int fd = g_socket_get_fd(sock);
    int size = kSocketBuffer;
    // Best effort: past the kernel's cap only with the right privilege,
    // else as much as the cap allows; a refusal leaves the defaults.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
      (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0) {
      (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    int granted = 0;
    socklen_t len = sizeof granted;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len) == 0 && granted > 0) {
      receiveBuffer = static_cast<uint64_t>(granted);
    }
    GSource* src = g_socket_create_source(sock, G_IO_IN, nullptr);
    g_object_unref(sock);
    if (src == nullptr) return;
    // Same (default) priority as libnice's own socket source, so both are
    // dispatched in the iteration that saw the socket readable.
    g_source_set_callback(src, G_SOURCE_FUNC(&OnSocketReadable), this, nullptr);
    // GLib takes a source's descriptors out of the poll set while it is
    // dispatched and, putting them back, wakes its own context: one more
    // system call and loop turn before libnice reads the packet. The
    // callback never iterates the context, so it may stay in the set.
    g_source_set_can_recurse(src, TRUE);
    g_source_attach(src, ctx.get());
    receiptWatch.reset(src);
  }

  void MaybeConnected() {
    if (!pairOk || !niceConnected || Finished()) return;
    if (!usable.exchange(true)) {
      lastReceiptNs = NowNs();
      lastKeepAlive = std::chrono::steady_clock::now();
    }
    auto since = std::chrono::nanoseconds(NowNs() - lastReceiptNs.load());
    if (since < cfg.disconnectedTimeout) SetState(kStateConnected);
  }

  // ---- trampolines ----
  static void OnNewCandidate(NiceAgent*, NiceCandidate* c, gpointer p) noexcept {
    try {
      auto* self = static_cast<Impl*>(p);
      if (c == nullptr || c->stream_id != self->stream || self->Finished()) return;
      if (!TypeAllowed(self->cfg.networkTypes, *c)) {
        self->localSkipped++;
        return;
      }
      std::unique_ptr<gchar, GFree> sdp(
          nice_agent_generate_local_candidate_sdp(self->agent.get(), c));
      if (!sdp) return;
      std::string_view text(sdp.get());
      if (text.substr(0, 2) == "a=") text.remove_prefix(2);
      if (self->callbacks.onCandidate) self->callbacks.onCandidate(std::string(text));
    } catch (...) {
      static_cast<Impl*>(p)->faults.Caught(std::current_exception());
    }
  }
  static void OnGatheringDone(NiceAgent*, guint stream, gpointer p) noexcept {
    try {
      auto* self = static_cast<Impl*>(p);
      if (stream != self->stream || self->Finished()) return;
      if (self->callbacks.onGatheringDone) self->callbacks.onGatheringDone();
    } catch (...) {
      static_cast<Impl*>(p)->faults.Caught(std::current_exception());
    }
  }
  static void OnComponentState(NiceAgent*, guint stream, guint comp, guint state,
                               gpointer p) noexcept {
    try {
      auto* self = static_cast<Impl*>(p);
      if (stream != self->stream || comp != kComponent) return;
      switch (state) {
        case NICE_COMPONENT_STATE_CONNECTED:
        case NICE_COMPONENT_STATE_READY:
          self->niceConnected = true;
          self->MaybeConnected();
          break;
        case NICE_COMPONENT_STATE_FAILED:
          self->SetState(kStateFailed);
          break;
        default:
          break;
      }
    } catch (...) {
      static_cast<Impl*>(p)->faults.Caught(std::current_exception());
    }
  }
  static void OnSelectedPair(NiceAgent*, guint stream, guint comp, NiceCandidate* local,
                             NiceCandidate* remote, gpointer p) noexcept {
    try {
      auto* self = static_cast<Impl*>(p);
      if (stream != self->stream || comp != kComponent || !local || !remote) return;
      if (!self->RemoteAllowed(*remote)) {
        // The checks chose an address we must not use (a peer-reflexive
        // one, say): nothing is sent there, the connection fails.
        self->remoteRefused++;
        self->pairOk = false;
        self->usable = false;
        self->SetState(kStateFailed);
        return;
      }
      {
        std::lock_guard lock(self->mu);
        self->selected = SelectedPair{AddressText(local->addr), AddressText(remote->addr),
                                      std::string(TypeName(remote->type))};
        self->selectedPriority = local->priority;
      }
      self->pairOk = true;
      self->WatchSelectedSocket();
      self->MaybeConnected();
    } catch (...) {
      static_cast<Impl*>(p)->faults.Caught(std::current_exception());
    }
  }
  static void OnRemoteCandidate(NiceAgent*, NiceCandidate* c, gpointer p) noexcept {
    try {
      auto* self = static_cast<Impl*>(p);
      // Peer-reflexive candidates learnt from checks: counted when refused;
      // the selected-pair check keeps them from being used.
      if (c != nullptr && !self->RemoteAllowed(*c)) self->remoteRefused++;
    } catch (...) {
      static_cast<Impl*>(p)->faults.Caught(std::current_exception());
    }
  }
  static void OnRecv(NiceAgent*, guint stream, guint comp, guint len, gchar* buf,
                     gpointer p) noexcept {
    try {
      auto* self = static_cast<Impl*>(p);
      if (stream != self->stream || comp != kComponent || buf == nullptr || len == 0) return;
      if (self->Finished()) return;
      self->received++;
      self->lastReceiptNs = NowNs();
      std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(buf), len);
      if (data[0] <= 3) {
        // STUN that libnice passed on is never handed upward.
        self->MaybeConnected();
        return;
      }
      self->MaybeConnected();
      if (self->callbacks.onData) self->callbacks.onData(data);
    } catch (...) {
      static_cast<Impl*>(p)->faults.Caught(std::current_exception());
    }
  }
  static gboolean OnSocketReadable(GSocket*, GIOCondition cond, gpointer p) noexcept {
    auto* self = static_cast<Impl*>(p);
    // A closed or hung-up socket stays "ready" for ever: stop watching it
    // (libnice reports the broken pair itself). So does anything that wakes
    // us far more often than any real packet rate: a busy loop is never
    // worth the liveness signal.
    if ((cond & (G_IO_NVAL | G_IO_HUP)) != 0 || ++self->watchFires > kMaxWatchFiresPerTick) {
      return G_SOURCE_REMOVE;
    }
    // An error (an ICMP port-unreachable, say) is no sign of the peer.
    if ((cond & G_IO_IN) != 0 && (cond & G_IO_ERR) == 0) {
      self->lastReceiptNs = NowNs();
      self->receipts++;
    }
    return G_SOURCE_CONTINUE;
  }
  static gboolean OnTick(gpointer p) noexcept {
    try {
      static_cast<Impl*>(p)->Tick();
    } catch (...) {
      static_cast<Impl*>(p)->faults.Caught(std::current_exception());
    }
    return G_SOURCE_CONTINUE;
  }
};

IceTransport::IceTransport(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::Result<std::unique_ptr<IceTransport>> IceTransport::Create(IceConfig config,
                                                                 IceCallbacks callbacks) {
  auto impl = std::make_shared<Impl>(std::move(config), std::move(callbacks));
  std::promise<base::Error> ready;
  auto fut = ready.get_future();
  // The thread keeps the state alive until it ends, so a transport may be
  // dropped even from inside one of its own callbacks.
  runningThreads.fetch_add(1);
  impl->thread = std::thread([self = impl, &ready]() mutable {
    self->Run(ready);
    self.reset();  // the state ends on its own thread when the transport was dropped
    runningThreads.fetch_sub(1);
  });
  base::Error err = fut.get();
  if (err) {
    impl->thread.join();
    return err;
  }
  return std::unique_ptr<IceTransport>(new IceTransport(std::move(impl)));
}

IceTransport::~IceTransport() { Close(); }

int IceTransport::RunningThreads() { return runningThreads.load(); }

IceRole IceTransport::Role() const { return impl_->cfg.role; }
std::string IceTransport::LocalUfrag() const { return impl_->localUfrag; }
std::string IceTransport::LocalPwd() const { return impl_->localPwd; }

base::Error CheckIceCredentials(std::string_view ufrag, std::string_view pwd) {
  // ICE allows 4..256 characters of ice-char; keep to that.
  auto valid = [](std::string_view s, size_t min) {
    if (s.size() < min || s.size() > 256) return false;
    return std::all_of(s.begin(), s.end(), [](char ch) {
      return std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '/';
    });
  };
  if (!valid(ufrag, 4) || !valid(pwd, 22)) return base::NewError("rtc: invalid ice credentials");
  return {};
}

base::Error IceTransport::SetRemoteCredentials(std::string_view ufrag, std::string_view pwd) {
  if (auto err = CheckIceCredentials(ufrag, pwd)) return err;
  std::vector<std::unique_ptr<NiceCandidate, CandidateFree>> pending;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closing || impl_->state == kStateClosed) return kErrIceClosed;
    impl_->remoteUfrag = std::string(ufrag);
    impl_->remotePwd = std::string(pwd);
    impl_->haveRemoteCreds = true;
    pending = std::move(impl_->pending);
  }
  Impl* raw = impl_.get();
  auto u = std::string(ufrag), p = std::string(pwd);
  auto shared = std::make_shared<decltype(pending)>(std::move(pending));
  impl_->Post([raw, u, p, shared] {
    if (raw->Finished()) return;
    nice_agent_set_remote_credentials(raw->agent.get(), raw->stream, u.c_str(), p.c_str());
    raw->SetRemote(std::move(*shared));
  });
  return {};
}

base::Error IceTransport::StartGathering() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closing || impl_->state == kStateClosed) return kErrIceClosed;
    if (impl_->gathering) return base::NewError("rtc: ice gathering already started");
    impl_->gathering = true;
  }
  Impl* raw = impl_.get();
  impl_->Post([raw] {
    if (raw->Finished()) return;
    raw->SetState(kStateConnecting);
    raw->Gather();
  });
  return {};
}

base::Error IceTransport::AddRemoteCandidate(std::string_view candidate) {
  base::Result<std::unique_ptr<NiceCandidate, CandidateFree>> c = kErrIceClosed;
  {
    // The agent is parsed against only while it is open.
    std::shared_lock open(impl_->sendMu);
    if (!impl_->agentOpen) return kErrIceClosed;
    c = impl_->ParseRemote(candidate);
  }
  if (!c.ok()) return c.error();
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closing || impl_->state == kStateClosed) return kErrIceClosed;
    if (impl_->remoteTaken >= kMaxIceRemoteCandidates) {
      return base::NewError("rtc: too many ice candidates");
    }
    impl_->remoteTaken++;
    if (!impl_->haveRemoteCreds) {
      if (impl_->pending.size() >= kMaxPendingCandidates) {
        return base::NewError("rtc: too many ice candidates");
      }
      impl_->pending.push_back(std::move(*c));
      return {};
    }
  }
  Impl* raw = impl_.get();
  auto shared = std::make_shared<std::unique_ptr<NiceCandidate, CandidateFree>>(std::move(*c));
  impl_->Post([raw, shared] {
    std::vector<std::unique_ptr<NiceCandidate, CandidateFree>> one;
    one.push_back(std::move(*shared));
    raw->SetRemote(std::move(one));
  });
  return {};
}

void IceTransport::RemoteGatheringDone() {
  Impl* raw = impl_.get();
  impl_->Post([raw] {
    if (raw->Finished()) return;
    nice_agent_peer_candidate_gathering_done(raw->agent.get(), raw->stream);
  });
}

base::Error IceTransport::Send(std::span<const uint8_t> data) {
  std::shared_lock lock(impl_->sendMu);
  if (!impl_->agentOpen) return kErrIceClosed;
  if (!impl_->usable) {
    impl_->sendFailed++;
    return kErrIceNotConnected;
  }
  if (data.empty() || data.size() > 65535) return base::NewError("rtc: ice datagram size");
  gint n = nice_agent_send(impl_->agent.get(), impl_->stream, kComponent,
                           static_cast<guint>(data.size()),
                           reinterpret_cast<const gchar*>(data.data()));
  if (n < 0) {
    impl_->sendFailed++;
    return base::NewError("rtc: ice send failed");
  }
  impl_->sent++;
  return {};
}

State IceTransport::GetState() const {
  std::lock_guard lock(impl_->mu);
  return impl_->state;
}

std::optional<SelectedPair> IceTransport::GetSelectedPair() const {
  std::lock_guard lock(impl_->mu);
  return impl_->selected;
}

IceCounters IceTransport::Counters() const {
  IceCounters c;
  c.sent = impl_->sent;
  c.sendFailed = impl_->sendFailed;
  c.received = impl_->received;
  c.remoteRefused = impl_->remoteRefused;
  c.localSkipped = impl_->localSkipped;
  c.keepAlivesSent = impl_->keepAlivesSent;
  c.receipts = impl_->receipts;
  c.callbackFaults = impl_->faults.Count();
  c.receiveBuffer = impl_->receiveBuffer;
  return c;
}

void IceTransport::Close() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closing) return;
    impl_->closing = true;
  }
  {
    std::unique_lock lock(impl_->sendMu);
    impl_->agentOpen = false;
  }
  impl_->usable = false;
  Impl* raw = impl_.get();
  impl_->Post([raw] {
    // "closed" is the last report; it comes from the transport's thread
    // like every other.
    bool report;
    {
      std::lock_guard lock(raw->mu);
      report = raw->state != kStateClosed;
      raw->state = State(kStateClosed);
    }
    if (report && raw->callbacks.onState) {
      try {
        raw->callbacks.onState(State(kStateClosed));
      } catch (...) {
        raw->faults.Caught(std::current_exception());
      }
    }
    nice_agent_close_async(
        raw->agent.get(),
        [](GObject*, GAsyncResult*, gpointer p) {
          g_main_loop_quit(static_cast<Impl*>(p)->loop.get());
        },
        raw);
  });
  if (impl_->thread.joinable()) {
    if (impl_->OnThread()) {
      impl_->thread.detach();  // closing from a callback: the loop ends after it
    } else {
      impl_->thread.join();
    }
  }
}

}  // namespace voxharbor::rtc
