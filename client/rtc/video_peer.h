// VideoPeer: the screen-video media link to one server, two independent
// connections:
//   - publish (up): we offer, one H.264 send track per own share (UpTrack);
//     the offer reaches the server through an Exchange the core supplies
//     ("video.up.offer") and its answer comes back from it;
//   - watch (down): the server offers ("video.down.offer"), we answer; one
//     receive track per watched share (VideoTrack), handed to the relay.
// Neither connection exists until first needed; we never trickle our own
// candidates.
//
//   auto vp = rtc::VideoPeer::NewVideo({.OnTrack = [&](auto t) { relay.Add(t); }});
//   auto up = vp->Publish(7);                        // wanted, not yet sent
//   vp->NegotiateUp(ctx, exchange);                  // as many passes as needed
//   (*up)->WriteAU(annexB, 33ms);
//   auto answer = vp->HandleDownOffer(ctx, offer);   // "video.down.answer"
//   vp->Close();
//
// Threads: every method may be called from any thread. OnTrack runs in a
// task of its own per track; OnKeyframeRequest on the RTCP reader of the
// share's sender; OnUpState and OnDownState on the connections' own
// threads; none with any lock of the peer held. Every callback may call
// Close and may drop the last reference to the peer (Close from inside a
// task of the peer does not wait for that task). An exception thrown by a
// callback is caught, counted (CallbackFaults) and logged once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/sync.h"
#include "client/rtc/h264_packetizer.h"
#include "client/rtc/recipes.h"
#include "client/rtc/voice_peer.h"
#include "proto/messages.h"

namespace voxharbor::rtc {

class LocalTrack;
class RemoteTrack;
class PeerConnection;
class VideoTrack;

// VideoConfig: what a VideoPeer is made with.
struct VideoConfig {
  base::Logger Logger{};  // no handler = the process-wide default logger
  bool IncludeLoopback = false;
  std::string ServerAddr{};
  rtc::InterfaceFilter InterfaceFilter{};
  std::vector<proto::ICEServer> ICEServers{};
  base::Duration GatherTimeout{0};  // 2 s when 0 or less
  // OnTrack: each new remote video track; absent = read and discarded.
  std::function<void(std::shared_ptr<VideoTrack>)> OnTrack{};
  // OnKeyframeRequest: the server asks for a keyframe of a published share.
  std::function<void(uint32_t share)> OnKeyframeRequest{};
  std::function<void(const State&)> OnUpState{};
  std::function<void(const State&)> OnDownState{};
};

// Exchange: how a publish offer reaches the server and its answer comes back.
using Exchange =
    std::function<base::Result<proto::VideoSDP>(const base::ContextPtr& ctx, const proto::VideoSDP& offer)>;

// ErrServerDroppedUp: the server no longer knows the publish connection.
extern const base::Error ErrServerDroppedUp;  // "rtc: the server dropped the video up connection"
// ErrTrackChanged: a received track now belongs to another share.
extern const base::Error ErrTrackChanged;  // "rtc: video track changed share"
extern const base::Error kErrInvalidVideoOffer;   // "rtc: invalid video offer"
extern const base::Error kErrInvalidVideoAnswer;  // "rtc: invalid video answer"

inline constexpr size_t kMaxVideoSDPSize = 262144;
inline constexpr uint8_t kH264PayloadType = 102;
// Pacing: an access unit of more than 64 KiB of payload is spread over the
// smaller of half its duration and 20 ms, so a keyframe does not burst
// hundreds of packets into the path at once; the first 64 KiB leave at once.
inline constexpr size_t kPaceFreeBytes = 65536;
inline constexpr base::Duration kPaceMaxWindow = std::chrono::milliseconds(20);

// PaceOffset: when, after the start of an access unit of `total` payload
// bytes, the packet that follows `before` bytes is due within a pacing
// window `window`; zero when it leaves at once.
base::Duration PaceOffset(size_t total, base::Duration window, size_t before);

// UpTrack: one published share.
class UpTrack {
 public:
  uint32_t ID() const { return id_; }
  // WriteAU: packetizes and writes one Annex B access unit lasting `dur`
  // (0 or less counts as 1 ms), paced as above once negotiated. Write
  // errors leave the remaining packets going; the first is returned.
  [[nodiscard]] base::Error WriteAU(std::span<const uint8_t> au, base::Duration dur);
  // Negotiated: the track is on the current publish connection.
  bool Negotiated() const { return bound_.load(); }
  // Sent: access units written without error.
  uint64_t Sent() const { return sent_.load(); }

