// PeerConnectionCore: the internal state of a PeerConnection, shared by
// the connection, its threads and its tracks (each holds it instead of the
// connection, so only the connection's owners end it).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/rtc/internal/serial_executor.h"
#include "client/rtc/media/handler.h"
#include "client/rtc/peer_connection.h"
#include "client/rtc/transport/certificate.h"
#include "client/rtc/transport/dtls_transport.h"
#include "client/rtc/transport/ice_transport.h"
#include "client/rtc/transport/srtp_session.h"

namespace voxharbor::rtc {

// Guarded: a shared pointer read and swapped from several threads. (A
// small lock of its own: libstdc++ 12's atomic<shared_ptr> is a lock too,
// and one the thread sanitizer cannot follow.)
template <class T>
class Guarded {
 public:
  std::shared_ptr<T> load() const {
    std::lock_guard lock(mu_);
    return p_;
  }
  void store(std::shared_ptr<T> p) {
    std::lock_guard lock(mu_);
    p_ = std::move(p);
  }
  std::shared_ptr<T> exchange(std::shared_ptr<T> p) {
    std::lock_guard lock(mu_);
    std::swap(p, p_);
    return p;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> p_;
};

struct PeerConnectionCore : std::enable_shared_from_this<PeerConnectionCore> {
  Recipe recipe;
  PeerConnectionConfig cfg;
  const base::Clock* clock = nullptr;
  std::shared_ptr<const Certificate> cert;
  std::string cname;
  uint32_t rtcpSSRC = 0;  // set at creation

  // Negotiation state, under mu.
  mutable std::mutex mu;
  std::vector<std::shared_ptr<Transceiver>> trs;  // in section order
  SignalingState sig = SignalingState::kStable;
  std::optional<SessionDescription> local, remote;  // last set
  std::optional<SessionDescription> lastOffer;      // the offer of the round
  bool localOffered = false;
  std::string sessionId;
  uint64_t version = 1;
  int nextMid = 0;
  bool gatheringStarted = false;
  std::string remoteUfrag, remotePwd, remoteFingerprint;

  // Transports: set once under mu, read anywhere.
  Guarded<IceTransport> ice;
  Guarded<DtlsTransport> dtls;
  Guarded<SrtpSession> srtp;

  // Gathered local candidates.
  std::mutex candMu;
  std::vector<std::string> candidates;
  bool gatheringDone = false;

  // Transport states, under stateMu.
  std::mutex stateMu;
  State iceState{kStateNew}, dtlsState{kStateNew};

  // The handler chain, under chainMu (which also orders SRTP protection).
  std::mutex chainMu;
  HandlerChain chain;

  // Callbacks, under cbMu; called on `exec`.
  std::mutex cbMu;
  std::function<void(PCState)> onState;
  std::function<void(std::shared_ptr<RemoteTrack>, std::shared_ptr<RtpReceiver>)> onTrack;
  // The connection's one thread: callbacks, the report and NACK timer, and
  // a teardown started from a callback.
  std::unique_ptr<SerialExecutor> exec;

  std::atomic<bool> closed{false};

  // The connection state, and its gathering signal (shared with it).
  std::atomic<PCState> state{PCState::kNew};
  std::shared_ptr<base::Signal> gathered;

  // The work of the connection's threads. They hold this state, never the
  // connection: an owner dropping its last reference meanwhile ends the
  // connection on its own thread, which waits for them.
  void Tick();
  void SendLocked(Message m);
  void UpdateState();
  void StartDTLSIfReady();
  void OnData(std::span<const uint8_t> d);
  void Deliver(Message m);

  // What tracks send, through the handler chain.
  base::Error SendRTP(Transceiver& tr, std::vector<uint8_t> pkt);
  base::Error WriteRTCP(std::span<const uint8_t> pkt);
};

}  // namespace voxharbor::rtc
