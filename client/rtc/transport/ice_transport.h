// IceTransport: the ICE layer of one peer connection (one stream, one
// component: BUNDLE with rtcp-mux), over libnice.
//
// The agent runs on its own GLib main context on a thread of its own. Only
// allowed local addresses are added (the interface filter, loopback only when
// asked), candidates are UDP over IPv4, UDP over IPv6 and TCP over IPv4, and
// no multicast DNS names are made or resolved. Every remote candidate (SDP,
// trickled, and the selected pair, peer-reflexive ones included) and every
// resolved STUN or TURN server address passes the remote-address policy.
// Liveness is our own: a STUN binding request on the selected pair every
// keep-alive interval, and a watch on the selected pair's socket that sees
// every arrival (libnice answers STUN itself); the state turns
// "disconnected" after the disconnected timeout without anything received
// and "failed" once the failed timeout has passed since the last receipt
// (both counted from the last receipt).
//
//   IceConfig cfg = IceConfigFrom(recipe.settings, IceRole::kControlling,
//                                 iceServers(welcome.ICEServers));
//   IceCallbacks cb;
//   cb.onCandidate = [&](std::string c) { signal.Trickle(c); };  // "candidate:..."
//   cb.onState = [&](const State& s) { ... };
//   cb.onData = [&](std::span<const uint8_t> d) { demux(d); };
//   auto ice = IceTransport::Create(std::move(cfg), std::move(cb));
//   (*ice)->SetRemoteCredentials(remote.ufrag, remote.pwd);
//   (*ice)->StartGathering();
//   for (auto& c : remote.candidates) (*ice)->AddRemoteCandidate(c);
//   (*ice)->Send(datagram);
//
// Threads: every method may be called from any thread. Callbacks run on the
// transport's own thread, one at a time, never under our locks; Close and
// the destructor may be called from inside one (the thread then ends by
// itself right after), and no callback comes after "closed".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "client/rtc/recipes.h"

namespace voxharbor::rtc {

// IceRole: who nominates the pair (the offerer is controlling).
enum class IceRole { kControlling, kControlled };

// IceConfig: the settings of one transport.
struct IceConfig {
  IceRole role = IceRole::kControlling;
  // STUN and TURN servers, as cleaned by iceServers(). Host names are
  // resolved by the transport itself (on its own thread) when gathering
  // starts; a slow resolver delays only this transport. libnice uses
  // one STUN server: the first "stun:" URL that resolves to an address the
  // remote-address policy allows is taken; every such "turn:"/"turns:" URL
  // becomes a relay.
  std::vector<IceServer> servers{};
  NetworkTypes networkTypes{.udp4 = true, .udp6 = true, .tcp4 = true, .tcp6 = false};
  // Interfaces to gather on (absent = DefaultInterfaceFilter).
  InterfaceFilter interfaceFilter{};
  // Loopback addresses are added only when set.
  bool includeLoopback = false;
  // Remote addresses that may be used (absent = all): those of remote
  // candidates, and the resolved addresses of the STUN and TURN servers,
  // which come from the same server.
  IPPolicy remoteIPFilter{};
  // Records of refused server addresses (debug level); no handler = the
  // process-wide default logger.
  base::Logger log{};
  std::chrono::milliseconds disconnectedTimeout{3000};
  std::chrono::milliseconds failedTimeout{10000};
  std::chrono::milliseconds keepAliveInterval{1000};
};

// IceConfigFrom: a config from a connection's network settings.
IceConfig IceConfigFrom(const SettingEngine& settings, IceRole role,
                        std::vector<IceServer> servers);

// IceCallbacks: all optional; called on the transport's thread.
struct IceCallbacks {
  // A gathered local candidate in SDP attribute form without "a=":
  // "candidate:1 1 UDP 2013266431 127.0.0.1 50000 typ host".
  std::function<void(std::string candidate)> onCandidate{};
  // Gathering ended (also when no server answered).
  std::function<void()> onGatheringDone{};
  // A state change: "new", "connecting", "connected", "disconnected",
  // "failed", "closed" (the texts of recipes.h). "failed" and "closed" are
  // final.
  std::function<void(const State& state)> onState{};
  // One received datagram (DTLS, RTP or RTCP; STUN never reaches here).
  // The span is valid only during the call.
  std::function<void(std::span<const uint8_t> data)> onData{};
};

// IceCounters: what the transport dropped or refused, by reason.
struct IceCounters {
  uint64_t sent = 0, sendFailed = 0, received = 0;
  uint64_t remoteRefused = 0;      // remote candidates refused by policy or type
  uint64_t localSkipped = 0;       // local candidates not reported (TCP6, ...)
  uint64_t keepAlivesSent = 0;
  uint64_t receipts = 0;           // wake-ups of the selected socket (liveness)
  uint64_t receiveBuffer = 0;      // the selected socket's receive buffer in bytes, as granted
  uint64_t callbackFaults = 0;     // exceptions caught in callbacks (the first one logged)
};

// SelectedPair: the addresses of the pair in use.
struct SelectedPair {
  std::string local{}, remote{};  // "127.0.0.1:50000"
  std::string remoteType{};       // "host", "srflx", "prflx", "relay"
};

// The errors of the transport; texts begin with "rtc: ".
extern const base::Error kErrIceClosed;          // "rtc: ice transport closed"
extern const base::Error kErrIceNotConnected;    // "rtc: ice transport not connected"
extern const base::Error kErrIceBadCandidate;    // "rtc: invalid ice candidate"
extern const base::Error kErrIceCandidateRefused;  // "rtc: ice candidate refused"

// CheckIceCredentials: "rtc: invalid ice credentials" unless both are
// 4 (ufrag) or 22 (pwd) to 256 ice-chars.
[[nodiscard]] base::Error CheckIceCredentials(std::string_view ufrag, std::string_view pwd);

class IceTransport {
 public:
  // Create: a transport in state "new" with fresh local credentials; its
  // thread is running, nothing is gathered yet.
  static base::Result<std::unique_ptr<IceTransport>> Create(IceConfig config, IceCallbacks callbacks);

