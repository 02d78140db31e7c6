// Peer: the voice media link to one server. One WebRTC connection at a time
// carries the own voice up as Opus over RTP and the other users' voice down.
// The server always offers and we answer with every candidate gathered
// before the answer is returned (we never trickle our own); the server's
// trickled candidates come in through AddCandidate. A renegotiation offer
// from the same remote connection (same origin session id and fingerprint)
// is applied to the current connection; any other offer builds a new one.
//
//   auto peer = rtc::Peer::New({.ServerAddr = "203.0.113.7:9987",
//                               .ICEServers = welcome.ICEServers,
//                               .OnPacket = [&](rtc::Packet p) { engine.PushPacket(p); },
//                               .OnState = [&](const rtc::State& s) { ... }});
//   auto answer = peer->HandleOffer(ctx, offer);        // "rtc.offer" -> "rtc.answer"
//   peer->AddCandidate(candidate);                       // "rtc.candidate"
//   peer->SendFrame(frame);                              // never blocks
//   peer->Close();
//
// Up packets carry the audio-meta extension (flags, whisper list); two
// payload-less end markers follow each talk spurt, one and two frame
// durations after its last frame. Down packets are described by the
// server's audio-meta extension (speaker, the speaker's own sequence number
// and timestamp, flags); packets without it are not delivered.
//
// Threads: every method may be called from any thread. OnPacket runs on the
// read loops (one per received audio track; calls may overlap). OnState
// reports never overlap and arrive in order, and run with no lock of the
// peer held: an OnState may call HandleOffer or Close. Both callbacks may
// call Close and may drop the last reference to the peer; Close from inside
// OnPacket does not wait for the read loop it runs on. The peer's tasks and
// the connections' callbacks share its state, so none outlives it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/sync.h"
#include "client/rtc/recipes.h"
#include "proto/messages.h"

namespace voxharbor::rtc {

class MediaHandler;

// Frame: one encoded outgoing voice frame of the audio engine.
struct Frame {
  std::vector<uint8_t> Payload{};  // one Opus packet
  int Samples = 0;                 // length at 48 kHz
  bool TalkStart = false;          // first frame of a talk spurt
  bool TalkEnd = false;            // last frame of a talk spurt
  bool Whisper = false;
  uint8_t WhisperList = 0;
  base::MonoTime Captured{};  // when its audio was captured; zero = now
};

// Packet: one received voice packet, as the audio-meta extension describes it.
struct Packet {
  uint32_t Speaker = 0;     // the talking user's session id
  uint16_t Seq = 0;         // sequence number of the speaker's stream
  uint32_t Timestamp = 0;   // 48 kHz units, the speaker's stream
  std::vector<uint8_t> Payload{};  // Opus; empty only together with TalkEnd
  bool TalkStart = false;
  bool TalkEnd = false;
  bool Whisper = false;
  base::MonoTime Arrival{};  // when it was read
};

// Config: what a Peer is made with; the peer keeps a copy.
struct Config {
  base::Logger Logger{};  // no handler = the process-wide default logger
  bool IncludeLoopback = false;
  // The server's address (remote end of the signaling connection, else the
  // host the user gave), for the remote-candidate policy.
  std::string ServerAddr{};
  rtc::InterfaceFilter InterfaceFilter{};  // absent = DefaultInterfaceFilter
  std::vector<proto::ICEServer> ICEServers{};
  std::function<void(Packet)> OnPacket{};      // absent = packets dropped
  std::function<void(const State&)> OnState{};  // absent = none
  int SendQueue = 0;                            // 16 when 0 or less
  base::Duration GatherTimeout{0};              // 2 s when 0 or less
  // Handlers added to every connection's chain closest to the network:
  // probes of tests and benchmarks (timing, dropping chosen packets).
  std::vector<std::shared_ptr<MediaHandler>> ExtraHandlers{};
};

inline constexpr int kDefaultSendQueue = 16;
inline constexpr base::Duration kDefaultGatherTimeout = std::chrono::seconds(2);
// Limits on what the server hands us.
inline constexpr size_t kMaxOfferSize = 65536;
inline constexpr size_t kMaxCandidateLen = 1024;
inline constexpr size_t kMaxCandidateMidLen = 64;
inline constexpr int kMaxRemoteCandidates = 16;
// The Opus payload type we register and send with.
inline constexpr uint8_t kOpusPayloadType = 111;

// ErrPeerClosed: "rtc: peer closed", from HandleOffer after Close.
extern const base::Error ErrPeerClosed;
extern const base::Error kErrInvalidOffer;        // "rtc: invalid offer"
extern const base::Error kErrNoLocalDescription;  // "rtc: no local description"
extern const base::Error kErrCandidateTooLong;    // "rtc: candidate too long"
extern const base::Error kErrNoPeerConnection;    // "rtc: no peer connection"
extern const base::Error kErrTooManyCandidates;   // "rtc: too many remote candidates"

// PeerStats: the voice link's statistics.
struct PeerStats {
  rtc::State State{"new"};
  base::Duration RTT{0};
  double JitterMs = 0;
  double LossPct = 0;    // incoming, over the last window
  double LossUpPct = 0;  // outgoing, as the server reports it
  uint64_t PacketsSent = 0;
  uint64_t PacketsReceived = 0;
  uint64_t BytesSent = 0;
  uint64_t BytesReceived = 0;
  int64_t BitrateUp = 0;
  int64_t BitrateDown = 0;
  uint64_t FramesDropped = 0;
  // PacketsSkipped: received packets not delivered (unparsable, without or
  // with a short audio-meta extension, empty without talk end).
  uint64_t PacketsSkipped = 0;
  // CallbackFaults: exceptions thrown by OnPacket or OnState, caught and
  // counted (the first one logged).
  uint64_t CallbackFaults = 0;
};

class Peer {
 public:
  // New: applies the defaults, draws random initial sequence number and
  // timestamp, and starts the send loop. No connection exists until the
  // first offer. Never fails.
  static std::shared_ptr<Peer> New(Config cfg);
  ~Peer();  // closes
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // HandleOffer: applies a server offer and returns our answer with the
  // candidates gathered within GatherTimeout. Errors: kErrInvalidOffer,
  // ErrPeerClosed, the context's error, "rtc: set remote description: ...",
  // "rtc: create answer: ...", "rtc: set local description: ...",
  // "rtc: new peer connection: ...", "rtc: add track: ...",
  // kErrNoLocalDescription. A failure leaves the peer ready for the next offer.
  base::Result<proto::SDP> HandleOffer(const base::ContextPtr& ctx, const proto::SDP& offer);
  // AddCandidate: one trickled remote candidate for the current connection
  // (at most 16 per connection).
  [[nodiscard]] base::Error AddCandidate(const proto::ICECandidate& cand);
  // SendFrame: queues one frame without blocking; a full queue drops its
  // oldest frame. Nothing after Close.
  void SendFrame(Frame f);
  // State: the last reported state; "closed" after Close.
  rtc::State State() const;
  PeerStats Stats();
  // Close: closes the connection, ends every task and waits for them.
  // Only the first call acts; always returns no error.
  base::Error Close();

  struct Conn;  // one peer connection (internal)
  struct Core;  // the peer's state, shared with its tasks (internal)

 private:
  explicit Peer(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace voxharbor::rtc
