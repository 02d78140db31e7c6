// VideoServer: the server's media side of screen sharing, built from our
// own PeerConnection over loopback. It answers a client's publish offers,
// offers watch connections with one send track "sN" per watched share N,
// forwards every RTP packet of share N's publish track to N's watch track,
// and passes a watcher's keyframe requests (PLI or FIR) back to the
// publisher as a PLI on N's publish track. The server can also be the
// source of a share itself (SendDown).
//
//   fakeserver::VideoServer vs;
//   auto up = session->NextOf("video.up.offer");
//   session->Reply(up->id, *vs.AnswerUp(up->d));          // {"gen","type","sdp"}
//   session->Event("video.down.offer", *vs.OfferDown({7}));
//   auto ans = session->NextOf("video.down.answer");
//   if (vs.AcceptDown(ans->d)) session->ReplyError(ans->id, "invalid");
//   else session->Reply(ans->id);
//
// One server serves one client link: the publish and watch connections may
// belong to the same client (it watches its own share) or to two.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "client/rtc/peer_connection.h"

namespace voxharbor::fakeserver {

class VideoServer {
 public:
  VideoServer() = default;
  ~VideoServer();
  VideoServer(const VideoServer&) = delete;
  VideoServer& operator=(const VideoServer&) = delete;

  // AnswerUp: the answer to a "video.up.offer" payload, as the reply's
  // payload; the publish connection is made on the first offer.
  base::Result<std::string> AnswerUp(const std::string& offerJSON);

  // OfferDown: a "video.down.offer" payload for a watch connection that
  // carries these shares (tracks added as needed, never removed), with
  // the next generation number. fresh: on a new connection (the old one
  // is closed), as a server that rebuilt it.
  base::Result<std::string> OfferDown(const std::vector<uint32_t>& shares, bool fresh = false);
  // AcceptDown applies a "video.down.answer" payload; kErrStaleAnswer when
  // it answers an older offer than the newest (a server says "invalid").
  [[nodiscard]] base::Error AcceptDown(const std::string& answerJSON);
  // Gen: the generation of the newest watch offer (0 before the first).
  uint32_t Gen();

  // WaitDownConnected: the watch connection is up.
  bool WaitDownConnected(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // WaitForwarded waits until at least n packets of share went down.
  bool WaitForwarded(uint32_t share, uint64_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // KeyframeRequests: keyframe requests of share's watchers so far.
  int KeyframeRequests(uint32_t share);

  // A share the server itself sends (no publisher behind it): SendDown
  // writes one RTP packet on share's watch track, and OnKeyframeRequest
  // (set before the first offer) hears its watchers' keyframe requests.
  [[nodiscard]] base::Error SendDown(uint32_t share, std::span<const uint8_t> rtp);
  void OnKeyframeRequest(std::function<void(uint32_t share)> fn);

  static const base::Error kErrStaleAnswer;  // "fake video server: stale answer"

 private:
  struct DownTrack {
    std::shared_ptr<rtc::LocalTrack> track;
    std::shared_ptr<rtc::RtpSender> sender;
  };

  void readUp(std::shared_ptr<rtc::RemoteTrack> t);
  void readDownRTCP(uint32_t share, std::shared_ptr<rtc::RtpSender> sender);
  void spawn(std::function<void()> fn);

  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<rtc::PeerConnection> up_;
  std::shared_ptr<rtc::PeerConnection> down_;
  std::vector<std::shared_ptr<rtc::PeerConnection>> retired_;  // closed, kept until the end
  std::map<uint32_t, std::shared_ptr<rtc::RemoteTrack>> upTracks_;
  std::map<uint32_t, DownTrack> downTracks_;
  std::map<uint32_t, uint64_t> forwarded_;
  std::map<uint32_t, int> keyRequests_;
  uint32_t gen_ = 0;
  std::function<void(uint32_t)> onKeyframe_;
  std::vector<std::thread> threads_;
};

}  // namespace voxharbor::fakeserver
