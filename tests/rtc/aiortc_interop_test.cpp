// Interop with aiortc (an independent WebRTC implementation from Debian)
// in a separate process on loopback: ICE, DTLS-SRTP and audio both ways,
// with aiortc as offerer (its own payload numbers) and as answerer, and the
// RTCP statistics of both sides.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <future>

#include "client/rtc/h264_packetizer.h"
#include "client/rtc/media/rtcp.h"
#include "client/rtc/peer_connection.h"
#include "tests/rtc/aiortc_process.h"

namespace voxharbor::rtc {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr auto kWait = 10s;

using Peer = voxharbor::testing::AiortcPeer;

struct Connected {
  std::mutex mu;
  std::condition_variable cv;
  bool connected = false, failed = false;
  void Attach(PeerConnection& pc) {
    pc.OnConnectionStateChange([this](PCState s) {
      std::lock_guard lock(mu);
      connected = connected || s == PCState::kConnected;
      failed = failed || s == PCState::kFailed;
      cv.notify_all();
    });
  }
  bool Wait() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, kWait, [&] { return connected || failed; });
    return connected;
  }
};

struct Fixture {
  std::shared_ptr<StatsReader> stats;
  std::shared_ptr<PeerConnection> pc;
  std::shared_ptr<LocalTrack> track = LocalTrack::Create(OpusCodec(), "audio", "voxharbor");
  std::shared_ptr<RtpSender> sender;
  Connected state;
  std::promise<std::shared_ptr<RemoteTrack>> remote;
  std::once_flag once;

  Fixture() {
    auto recipe = VoiceRecipe(true, [](std::string_view n) { return n == "lo"; }, "127.0.0.1:9987",
                              [this](std::shared_ptr<StatsReader> r) { stats = r; });
    auto made = PeerConnection::Create(std::move(*recipe), {});
    EXPECT_TRUE(made.ok());
    pc = *made;
    state.Attach(*pc);
    pc->OnTrack([this](std::shared_ptr<RemoteTrack> t, std::shared_ptr<RtpReceiver>) {
      std::call_once(once, [&] { remote.set_value(t); });
    });
    sender = *pc->AddTrack(track);
  }

  // Exchange: the rest of the call after the descriptions: audio both ways
  // and the statistics of both sides.
  void Exchange(Peer& peer, uint8_t wantPT) {
    ASSERT_TRUE(state.Wait()) << "our side never connected";
    // 20 ms Opus silence frames (a valid packet aiortc decodes).
    auto fut = remote.get_future();
    for (uint16_t i = 0; i < 60; ++i) {
      RtpPacket p;
      p.sequence = i;
      p.timestamp = 960u * i;
      p.marker = i == 0;
      p.payload = {0xf8, 0xff, 0xfe};
      ASSERT_FALSE(track->WriteRTP(p));
      std::this_thread::sleep_for(5ms);  // pacing of the sender, not synchronisation
    }
    ASSERT_EQ(fut.wait_for(kWait), std::future_status::ready) << "no audio track from aiortc";
    auto rt = fut.get();
    EXPECT_EQ(rt->PayloadType(), wantPT);
    rt->SetReadDeadline(std::chrono::steady_clock::now() + kWait);
    std::vector<uint8_t> buf(1500);
    for (int i = 0; i < 10; ++i) {
      auto n = rt->ReadRTP(buf);
      ASSERT_TRUE(n.ok()) << n.error().Message();
      auto pkt = ParseRTP(std::span(buf).first(*n));
      ASSERT_TRUE(pkt.ok());
      EXPECT_EQ(pkt->payloadType, wantPT);
      EXPECT_FALSE(pkt->payload.empty());
    }
    auto in = stats->Inbound(rt->SSRC());
    ASSERT_TRUE(in);
    EXPECT_GE(in->packetsReceived, 10u);

    // aiortc decoded our frames; its report also holds what it sent.
    peer.Send({{"cmd", "report"}, {"frames", 20}, {"timeout", 5}});
    auto report = peer.Read(kWait);
    ASSERT_TRUE(report && report->is_object());
    EXPECT_EQ((*report)["state"], "connected");
    EXPECT_GE((*report)["received"].get<int>(), 20) << report->dump();
    EXPECT_EQ((*report)["inbound"].value("ssrc", 0u), sender->SSRC());
    EXPECT_GE((*report)["inbound"].value("packetsReceived", 0), 20);
    EXPECT_EQ((*report)["outbound"].value("ssrc", 0u), rt->SSRC());

    // aiortc's receiver reports reach our statistics (it sends RTCP about
    // once a second).
    auto deadline = std::chrono::steady_clock::now() + 5s;
    std::optional<OutboundStats> out;
    uint16_t seq = 60;
    while (std::chrono::steady_clock::now() < deadline) {
      out = stats->Outbound(sender->SSRC());
      if (out && out->haveRemote) break;
      RtpPacket p;
      p.sequence = seq++;
      p.timestamp = 960u * p.sequence;
      p.payload = {0xf8, 0xff, 0xfe};
      ASSERT_FALSE(track->WriteRTP(p));
      std::this_thread::sleep_for(20ms);  // pacing
    }
    ASSERT_TRUE(out && out->haveRemote) << "no receiver report from aiortc";
    EXPECT_LT(out->rtt, 1s);
    ASSERT_FALSE(pc->Close());
  }
};

