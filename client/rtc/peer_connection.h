// PeerConnection: one WebRTC connection to the server, with offer and
// answer, tracks, and the RTP handler chain, over one bundled ICE
// component with DTLS-SRTP.
//
// Built from a Recipe (recipes.h): its media engine decides the codecs and
// header extensions, its stages the handler chain, its setting engine the
// network and SRTP settings.
//
//   auto pc = PeerConnection::Create(std::move(*recipe), {iceServers(...)});
//   auto track = LocalTrack::Create(OpusCodec(), "audio", "voxharbor");
//   auto sender = (*pc)->AddTrack(track);
//   (*pc)->OnConnectionStateChange([](PCState s) { ... });
//   (*pc)->OnTrack([](auto remote, auto receiver) { ... });
//   (*pc)->SetRemoteDescription({"offer", sdp});
//   auto answer = (*pc)->CreateAnswer();
//   auto gathered = (*pc)->GatheringComplete();
//   (*pc)->SetLocalDescription(*answer);
//   gathered->WaitFor(2s);
//   send((*pc)->LocalDescription()->sdp);
//   track->WriteRTP(packet);
//
// Threads: every method may be called from any thread, Close and the
// destructor also from inside a callback (see Close). The connection has one thread of
// its own (SerialExecutor): callbacks (connection state, tracks) run there
// one at a time, never under its locks, in the order of the changes,
// together with the report and NACK timer. The connection's threads, and
// its tracks while they write or request a keyframe, hold only its
// internal state, never the connection, so its last reference is dropped
// only by its owners, on their threads: once dropped no callback starts,
// the drop waits for one that is running and for the transports to close,
// and a teardown started from a callback is finished on that thread after
// it returns.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "base/sync.h"
#include "client/rtc/media/handler.h"
#include "client/rtc/media/stats.h"
#include "client/rtc/recipes.h"
#include "client/rtc/sdp/negotiate.h"
#include "client/rtc/sdp/sdp.h"
#include "client/rtc/track.h"

namespace voxharbor::rtc {

// SessionDescriptionText: a description as it travels: "offer" or "answer".
struct SessionDescriptionText {
  std::string type{};
  std::string sdp{};
};

enum class SignalingState { kStable, kHaveLocalOffer, kHaveRemoteOffer, kClosed };

// Errors of the connection; texts begin with "rtc: ".
extern const base::Error kErrPCClosed;         // "rtc: peer connection closed"
extern const base::Error kErrTrackClosed;      // "rtc: track closed"
extern const base::Error kErrReadTimeout;      // "rtc: read deadline exceeded"
extern const base::Error kErrBufferTooSmall;   // "rtc: buffer too small"
extern const base::Error kErrWrongState;       // "rtc: wrong signaling state"

// kDefaultReportInterval: RTCP reports once a second, as browsers send
// them for audio.
inline constexpr std::chrono::milliseconds kDefaultReportInterval{1000};

// PeerConnectionConfig: what the connection is created with.
struct PeerConnectionConfig {
  std::vector<IceServer> iceServers{};
  ConnectionPolicy policy{};
  // The clock of reports and statistics.
  const base::Clock* clock = nullptr;  // null = the system clock
  // How often report and NACK timers are looked at.
  std::chrono::milliseconds tick{10};
  // The interval of sender and receiver reports.
  std::chrono::milliseconds reportInterval{kDefaultReportInterval};
  // Handlers added after the recipe's stages (closest to the network):
  // test probes, such as one that drops chosen packets.
  std::vector<std::shared_ptr<MediaHandler>> extraHandlers{};
  // The ICE transport's records; no handler = the process-wide default logger.
  base::Logger logger{};
};

class PeerConnection : public std::enable_shared_from_this<PeerConnection> {
 public:
  static base::Result<std::shared_ptr<PeerConnection>> Create(Recipe recipe, PeerConnectionConfig config);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // AddTrack: sends a track on an inactive transceiver of its kind without
  // a sender (one that an earlier RemoveTrack left, or one the remote offer
  // made), else on a new send-and-receive transceiver.
  base::Result<std::shared_ptr<RtpSender>> AddTrack(std::shared_ptr<LocalTrack> track);
  // AddTransceiver: a new transceiver with a track (or none) and a direction.
  base::Result<std::shared_ptr<Transceiver>> AddTransceiver(MediaKind kind, Direction direction,
                                                            std::shared_ptr<LocalTrack> track = nullptr);
  // RemoveTrack: stops sending; the transceiver stays, receive-only or
  // inactive, ready to be reused.
  [[nodiscard]] base::Error RemoveTrack(const std::shared_ptr<RtpSender>& sender);
  std::vector<std::shared_ptr<Transceiver>> Transceivers() const;

