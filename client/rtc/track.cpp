// The tracks and transceivers; see track.h.
#include "client/rtc/track.h"

#include "client/rtc/media/rtcp.h"
#include "client/rtc/peer_connection_core.h"

namespace voxharbor::rtc {

std::shared_ptr<LocalTrack> LocalTrack::Create(CodecRecord codec, std::string id, std::string streamId) {
  // The constructor is private, which std::make_shared could not call, hence the plain new.
  return std::shared_ptr<LocalTrack>(new LocalTrack(std::move(codec), std::move(id), std::move(streamId)));
}

MediaKind LocalTrack::Kind() const {
  // Any MIME type without the video/ prefix counts as audio.
  return codec_.mimeType.starts_with("video/") ? MediaKind::kVideo : MediaKind::kAudio;
}

base::Error LocalTrack::WriteRTP(const RtpPacket& pkt) {
  std::vector<uint8_t> bytes = MarshalRTP(pkt);
  return WriteRaw(bytes);
}

std::string RemoteTrack::ID() const {
  std::lock_guard lock(mu_);
  return id_;
}

std::string RemoteTrack::StreamID() const {
  std::lock_guard lock(mu_);
  return streamId_;
}

base::Result<size_t> RemoteTrack::ReadRTP(std::span<uint8_t> buf) {
  // Reads without taking mu_, so a reader waiting for a packet does not hold up ID() or
  // StreamID().
  return queue_.Read(buf);
}

std::shared_ptr<LocalTrack> RtpSender::Track() const {
  auto tr = tr_.lock();
  if (!tr) return nullptr;
  std::lock_guard lock(tr->mu_);
  return tr->track_;
}

uint16_t RtpSender::ExtensionID(std::string_view uri) const {
  auto tr = tr_.lock();
  if (!tr) return 0;
  std::lock_guard lock(tr->mu_);
  for (const auto& e : tr->extensions_) {
    // The id is given out only while the current direction sends; otherwise the search ends in 0
    // even if the extension was agreed.
    if (e.uri == uri && Sends(tr->current_)) return e.id;
  }
  return 0;
}

std::shared_ptr<RemoteTrack> RtpReceiver::Track() const {
  auto tr = tr_.lock();
  if (!tr) return nullptr;
  std::lock_guard lock(tr->mu_);
  return tr->remote_;
}

uint16_t RtpReceiver::ExtensionID(std::string_view uri) const {
  auto tr = tr_.lock();
  if (!tr) return 0;
  std::lock_guard lock(tr->mu_);
  for (const auto& e : tr->extensions_) {
    if (e.uri == uri && Receives(tr->current_)) return e.id;
  }
  return 0;
}

std::string Transceiver::Mid() const {
  std::lock_guard lock(mu_);
  return mid_;
}
Direction Transceiver::WantedDirection() const {
  std::lock_guard lock(mu_);
  return wanted_;
}
Direction Transceiver::CurrentDirection() const {
  std::lock_guard lock(mu_);
  return current_;
}
std::shared_ptr<RtpSender> Transceiver::Sender() const {
  std::lock_guard lock(mu_);
  return sender_;
}

// The tracks reach their connection through its internal state only: an
// owner dropping the last reference meanwhile ends the connection on its
// own thread, not on the thread that writes here.
base::Error LocalTrack::WriteRaw(std::span<const uint8_t> pkt) {
  // 12 bytes is the fixed RTP header.
  if (pkt.size() < 12 || pkt.size() > kMaxRTPPacket) return base::NewError("rtc: bad rtp packet");
  std::shared_ptr<Transceiver> tr;
  {
    // The lock covers just the copy of the binding and is released before the call into the
    // connection, so mu_ is not held while sending.
    std::lock_guard lock(mu_);
    tr = binding_.lock();
  }
  if (!tr) return {};
  auto pc = tr->pc_.lock();
  if (!pc) return {};
  // The bytes are copied because the span belongs to the caller, while SendRTP takes a vector of
  // its own.
  return pc->SendRTP(*tr, std::vector<uint8_t>(pkt.begin(), pkt.end()));
}

base::Error RemoteTrack::RequestKeyframe() {
  auto pc = pc_.lock();
  // Unlike WriteRaw, which drops the packet and reports success, a request without a connection is
  // an error.
  if (!pc) return kErrPCClosed;
  std::vector<uint8_t> pli;
  AppendRTCP(Pli{pc->rtcpSSRC, ssrc_}, pli);
  return pc->WriteRTCP(pli);
}

}  // namespace voxharbor::rtc