TEST(AiortcInterop, AiortcOffers) {
  Peer peer("offer");
  ASSERT_TRUE(peer.ok());
  auto offer = peer.Read(kWait);
  ASSERT_TRUE(offer && offer->is_object()) << "aiortc gave no offer";
  Fixture f;
  ASSERT_FALSE(f.pc->SetRemoteDescription({"offer", (*offer)["sdp"].get<std::string>()}));
  auto answer = f.pc->CreateAnswer();
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  // aiortc numbers Opus 96: our answer keeps its number.
  EXPECT_NE(answer->sdp.find("a=rtpmap:96 opus/48000/2"), std::string::npos) << answer->sdp;
  ASSERT_FALSE(f.pc->SetLocalDescription(*answer));
  ASSERT_TRUE(f.pc->GatheringComplete()->WaitFor(kWait));
  peer.Send({{"type", "answer"}, {"sdp", f.pc->LocalDescription()->sdp}});
  f.Exchange(peer, 96);
}

TEST(AiortcInterop, AiortcAnswers) {
  Peer peer("answer");
  ASSERT_TRUE(peer.ok());
  Fixture f;
  auto offer = f.pc->CreateOffer();
  ASSERT_TRUE(offer.ok());
  ASSERT_FALSE(f.pc->SetLocalDescription(*offer));
  ASSERT_TRUE(f.pc->GatheringComplete()->WaitFor(kWait));
  peer.Send({{"type", "offer"}, {"sdp", f.pc->LocalDescription()->sdp}});
  auto answer = peer.Read(kWait);
  ASSERT_TRUE(answer && answer->is_object()) << "aiortc gave no answer";
  ASSERT_FALSE(f.pc->SetRemoteDescription({"answer", (*answer)["sdp"].get<std::string>()}));
  f.Exchange(peer, 111);
}

// DropFirst: drops the first sending of one sequence number (a resend
// from the NACK responder goes straight to the transport).
class DropFirst final : public MediaHandler {
 public:
  explicit DropFirst(uint16_t seq) : seq_(seq) {}
  void Outgoing(Messages& msgs, const SendFn&) override {
    std::erase_if(msgs, [&](const Message& m) {
      if (dropped_ || m.kind != PacketKind::kRTP || PeekSequence(m.data) != seq_) return false;
      dropped_ = true;
      return true;
    });
  }

 private:
  uint16_t seq_;
  bool dropped_ = false;
};

// NackSeen: resolves when the first NACK that asks for one sequence number
// comes in, with the source it names. It sits in the handler chain, which
// sees every RTCP packet from the start (a sender's RTCP queue keeps
// packets only from its first read on, and aiortc asks only once).
class NackSeen final : public MediaHandler {
 public:
  explicit NackSeen(uint16_t seq) : seq_(seq) {}
  void Incoming(Messages& msgs, const SendFn&) override {
    for (const Message& m : msgs) {
      if (m.kind != PacketKind::kRTCP) continue;
      auto pkts = ParseRTCP(m.data);
      if (!pkts.ok()) continue;
      for (const auto& p : *pkts) {
        const auto* nack = std::get_if<Nack>(&p);
        if (nack && std::count(nack->lost.begin(), nack->lost.end(), seq_) > 0 && !seen_) {
          seen_ = true;
          asked_.set_value(nack->mediaSSRC);
        }
      }
    }
  }
  std::future<uint32_t> Asked() { return asked_.get_future(); }

