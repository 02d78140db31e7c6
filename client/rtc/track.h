// The media a peer connection carries: the tracks we send (LocalTrack) and
// receive (RemoteTrack), and the transceivers (one per media section) with
// their sending and receiving sides. The connection (peer_connection.h)
// makes and binds them; a track reaches its connection only through the
// connection's internal state (peer_connection_core.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "client/rtc/internal/packet_queue.h"
#include "client/rtc/media/rtp.h"
#include "client/rtc/recipes.h"
#include "client/rtc/sdp/sdp.h"

namespace voxharbor::rtc {

class PeerConnection;
class Transceiver;
// The connection's internal state (PeerConnection::Impl), which its tracks
// and threads hold instead of the connection.
struct PeerConnectionCore;

// kTrackQueue: received packets held per track for its reader; about half
// a second of screen video, several seconds of voice. Beyond it the newest
// are dropped and counted.
inline constexpr size_t kTrackQueue = 512;
// kRTCPQueue: RTCP packets held per sender or receiver that reads them.
inline constexpr size_t kRTCPQueue = 64;

// LocalTrack: media we send, described by its codec record. WriteRTP takes
// a complete RTP packet; the connection fills in the SSRC and the payload
// type agreed for the section. Before the section is negotiated, or when
// the track is on no connection, writes are dropped without error.
class LocalTrack : public std::enable_shared_from_this<LocalTrack> {
 public:
  static std::shared_ptr<LocalTrack> Create(CodecRecord codec, std::string id, std::string streamId);
  const std::string& ID() const { return id_; }
  const std::string& StreamID() const { return streamId_; }
  const CodecRecord& Codec() const { return codec_; }
  MediaKind Kind() const;

  [[nodiscard]] base::Error WriteRTP(const RtpPacket& pkt);
  // WriteRaw: a marshalled RTP packet (12+ bytes).
  [[nodiscard]] base::Error WriteRaw(std::span<const uint8_t> pkt);

 private:
  friend class PeerConnection;
  friend struct PeerConnectionCore;
  friend class Transceiver;
  LocalTrack(CodecRecord codec, std::string id, std::string streamId)
      : codec_(std::move(codec)), id_(std::move(id)), streamId_(std::move(streamId)) {}
  CodecRecord codec_;
  std::string id_, streamId_;
  std::mutex mu_;
  std::weak_ptr<Transceiver> binding_;
};

// RemoteTrack: media we receive on one section.
class RemoteTrack {
 public:
  // ID: the remote track id (msid), which a renegotiation may change.
  std::string ID() const;
  std::string StreamID() const;
  MediaKind Kind() const { return kind_; }
  uint32_t SSRC() const { return ssrc_; }
  uint8_t PayloadType() const { return pt_.load(); }
  // ReadRTP: one plain RTP packet (after SRTP and the handler chain).
  base::Result<size_t> ReadRTP(std::span<uint8_t> buf);
  // SetReadDeadline: reads waiting past it fail with kErrReadTimeout, also
  // one waiting now; base::kNoDeadline removes it.
  void SetReadDeadline(base::MonoTime t) { queue_.SetDeadline(t); }
  // RequestKeyframe: sends a picture loss indication for this source.
  [[nodiscard]] base::Error RequestKeyframe();

 private:
  friend class PeerConnection;
  friend struct PeerConnectionCore;
  friend class Transceiver;
  RemoteTrack(MediaKind kind, uint32_t ssrc) : kind_(kind), ssrc_(ssrc) {}
  MediaKind kind_;
  uint32_t ssrc_;
  std::atomic<uint8_t> pt_{0};
  mutable std::mutex mu_;
  std::string id_, streamId_;
  PacketQueue queue_{kTrackQueue};
  std::weak_ptr<PeerConnectionCore> pc_;
};

// RtpSender: the sending side of a transceiver.
class RtpSender {
 public:
  std::shared_ptr<LocalTrack> Track() const;
  uint32_t SSRC() const { return ssrc_; }
  // ExtensionID: the negotiated id of a header extension, 0 when none.
  uint16_t ExtensionID(std::string_view uri) const;
  // ReadRTCP: one received RTCP compound packet (plain); kErrTrackClosed
  // once the sender is stopped or the connection closed. RTCP is queued
  // for a sender only from its first ReadRTCP on (the handler chain sees
  // every packet anyway), so nobody needs to drain it.
  base::Result<size_t> ReadRTCP(std::span<uint8_t> buf) {
    wanted_.store(true, std::memory_order_relaxed);
    return rtcp_.Read(buf);
  }

 private:
  friend class PeerConnection;
  friend struct PeerConnectionCore;
  friend class Transceiver;
  explicit RtpSender(uint32_t ssrc) : ssrc_(ssrc) {}
  uint32_t ssrc_;
  std::weak_ptr<Transceiver> tr_;
  std::atomic<bool> wanted_{false};
  PacketQueue rtcp_{kRTCPQueue};
};

// RtpReceiver: the receiving side of a transceiver.
class RtpReceiver {
 public:
  std::shared_ptr<RemoteTrack> Track() const;
  uint16_t ExtensionID(std::string_view uri) const;
  // ReadRTCP: as RtpSender::ReadRTCP.
  base::Result<size_t> ReadRTCP(std::span<uint8_t> buf) {
    wanted_.store(true, std::memory_order_relaxed);
    return rtcp_.Read(buf);
  }

 private:
  friend class PeerConnection;
  friend struct PeerConnectionCore;
  friend class Transceiver;
  std::weak_ptr<Transceiver> tr_;
  std::atomic<bool> wanted_{false};
  PacketQueue rtcp_{kRTCPQueue};
};

// Transceiver: one media section.
class Transceiver {
 public:
  std::string Mid() const;
  MediaKind Kind() const { return kind_; }
  Direction WantedDirection() const;
  // CurrentDirection: as negotiated (inactive before).
  Direction CurrentDirection() const;
  std::shared_ptr<RtpSender> Sender() const;
  std::shared_ptr<RtpReceiver> Receiver() const { return receiver_; }

 private:
  friend class PeerConnection;
  friend struct PeerConnectionCore;
  friend class LocalTrack;
  friend class RtpSender;
  friend class RtpReceiver;
  friend class RemoteTrack;
  Transceiver(MediaKind kind, Direction dir) : kind_(kind), wanted_(dir) {}
  MediaKind kind_;
  mutable std::mutex mu_;
  std::string mid_;
  Direction wanted_;
  Direction current_ = Direction::kInactive;
  bool stopped_ = false;
  std::shared_ptr<RtpSender> sender_;   // null when no track is sent
  std::shared_ptr<LocalTrack> track_;   // the sender's track
  std::shared_ptr<RtpReceiver> receiver_ = std::shared_ptr<RtpReceiver>(new RtpReceiver());
  std::shared_ptr<RemoteTrack> remote_;  // made on the first packet
  uint8_t sendPT_ = 0;                   // 0 with negotiated = false
  bool negotiated_ = false;
  std::vector<SdpExtmap> extensions_;
  std::vector<uint32_t> remoteSSRCs_;
  std::string remoteStream_, remoteTrack_;
  std::vector<uint8_t> recvPTs_;
  std::weak_ptr<PeerConnectionCore> pc_;
};

}  // namespace voxharbor::rtc