  // Closes (state "closed" reported) and joins the thread.
  ~IceTransport();

  // RunningThreads: how many transport threads still run, counting those
  // that finish on their own after a Close from one of their callbacks
  // (for tests and diagnostics, e.g. to let them end before exit).
  static int RunningThreads();
  IceTransport(const IceTransport&) = delete;
  IceTransport& operator=(const IceTransport&) = delete;

  IceRole Role() const;
  // The local ICE credentials ("a=ice-ufrag", "a=ice-pwd").
  std::string LocalUfrag() const;
  std::string LocalPwd() const;

  // SetRemoteCredentials: the remote "a=ice-ufrag" and "a=ice-pwd". Remote
  // candidates added before are kept and used from now on.
  [[nodiscard]] base::Error SetRemoteCredentials(std::string_view ufrag, std::string_view pwd);

  // StartGathering: resolves the servers and gathers on the allowed local
  // addresses; candidates arrive through onCandidate. State becomes
  // "connecting". Once only.
  [[nodiscard]] base::Error StartGathering();

  // AddRemoteCandidate: one remote candidate, "candidate:..." with or
  // without "a=" in front (trailing CR/LF ignored). Refused with
  // kErrIceCandidateRefused when its type or address is not allowed
  // (TCP over IPv6, a multicast DNS name, a disallowed network type, the
  // remote-address policy), kErrIceBadCandidate when it does not parse.
  [[nodiscard]] base::Error AddRemoteCandidate(std::string_view candidate);
  // RemoteGatheringDone: the remote side sent all its candidates
  // ("a=end-of-candidates"); lets the checks fail when no pair works.
  void RemoteGatheringDone();

  // Send: one datagram on the selected pair. kErrIceNotConnected before a
  // pair is selected, kErrIceClosed after Close.
  [[nodiscard]] base::Error Send(std::span<const uint8_t> data);

  State GetState() const;
  std::optional<SelectedPair> GetSelectedPair() const;
  IceCounters Counters() const;

  // Close: stops the agent and the thread; state "closed". Idempotent.
  void Close();

  class Impl;

 private:
  explicit IceTransport(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace voxharbor::rtc
