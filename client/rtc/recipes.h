// Recipes: the media settings and candidate policy of every WebRTC
// connection to a server.
//
// Each connection (voice, screen publish, screen watch) is built from a fresh
// recipe: one codec, a list of RTP/RTCP processing stages, network settings
// with an interface filter and a filter on the server's candidate addresses,
// and the cleaned ICE server list of the server's welcome. The SDP helpers
// here cut what the server sends to limits and tell whether two descriptions
// come from the same remote connection.
//
//   auto recipe = VoiceRecipe(includeLoopback, nullptr, "203.0.113.7:9987",
//                             [&](std::shared_ptr<StatsReader> r) { ... });
//   PeerConnectionConfig config;
//   config.iceServers = iceServers(welcome.ICEServers);
//   config.policy = ConnectionPolicy{"all", "max-bundle"};
//   auto pc = PeerConnection::Create(std::move(*recipe), std::move(config));
//
// Everything here is a plain function without state of its own, apart from
// two address constants.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace voxharbor::proto {
struct ICEServer;
}

namespace voxharbor::rtc {

// State: the connection state reported to the core, one of the texts
// "new", "connecting", "connected", "disconnected", "failed", "closed".
using State = std::string;
inline constexpr std::string_view kStateNew = "new";
inline constexpr std::string_view kStateConnecting = "connecting";
inline constexpr std::string_view kStateConnected = "connected";
inline constexpr std::string_view kStateDisconnected = "disconnected";
inline constexpr std::string_view kStateFailed = "failed";
inline constexpr std::string_view kStateClosed = "closed";

// PCState: the peer connection's own state. kUnset is a value the
// connection never reports itself (a default-made value).
enum class PCState { kUnset, kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };

// PCStateName: the stack's name of a connection state ("unknown" for kUnset).
std::string_view PCStateName(PCState s);

// fromPC: maps the connection's state to the reported State: connecting,
// connected, disconnected, failed and closed keep their names; new and any
// unset state give "new".
State fromPC(PCState s);

// MediaKind: audio or video media sections.
enum class MediaKind { kAudio, kVideo };

// RTCPFeedback: one "a=rtcp-fb" entry, e.g. {"nack", "pli"}.
struct RTCPFeedback {
  std::string type{};
  std::string parameter{};
  friend bool operator==(const RTCPFeedback&, const RTCPFeedback&) = default;
};

// CodecRecord: one registered codec, also the description of a local track.
struct CodecRecord {
  std::string mimeType{};  // "audio/opus", "video/H264"
  uint32_t clockRate = 0;
  uint16_t channels = 0;
  std::string fmtp{};
  std::vector<RTCPFeedback> feedback{};
  uint8_t payloadType = 0;
  friend bool operator==(const CodecRecord&, const CodecRecord&) = default;
};

// The two codec records the client registers and sends with.
CodecRecord OpusCodec();
CodecRecord H264Codec();

// kAudioMetaURI: the system's own audio header extension (both directions).
inline constexpr std::string_view kAudioMetaURI = "urn:voxharbor:audio-meta:1";

// HeaderExtension: one registered RTP header extension.
struct HeaderExtension {
  std::string uri{};
  MediaKind kind = MediaKind::kAudio;
  friend bool operator==(const HeaderExtension&, const HeaderExtension&) = default;
};

// MediaEngine: the codecs and header extensions one connection may use.
// Registering the same payload type or URI twice for a kind is an error.
class MediaEngine {
 public:
  [[nodiscard]] base::Error RegisterCodec(CodecRecord codec, MediaKind kind);
  [[nodiscard]] base::Error RegisterHeaderExtension(HeaderExtension ext);

  const std::vector<CodecRecord>& Codecs(MediaKind kind) const {
    return kind == MediaKind::kAudio ? audio_ : video_;
  }
  const std::vector<HeaderExtension>& Extensions() const { return exts_; }

