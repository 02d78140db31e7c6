/*
 * Runs one rtc peer connection over loopback as the offering side and moves Opus packets both
 * ways. OfferJSON comes first, then Answer with the client's reply, then WaitConnected. OnTrack
 * starts a reader thread per remote track, which parses each packet and either stores it for
 * Received or, while an echo speaker is set, hands it to Forward instead. mu_ guards the
 * connection state, the stored packets and the blackhole switch, and cv_ wakes both Wait methods.
 */
#include "tests/fakeserver/voice_server.h"

#include <chrono>

#include "base/json.h"
#include "client/rtc/media/rtp.h"
#include "client/rtc/recipes.h"
#include "client/rtc/voice_peer.h"
#include "proto/audio_meta.h"
#include "proto/messages.h"

namespace voxharbor::fakeserver {

namespace {

bool onlyLoopback(std::string_view name) { return name == "lo"; }

}  // namespace

VoiceServer::VoiceServer() {
  auto recipe = rtc::VoiceRecipe(true, onlyLoopback, "127.0.0.1:9987",
                                 [](std::shared_ptr<rtc::StatsReader>) {});
  // A constructor cannot return an error, so a failed step leaves pc_ null: OfferJSON then gives
  // "" and WaitConnected false.
  if (!recipe.ok()) return;
  rtc::PeerConnectionConfig cfg;
  cfg.reportInterval = std::chrono::milliseconds(50);
  auto pc = rtc::PeerConnection::Create(std::move(*recipe), std::move(cfg));
  if (!pc.ok()) return;
  pc_ = *pc;
  pc_->OnConnectionStateChange([this](rtc::PCState st) {
    std::lock_guard lk(mu_);
    state_ = st;
    // Stays true after a later close or failure, so a WaitConnected that starts late still sees
    // the success.
    cameUp_ = cameUp_ || st == rtc::PCState::kConnected;
    cv_.notify_all();
  });
  track_ = rtc::LocalTrack::Create(rtc::OpusCodec(), "audio", "server");
  auto sender = pc_->AddTrack(track_);
  if (sender.ok()) sender_ = *sender;
  pc_->OnTrack([this](std::shared_ptr<rtc::RemoteTrack> t, std::shared_ptr<rtc::RtpReceiver> r) {
    std::lock_guard lk(mu_);
    upMetaID_ = r ? r->ExtensionID(rtc::kAudioMetaURI) : 0;
    readers_.emplace_back([this, t] {
      std::vector<uint8_t> buf(rtc::kMaxRTPPacket);
      for (;;) {
        auto n = t->ReadRTP(buf);
        if (!n.ok()) return;
        auto p = rtc::ParseRTP(std::span<const uint8_t>(buf.data(), *n));
        if (!p.ok()) continue;
        std::unique_lock lk2(mu_);
        if (blackhole_) continue;
        UpPacket up;
        up.seq = p->sequence;
        up.payload = p->payload;
        if (const rtc::RtpExtension* e = p->Extension(static_cast<uint8_t>(upMetaID_));
            e && e->data.size() == proto::kUpMetaSize) {
          up.hasMeta = true;
          up.flags = e->data[0];
          up.whisperList = e->data[1];
        }
        if (const std::uint32_t speaker = echo_.load()) {
          const std::uint8_t flags = up.flags & (proto::kMetaTalkStart | proto::kMetaTalkEnd);
          std::vector<std::uint8_t> payload = up.payload;
          // Forward locks mu_ itself and the mutex is not recursive, so keeping lk2 would
          // deadlock.
          lk2.unlock();
          Forward(speaker, p->sequence, p->timestamp, std::move(payload), flags);
          continue;
        }
        got_.push_back(std::move(up));
        cv_.notify_all();
      }
    });
  });
}

VoiceServer::~VoiceServer() {
  if (pc_) base::IgnoreError(pc_->Close());
  // Readers lock mu_ for each packet, so joining them under the lock could deadlock; they are
  // moved out first. The close comes earlier because a reader leaves its loop only when ReadRTP
  // fails.
  std::vector<std::thread> readers;
  {
    std::lock_guard lk(mu_);
    readers.swap(readers_);
  }
  for (auto& r : readers) r.join();
}

std::string VoiceServer::OfferJSON() {
  if (!pc_) return "";
  auto offer = pc_->CreateOffer();
  if (!offer.ok()) return "";
  if (pc_->SetLocalDescription(*offer)) return "";
  // The offer created above predates candidate gathering, so the text sent is read from
  // LocalDescription once gathering has ended.
  if (!pc_->GatheringComplete()->WaitFor(std::chrono::seconds(10))) return "";
  proto::SDP sdp;
  sdp.Type = "offer";
  sdp.SDP = pc_->LocalDescription()->sdp;
  auto text = base::json::Marshal(sdp);
  return text.ok() ? *text : "";
}

base::Error VoiceServer::Answer(const std::string& answerJSON) {
  proto::SDP a;
  if (base::Error err = base::json::Unmarshal(answerJSON, a)) return err;
  return pc_->SetRemoteDescription({a.Type, a.SDP});
}

bool VoiceServer::WaitConnected(std::chrono::milliseconds timeout) {
  if (!pc_) return false;
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, timeout, [&] {
    return cameUp_ || state_ == rtc::PCState::kFailed || state_ == rtc::PCState::kClosed;
  });
  return cameUp_;
}