 private:
  uint16_t seq_;
  bool seen_ = false;  // the connection's thread only
  std::promise<uint32_t> asked_;
};

// We publish H.264 (our packetizer, our NACK responder); aiortc watches,
// asks for the packet we dropped, and gets every packet in the end.
TEST(AiortcInterop, AiortcWatchesVideoAndNacks) {
  Peer peer("watch");
  ASSERT_TRUE(peer.ok());
  auto recipe = ScreenPublishRecipe(true, [](std::string_view n) { return n == "lo"; }, "127.0.0.1");
  PeerConnectionConfig cfg;
  constexpr uint16_t kFirst = 1000, kDropped = kFirst + 7;
  cfg.extraHandlers.push_back(std::make_shared<DropFirst>(kDropped));
  auto nackSeen = std::make_shared<NackSeen>(kDropped);
  std::future<uint32_t> nacked = nackSeen->Asked();
  cfg.extraHandlers.push_back(nackSeen);
  auto pc = PeerConnection::Create(std::move(*recipe), cfg);
  ASSERT_TRUE(pc.ok());
  Connected state;
  state.Attach(**pc);
  auto track = LocalTrack::Create(H264Codec(), "s5", "voxharbor-screen");
  auto tr = (*pc)->AddTransceiver(MediaKind::kVideo, Direction::kSendOnly, track);
  ASSERT_TRUE(tr.ok());
  auto offer = (*pc)->CreateOffer();
  ASSERT_TRUE(offer.ok());
  ASSERT_FALSE((*pc)->SetLocalDescription(*offer));
  ASSERT_TRUE((*pc)->GatheringComplete()->WaitFor(kWait));
  peer.Send({{"type", "offer"}, {"sdp", (*pc)->LocalDescription()->sdp}});
  auto answer = peer.Read(kWait);
  ASSERT_TRUE(answer && answer->is_object()) << "aiortc gave no answer";
  ASSERT_FALSE((*pc)->SetRemoteDescription({"answer", (*answer)["sdp"].get<std::string>()}));
  ASSERT_TRUE(state.Wait()) << "our side never connected";
  // Our side can finish its handshake before aiortc has its keys and its
  // receiver in place; packets sent before that are lost to it, and it asks
  // only for gaps after the first packet it takes.
  peer.Send({{"cmd", "connected"}, {"timeout", 5}});
  auto theirs = peer.Read(kWait);
  ASSERT_TRUE(theirs && theirs->is_object());
  ASSERT_EQ((*theirs).value("state", ""), "connected");
  ASSERT_TRUE((*theirs).value("receiving", false)) << "aiortc's receiver never started";

  // Two access units: an IDR of 12 kB (11 FU-A packets) and a small one.
  std::vector<uint8_t> idr = {0, 0, 0, 1, 0x67, 0x42, 0xe0, 0x1f, 0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80,
                              0, 0, 0, 1, 0x65};
  idr.resize(idr.size() + 12000, 0x88);
  std::vector<uint8_t> small = {0, 0, 0, 1, 0x41, 0x9a, 0x11, 0x22};
  H264Packetizer pkz(102, 0, kFirst, 90000);
  size_t sent = 0;
  for (const auto* au : {&idr, &small, &small, &small}) {
    for (auto& pkt : pkz.Packetize(*au, 3000)) {
      ASSERT_FALSE(track->WriteRaw(pkt));
      ++sent;
    }
  }
  // aiortc's NACK for the dropped packet reaches our side, which resends it.
  auto sender = (*tr)->Sender();
  ASSERT_EQ(nacked.wait_for(kWait), std::future_status::ready)
      << "no NACK for the dropped packet within " << kWait.count() << " s";
  EXPECT_EQ(nacked.get(), sender->SSRC());
  // Every packet reached aiortc: the dropped one as our resend.
  peer.Send({{"cmd", "report"}, {"packets", sent}, {"timeout", 5}});
  auto report = peer.Read(kWait);
  ASSERT_TRUE(report && report->is_object());
  EXPECT_EQ((*report)["inbound"].value("packetsReceived", 0u), sent) << report->dump();
  ASSERT_FALSE((*pc)->Close());
}

}  // namespace
}  // namespace voxharbor::rtc
