// VoiceServer: the server's end of a client's voice connection, built from
// our own PeerConnection over loopback: it offers, takes the answer,
// records the voice packets the client sends (with their up audio-meta)
// and forwards voice down as chosen speakers.
//
//   fakeserver::VoiceServer vs;
//   session->Event("rtc.offer", vs.OfferJSON());     // {"type":"offer","sdp":...}
//   auto ans = session->NextOf("rtc.answer");
//   vs.Answer(ans->d); session->Reply(ans->id);
//   vs.WaitConnected();
//   vs.Forward(7, seq, ts, opusPayload, proto::kMetaTalkStart);
//   auto up = vs.Received();                         // packets from the client
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "client/rtc/peer_connection.h"

namespace voxharbor::fakeserver {

// UpPacket: one voice packet from the client.
struct UpPacket {
  std::uint16_t seq = 0;
  std::vector<std::uint8_t> payload;
  bool hasMeta = false;
  std::uint8_t flags = 0;        // kMeta* bits of the up extension
  std::uint8_t whisperList = 0;
};

class VoiceServer {
 public:
  VoiceServer();
  ~VoiceServer();
  VoiceServer(const VoiceServer&) = delete;
  VoiceServer& operator=(const VoiceServer&) = delete;

  // OfferJSON: a complete offer (all candidates) as the "rtc.offer" payload.
  std::string OfferJSON();
  // Answer applies the "rtc.answer" payload.
  base::Error Answer(const std::string& answerJSON);
  // WaitConnected: whether the server's end came up. It waits for the
  // connection's own outcome, connected, failed or closed (its ICE checks
  // and its DTLS handshake limit of 30 s bound it), not for a time that an
  // idle machine would need; the timeout only guards against a hang.
  bool WaitConnected(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Forward sends one voice packet as speaker with the down audio-meta.
  void Forward(std::uint32_t speaker, std::uint16_t seq, std::uint32_t ts,
               std::vector<std::uint8_t> payload, std::uint8_t flags);
  // Echo sends every voice packet received (end markers included) back
  // down at once as speaker, with its talk flags; 0 stops echoing.
  // While echoing, Forward is called from the receiving thread only.
  void Echo(std::uint32_t speaker);
  // Skip leaves n RTP sequence numbers out, as if that many packets were
  // lost on the way down.
  void Skip(std::uint16_t n) { seq_ = static_cast<std::uint16_t>(seq_ + n); }
  // Blackhole drops every voice packet received and stops forwarding;
  // the connection itself stays up.
  void Blackhole(bool on);
  // Stop ends the server's end: a DTLS close goes out, then nothing is
  // sent or answered any more (ICE checks included), as when a server
  // loses the link. A new offer needs a new VoiceServer.
  void Stop();

  std::vector<UpPacket> Received();
  // WaitReceived waits until at least n packets arrived.
  bool WaitReceived(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::shared_ptr<rtc::PeerConnection> pc_;
  std::shared_ptr<rtc::LocalTrack> track_;
  std::shared_ptr<rtc::RtpSender> sender_;
  std::uint16_t seq_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<UpPacket> got_;
  std::vector<std::thread> readers_;
  bool blackhole_ = false;
  std::uint16_t upMetaID_ = 0;
  std::atomic<std::uint32_t> echo_{0};
  rtc::PCState state_ = rtc::PCState::kNew;  // the last reported; under mu_
  bool cameUp_ = false;                        // "connected" was reported; under mu_
};

}  // namespace voxharbor::fakeserver