void VoiceServer::Forward(std::uint32_t speaker, std::uint16_t seq, std::uint32_t ts,
                          std::vector<std::uint8_t> payload, std::uint8_t flags) {
  {
    std::lock_guard lk(mu_);
    // Returning before seq_ advances means that dropped packets leave no gap in the RTP numbering.
    if (blackhole_) return;
  }
  rtc::RtpPacket p;
  p.payloadType = rtc::kOpusPayloadType;
  p.sequence = seq_++;
  p.timestamp = ts;
  p.payload = std::move(payload);
  // Eleven bytes, integers big-endian: flags, speaker, seq, ts. Speaker 7 with seq 258 gives 0 0 0
  // 7 1 2 after the flags. This seq is the caller's; the RTP header carries seq_ instead.
  std::vector<std::uint8_t> meta{flags,
                                 static_cast<uint8_t>(speaker >> 24),
                                 static_cast<uint8_t>(speaker >> 16),
                                 static_cast<uint8_t>(speaker >> 8),
                                 static_cast<uint8_t>(speaker),
                                 static_cast<uint8_t>(seq >> 8),
                                 static_cast<uint8_t>(seq),
                                 static_cast<uint8_t>(ts >> 24),
                                 static_cast<uint8_t>(ts >> 16),
                                 static_cast<uint8_t>(ts >> 8),
                                 static_cast<uint8_t>(ts)};
  p.SetExtension(static_cast<uint8_t>(sender_->ExtensionID(rtc::kAudioMetaURI)), std::move(meta));
  base::IgnoreError(track_->WriteRTP(p));
}

void VoiceServer::Blackhole(bool on) {
  std::lock_guard lk(mu_);
  blackhole_ = on;
}

void VoiceServer::Echo(std::uint32_t speaker) { echo_.store(speaker); }

void VoiceServer::Stop() {
  // Set before the close so that packets arriving meanwhile are neither stored nor echoed.
  Blackhole(true);
  if (pc_) base::IgnoreError(pc_->Close());
}

std::vector<UpPacket> VoiceServer::Received() {
  std::lock_guard lk(mu_);
  return got_;
}

bool VoiceServer::WaitReceived(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  // got_ is never emptied, so n counts from construction: with 3 packets stored, n = 5 waits for 2
  // more.
  return cv_.wait_for(lk, timeout, [&] { return got_.size() >= n; });
}

}  // namespace voxharbor::fakeserver