 private:
  friend class VideoPeer;
  UpTrack(uint32_t id, std::shared_ptr<LocalTrack> track, uint16_t seq, uint32_t ts);
  uint32_t id_;
  std::shared_ptr<LocalTrack> track_;
  std::atomic<bool> bound_{false};
  std::atomic<uint64_t> sent_{0};
  std::mutex mu_;
  H264Packetizer pkz_;
};

// VideoTrack: one received share track; the relay's packet source.
class VideoTrack {
 public:
  // ReadRTP: one RTP packet; ErrTrackChanged (0 bytes, that packet not
  // passed on) once when a renegotiation moved the track to another share.
  base::Result<size_t> ReadRTP(std::span<uint8_t> buf);
  // RequestKeyframe: one picture loss indication for the track's source.
  [[nodiscard]] base::Error RequestKeyframe();
  // SetReadDeadline: reads still waiting then fail with kErrReadTimeout.
  [[nodiscard]] base::Error SetReadDeadline(base::MonoTime t);
  // ShareID: the share of the track id as last seen.
  std::optional<uint32_t> ShareID() const;

 private:
  friend class VideoPeer;
  VideoTrack(std::shared_ptr<RemoteTrack> tr, std::shared_ptr<PeerConnection> pc, std::string id)
      : tr_(std::move(tr)), pc_(std::move(pc)), id_(std::move(id)) {}
  std::shared_ptr<RemoteTrack> tr_;
  std::weak_ptr<PeerConnection> pc_;
  mutable std::mutex mu_;
  std::string id_;
};

class VideoPeer {
 public:
  // NewVideo: no connection, no task yet. Never fails.
  static std::shared_ptr<VideoPeer> NewVideo(VideoConfig cfg);
  ~VideoPeer();  // closes
  VideoPeer(const VideoPeer&) = delete;
  VideoPeer& operator=(const VideoPeer&) = delete;

  // Publish: a new track for the share in the wanted set (replacing an
  // earlier one of the same id); on the connection after the next NegotiateUp.
  base::Result<std::shared_ptr<UpTrack>> Publish(uint32_t share);
  // Unpublish: drops the share from the wanted set.
  void Unpublish(uint32_t share);
  // NegotiateUp: brings the publish connection in line with the wanted set
  // in as many offer/answer passes as needed. A failed pass leaves the
  // negotiation due; a dropped or dead connection is rebuilt once per call.
  [[nodiscard]] base::Error NegotiateUp(const base::ContextPtr& ctx, const Exchange& exchange);
  // ResetUp: closes the publish connection; the next NegotiateUp builds one.
  void ResetUp();
  State UpState() const;
  // HandleDownOffer: applies a server watch offer and answers it, "gen" echoed.
  base::Result<proto::VideoSDP> HandleDownOffer(const base::ContextPtr& ctx, const proto::VideoSDP& offer);
  State DownState() const;
  // Close: only the first call acts; ends every task. Every call from
  // outside the peer's tasks waits for them, so no callback runs after it
  // returns; no callback starts once the peer is closed.
  void Close();
  // CallbackFaults: exceptions caught from OnTrack and OnKeyframeRequest.
  uint64_t CallbackFaults() const;

  struct UpPC;
  struct DownPC;
  struct Core;  // the peer's state, shared with its tasks (internal)

 private:
  explicit VideoPeer(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace voxharbor::rtc