  base::Result<SessionDescriptionText> CreateOffer();
  base::Result<SessionDescriptionText> CreateAnswer();
  [[nodiscard]] base::Error SetLocalDescription(const SessionDescriptionText& desc);
  [[nodiscard]] base::Error SetRemoteDescription(const SessionDescriptionText& desc);
  // LocalDescription: the local description with the candidates gathered
  // so far; none before SetLocalDescription.
  std::optional<SessionDescriptionText> LocalDescription() const;
  std::optional<SessionDescriptionText> RemoteDescription() const;
  SignalingState GetSignalingState() const;
  // GatheringComplete: closed when candidate gathering has ended.
  std::shared_ptr<base::Signal> GatheringComplete() const { return gathered_; }

  // AddICECandidate: a trickled remote candidate ("candidate:..." or the
  // text after it); an empty text ends the remote candidates.
  [[nodiscard]] base::Error AddICECandidate(std::string_view candidate,
                                            std::optional<std::string> mid = std::nullopt,
                                            std::optional<uint16_t> mlineIndex = std::nullopt);

  PCState ConnectionState() const;
  void OnConnectionStateChange(std::function<void(PCState)> fn);
  void OnTrack(std::function<void(std::shared_ptr<RemoteTrack>, std::shared_ptr<RtpReceiver>)> fn);

  // Stats: the statistics stage's reader, or null without one.
  std::shared_ptr<StatsReader> Stats() const { return stats_; }
  // WriteRTCP: one plain RTCP packet through the handler chain.
  [[nodiscard]] base::Error WriteRTCP(std::span<const uint8_t> pkt);
  // RTCPSSRC: the SSRC our reports and feedback are sent from.
  uint32_t RTCPSSRC() const { return rtcpSSRC_; }
  // Faults: exceptions caught in the connection's callbacks and transports
  // (each kind logged once), so none is swallowed unseen.
  uint64_t Faults() const;

  // Close: ends the connection; tracks' reads end with kErrTrackClosed and
  // ConnectionState is "closed" at once. Callbacks already queued still
  // run, the "closed" report last. From another thread Close returns once
  // the transports are closed and those callbacks have run (so never call
  // it holding a lock a callback of this connection waits for); from a
  // callback of this connection it returns at once and the rest follows
  // right after that callback.
  [[nodiscard]] base::Error Close();

  using Impl = PeerConnectionCore;

 private:
  PeerConnection() = default;
  base::Error EnsureICE(bool controlling);
  base::Error EnsureDTLS(bool client);
  base::Result<std::shared_ptr<class DtlsTransport>> MakeDTLS(bool client, const std::string& fingerprint);
  LocalTransport TransportLocked() const;
  base::Error ApplyAgreedLocked(const std::vector<AgreedSection>& agreed);
  base::Result<RemoteTransport> CheckRemoteTransportLocked(const SessionDescription& desc) const;
  base::Error ApplyRemoteTransportLocked(const SessionDescription& desc, const RemoteTransport& t);

  // Shared with the connection's threads (held weakly while idle) and with
  // a teardown posted from a callback.
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<base::Signal> gathered_ = std::make_shared<base::Signal>();
  std::shared_ptr<StatsReader> stats_;
  uint32_t rtcpSSRC_ = 0;
};

}  // namespace voxharbor::rtc