 private:
  std::vector<CodecRecord> audio_, video_;
  std::vector<HeaderExtension> exts_;
};

// NewMediaEngine: the voice configuration: Opus for audio, then the
// audio-meta header extension for audio.
base::Result<MediaEngine> NewMediaEngine();
// NewVideoMediaEngine: the video configuration: H.264 for video, no
// header extension.
base::Result<MediaEngine> NewVideoMediaEngine();

class StatsReader;  // per-stream statistics of one connection (stats.h)

// Processing stages, built into the handler chain of a connection in order.
struct ReceiverReportStage {};
struct SenderReportStage {};
// StatsStage: keeps per-stream statistics; when the connection is made its
// reader is handed to `slot` (once, on the creating thread).
struct StatsStage {
  std::function<void(std::shared_ptr<StatsReader>)> slot;
};
// NackResponderStage: keeps the last `size` sent packets for resending.
struct NackResponderStage {
  uint16_t size = 0;
};
// NackGeneratorStage: asks for missing packets within a window of `size`
// sequence numbers, every `interval`, each missing packet at most
// `maxNacksPerPacket` times.
struct NackGeneratorStage {
  uint16_t size = 0;
  std::chrono::milliseconds interval{0};
  int maxNacksPerPacket = 0;
};
using Stage = std::variant<ReceiverReportStage, SenderReportStage, StatsStage, NackResponderStage,
                           NackGeneratorStage>;
using Interceptors = std::vector<Stage>;

// NewInterceptors: the voice stages: receiver reports, sender reports, and
// per-stream statistics handed to `slot`. Never fails.
base::Result<Interceptors> NewInterceptors(std::function<void(std::shared_ptr<StatsReader>)> slot);
// NewVideoInterceptors: receiver and sender reports, then a NACK responder
// of 2048 packets (publish) or a NACK generator with a window of 2048
// packets, 20 ms and at most 5 NACKs per packet (watch). Never fails.
base::Result<Interceptors> NewVideoInterceptors(bool publish);

// InterfaceFilter: whether ICE may gather candidates on an interface.
using InterfaceFilter = std::function<bool(std::string_view name)>;
// IPPolicy: whether a remote candidate address (4 or 16 bytes) may be used.
using IPPolicy = std::function<bool(std::span<const uint8_t> ip)>;

// DefaultInterfaceFilter: refuses names containing "host-only" and names
// beginning with a virtual-network prefix ("docker", "veth", ...), compared
// on the lower-cased name.
bool DefaultInterfaceFilter(std::string_view name);

// NetworkTypes: the ICE candidate kinds gathered and accepted.
struct NetworkTypes {
  bool udp4 = false, udp6 = false, tcp4 = false, tcp6 = false;
  friend bool operator==(const NetworkTypes&, const NetworkTypes&) = default;
};

// SettingEngine: the network settings of one connection.
struct SettingEngine {
  NetworkTypes networkTypes;
  bool multicastDNS = false;
  InterfaceFilter interfaceFilter;
  bool includeLoopback = false;
  std::chrono::milliseconds disconnectedTimeout{0};
  std::chrono::milliseconds failedTimeout{0};
  std::chrono::milliseconds keepAliveInterval{0};
  IPPolicy remoteIPFilter;
  // SRTP replay protection; a window of 0 keeps the library's default.
  bool replayProtection = true;
  uint32_t srtpReplayWindow = 0;
};

// newSettingEngine: UDP4, UDP6 and TCP4; no multicast DNS; the interface
// filter (absent = DefaultInterfaceFilter); loopback only when asked; ICE
// timeouts 3 s / 10 s / 1 s; remote candidates by remoteIPPolicy.
SettingEngine newSettingEngine(bool includeLoopback, InterfaceFilter filter,
                               std::string_view serverAddr);

// ParseIP: an IPv4 or IPv6 address text (an IPv6 zone is accepted and
// dropped) as 4 or 16 bytes, unmapped from IPv4-mapped IPv6 only when
// `unmap` is set.
std::optional<std::vector<uint8_t>> ParseIP(std::string_view text, bool unmap = false);
// FormatIP: the text of a 4- or 16-byte address (RFC 5952 for IPv6).
std::string FormatIP(std::span<const uint8_t> ip);

// serverIP: the server's address from "host:port", "[v6]:port", a bare
// address or a bracketed one; IPv4-mapped addresses become IPv4.
std::optional<std::vector<uint8_t>> serverIP(std::string_view addr);

// remoteIPPolicy: the remote-candidate predicate for a server address. It
// captures only immutable values and may be called from any thread.
IPPolicy remoteIPPolicy(std::string_view serverAddr, bool includeLoopback);

// IceServer: one STUN or TURN server entry of the stack.
struct IceServer {
  std::vector<std::string> urls{};
  std::string username{};
  std::string credential{};  // a password credential
  friend bool operator==(const IceServer&, const IceServer&) = default;
};

// Limits on what the server hands out.
inline constexpr size_t kMaxICEServers = 4;
inline constexpr size_t kMaxICEURLsPerServer = 4;
inline constexpr size_t kMaxICEURLLen = 512;
inline constexpr size_t kMaxICECredentialLen = 512;
inline constexpr int kMaxVoiceOfferCandidates = 32;
inline constexpr int kMaxVideoUniqueCandidates = 32;

// validICEURL: 1 to 512 bytes, "scheme:rest" with a non-empty rest and a
// scheme of stun, turn, stuns or turns in any case.
bool validICEURL(std::string_view url);

// iceServers: the first 4 usable servers, each with its first 4 valid URLs;
// servers with an over-long user name or credential or without a valid URL
// are skipped. The second form takes the welcome's records unchanged.
std::vector<IceServer> iceServers(const std::vector<IceServer>& servers);
// usableICEServer: one server's entry by the rules above, or none.
std::optional<IceServer> usableICEServer(const std::vector<std::string>& urls,
                                         std::string_view username, std::string_view credential);
std::vector<IceServer> iceServers(const std::vector<proto::ICEServer>& servers);

// limitSDPCandidates: keeps the first `limit` "a=candidate:" lines and every
// other line; returns the text and the number of lines left out (the input
// itself when none was).
std::pair<std::string, int> limitSDPCandidates(std::string_view sdp, int limit);

// limitUniqueCandidates: as limitSDPCandidates, but only the first line of
// each distinct candidate counts; repeats of kept candidates stay.
std::pair<std::string, int> limitUniqueCandidates(std::string_view sdp, int limit);

// sdpIdentity: the origin session id and the lower-cased first fingerprint
// of a description; empty parts when the lines are missing.
std::pair<std::string, std::string> sdpIdentity(std::string_view sdp);

// Recipe: everything one connection is built from; nothing of it is shared
// between connections.
struct Recipe {
  MediaEngine media;
  Interceptors stages;
  SettingEngine settings;
};

// The three connections of a server link.
base::Result<Recipe> VoiceRecipe(bool includeLoopback, InterfaceFilter filter,
                                 std::string_view serverAddr,
                                 std::function<void(std::shared_ptr<StatsReader>)> statsSlot);
base::Result<Recipe> ScreenPublishRecipe(bool includeLoopback, InterfaceFilter filter,
                                         std::string_view serverAddr);
base::Result<Recipe> ScreenWatchRecipe(bool includeLoopback, InterfaceFilter filter,
                                       std::string_view serverAddr);

// kVideoReplayWindow: the SRTP replay window of both video connections.
// Screen video bursts hundreds of packets per keyframe, and NACK resends
// arrive late; 8192 packets cover several keyframes.
inline constexpr uint32_t kVideoReplayWindow = 8192;

// ConnectionPolicy: how the peer connection itself is created.
struct ConnectionPolicy {
  std::string iceTransportPolicy = "all";
  std::string bundlePolicy = "max-bundle";
};

}  // namespace voxharbor::rtc
