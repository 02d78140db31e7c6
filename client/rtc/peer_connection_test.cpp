// Two of our connections over loopback in one process: ICE, DTLS and SRTP
// come up, packets flow both ways with a header extension intact, reports
// give a round-trip time, a dropped packet is NACKed and resent, a picture
// loss indication reaches the sender, and a wrong fingerprint never
// connects.
#include "client/rtc/peer_connection.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "client/rtc/internal/random_source.h"
#include "client/rtc/internal/serial_executor.h"
#include "client/rtc/internal/task_start.h"
#include "client/rtc/loopback_test_support.h"
#include "client/rtc/media/rtcp.h"
#include "client/rtc/transport/certificate.h"
#include "client/rtc/transport/ice_transport.h"

namespace voxharbor::rtc {
namespace {

using namespace std::chrono_literals;

using namespace testing_support;

// StateLog: the states a connection reported, waitable.
struct StateLog {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<PCState> seen;
  void Attach(PeerConnection& pc) {
    pc.OnConnectionStateChange([this](PCState s) {
      std::lock_guard lock(mu);
      seen.push_back(s);
      cv.notify_all();
    });
  }
  bool WaitFor(PCState s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kWait, [&] { return std::find(seen.begin(), seen.end(), s) != seen.end(); });
  }
  bool Saw(PCState s) {
    std::lock_guard lock(mu);
    return std::find(seen.begin(), seen.end(), s) != seen.end();
  }
};

// TrackSink: the first remote track.
struct TrackSink {
  std::promise<std::shared_ptr<RemoteTrack>> promise;
  std::future<std::shared_ptr<RemoteTrack>> future = promise.get_future();
  std::once_flag once;
  std::shared_ptr<RtpReceiver> receiver;
  void Attach(PeerConnection& pc) {
    pc.OnTrack([this](std::shared_ptr<RemoteTrack> t, std::shared_ptr<RtpReceiver> r) {
      std::call_once(once, [&] {
        receiver = r;
        promise.set_value(t);
      });
    });
  }
  std::shared_ptr<RemoteTrack> Get() {
    if (future.wait_for(kWait) != std::future_status::ready) return nullptr;
    return future.get();
  }
};

PeerConnectionConfig FastConfig() {
  PeerConnectionConfig c;
  c.reportInterval = 50ms;
  return c;
}

// Negotiate: a offers, b answers, each description carrying all candidates.
void Negotiate(PeerConnection& a, PeerConnection& b, const std::function<void(std::string&)>& editAnswer = {}) {
  auto offer = a.CreateOffer();
  ASSERT_TRUE(offer.ok()) << offer.error().Message();
  ASSERT_FALSE(a.SetLocalDescription(*offer));
  ASSERT_TRUE(a.GatheringComplete()->WaitFor(kWait));
  auto full = a.LocalDescription();
  ASSERT_TRUE(full);
  ASSERT_NE(full->sdp.find("a=candidate:"), std::string::npos);
  ASSERT_FALSE(b.SetRemoteDescription({"offer", full->sdp}));
  auto answer = b.CreateAnswer();
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  ASSERT_FALSE(b.SetLocalDescription(*answer));
  ASSERT_TRUE(b.GatheringComplete()->WaitFor(kWait));
  auto fullAnswer = b.LocalDescription();
  ASSERT_TRUE(fullAnswer);
  EXPECT_EQ(fullAnswer->type, "answer");
  std::string sdp = fullAnswer->sdp;
  if (editAnswer) editAnswer(sdp);
  ASSERT_FALSE(a.SetRemoteDescription({"answer", sdp}));
  EXPECT_EQ(a.GetSignalingState(), SignalingState::kStable);
  EXPECT_EQ(b.GetSignalingState(), SignalingState::kStable);
}

std::shared_ptr<PeerConnection> Voice(PeerConnectionConfig cfg = FastConfig(),
                                      std::shared_ptr<StatsReader>* stats = nullptr) {
  auto recipe = VoiceRecipe(true, OnlyLoopback, "127.0.0.1:9987", [stats](std::shared_ptr<StatsReader> r) {
    if (stats) *stats = r;
  });
  EXPECT_TRUE(recipe.ok());
  auto pc = PeerConnection::Create(std::move(*recipe), std::move(cfg));
  EXPECT_TRUE(pc.ok()) << pc.error().Message();
  return *pc;
}

RtpPacket VoicePacket(uint16_t seq, uint16_t ext, uint8_t flags) {
  RtpPacket p;
  p.payloadType = 111;
  p.sequence = seq;
  p.timestamp = 960u * seq;
  p.payload.assign(160, static_cast<uint8_t>(seq));
  if (ext) p.SetExtension(static_cast<uint8_t>(ext), {flags, 0x07});
  return p;
}

// RemoteOffer: an offer of the server with audio sections of the given mids.
std::string RemoteOffer(int firstMid, int count) {
  std::string fp = "sha-256 ";
  for (int i = 0; i < 32; ++i) fp += (i ? ":AB" : "AB");
  std::string sdp = "v=0\r\no=- 5 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE";
  for (int i = 0; i < count; ++i) sdp += " " + std::to_string(firstMid + i);
  sdp += "\r\na=ice-ufrag:srvU\r\na=ice-pwd:serverPasswordServerPassword\r\na=fingerprint:" + fp +
         "\r\na=setup:actpass\r\n";
  for (int i = 0; i < count; ++i) {
    sdp += "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:" +
           std::to_string(firstMid + i) +
           "\r\na=sendonly\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n";
  }
  return sdp;
}

// Offers that keep naming new sections cannot grow the transceivers
// without end: beyond the limit the offer is refused and nothing changes.
TEST(PeerConnection, RemoteOffersCannotGrowTransceiversWithoutEnd) {
  auto pc = Voice();
  ASSERT_TRUE(pc);
  auto track = LocalTrack::Create(OpusCodec(), "audio", "voxharbor");
  ASSERT_TRUE(pc->AddTransceiver(MediaKind::kAudio, Direction::kSendRecv, track).ok());
  ASSERT_FALSE(pc->SetRemoteDescription({"offer", RemoteOffer(0, 40)}));
  auto answer = pc->CreateAnswer();
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  ASSERT_FALSE(pc->SetLocalDescription(*answer));
  ASSERT_EQ(pc->Transceivers().size(), 40u);

  // A later offer with 40 other mids: 80 sections in all.
  base::Error err = pc->SetRemoteDescription({"offer", RemoteOffer(100, 40)});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "rtc: too many media sections");
  EXPECT_EQ(pc->GetSignalingState(), SignalingState::kStable);
  auto trs = pc->Transceivers();
  ASSERT_EQ(trs.size(), 40u);
  EXPECT_EQ(trs[0]->Mid(), "0");
  EXPECT_EQ(trs[39]->Mid(), "39");

  // The same sections again, with new ones up to the limit, are taken.
  std::string again = RemoteOffer(0, static_cast<int>(kMaxMediaSections));
  ASSERT_FALSE(pc->SetRemoteDescription({"offer", again}));
  EXPECT_EQ(pc->Transceivers().size(), kMaxMediaSections);
  ASSERT_FALSE(pc->Close());
}

TEST(PeerConnection, VoiceBothWaysWithExtensionAndRTT) {
  std::shared_ptr<StatsReader> statsA;
  auto a = Voice(FastConfig(), &statsA);
  auto b = Voice();
  ASSERT_TRUE(a && b && statsA);
  StateLog la, lb;
  la.Attach(*a);
  lb.Attach(*b);
  TrackSink ta, tb;
  ta.Attach(*a);
  tb.Attach(*b);
  auto trackA = LocalTrack::Create(OpusCodec(), "audio", "voxharbor");
  auto trackB = LocalTrack::Create(OpusCodec(), "audio", "voxharbor");
  auto senderA = a->AddTrack(trackA);
  ASSERT_TRUE(senderA.ok());
  auto senderB = b->AddTrack(trackB);
  ASSERT_TRUE(senderB.ok());
  Negotiate(*a, *b);
  ASSERT_TRUE(la.WaitFor(PCState::kConnected));
  ASSERT_TRUE(lb.WaitFor(PCState::kConnected));
  EXPECT_TRUE(la.Saw(PCState::kConnecting));

  uint16_t extA = (*senderA)->ExtensionID(kAudioMetaURI);
  uint16_t extB = (*senderB)->ExtensionID(kAudioMetaURI);
  ASSERT_NE(extA, 0);
  ASSERT_NE(extB, 0);
  for (uint16_t i = 0; i < 20; ++i) {
    ASSERT_FALSE(trackA->WriteRTP(VoicePacket(i, extA, 0x02)));
    ASSERT_FALSE(trackB->WriteRTP(VoicePacket(100 + i, extB, 0x05)));
  }
  for (auto [sink, firstSeq, flags] : {std::tuple{&tb, 0, 0x02}, std::tuple{&ta, 100, 0x05}}) {
    auto remote = sink->Get();
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->ID(), "audio");
    EXPECT_EQ(remote->StreamID(), "voxharbor");
    uint16_t downExt = sink->receiver->ExtensionID(kAudioMetaURI);
    ASSERT_NE(downExt, 0);
    remote->SetReadDeadline(std::chrono::steady_clock::now() + kWait);
    std::vector<uint8_t> buf(1500);
    for (int i = 0; i < 20; ++i) {
      auto n = remote->ReadRTP(buf);
      ASSERT_TRUE(n.ok()) << n.error().Message();
      auto pkt = ParseRTP(std::span(buf).first(*n));
      ASSERT_TRUE(pkt.ok());
      EXPECT_EQ(pkt->payloadType, 111);
      EXPECT_EQ(pkt->sequence, firstSeq + i);
      EXPECT_EQ(pkt->payload, std::vector<uint8_t>(160, static_cast<uint8_t>(firstSeq + i)));
      const RtpExtension* meta = pkt->Extension(static_cast<uint8_t>(downExt));
      ASSERT_NE(meta, nullptr);
      EXPECT_EQ(meta->data, (std::vector<uint8_t>{static_cast<uint8_t>(flags), 0x07}));
    }
  }

  // Sender and receiver reports give a round trip (loopback: a few ms,
  // checked only for plausibility so that a busy machine's scheduling
  // delays do not fail it); keep sending so that the reports cover our
  // source.
  auto deadline = std::chrono::steady_clock::now() + kWait;
  std::optional<OutboundStats> out;
  for (uint16_t i = 20; std::chrono::steady_clock::now() < deadline; ++i) {
    ASSERT_FALSE(trackA->WriteRTP(VoicePacket(i, extA, 0)));
    out = statsA->Outbound((*senderA)->SSRC());
    if (out && out->haveRemote && out->rtt > 0ns) break;
    std::this_thread::sleep_for(5ms);  // packet pacing, not synchronisation
  }
  ASSERT_TRUE(out && out->haveRemote);
  EXPECT_GT(out->rtt, 0ns);
  EXPECT_LT(out->rtt, 2s);
  EXPECT_GE(out->packetsSent, 20u);

  ASSERT_FALSE(a->Close());
  EXPECT_TRUE(la.Saw(PCState::kClosed));
  EXPECT_EQ(a->ConnectionState(), PCState::kClosed);
  ASSERT_FALSE(b->Close());
}

// DropOnce: drops the first sending of chosen sequence numbers.
class DropOnce final : public MediaHandler {
 public:
  explicit DropOnce(std::set<uint16_t> seqs) : seqs_(std::move(seqs)) {}
  void Outgoing(Messages& msgs, const SendFn&) override {
    std::erase_if(msgs, [&](const Message& m) {
      return m.kind == PacketKind::kRTP && seqs_.erase(PeekSequence(m.data)) > 0;
    });
  }

 private:
  std::set<uint16_t> seqs_;
};

TEST(PeerConnection, VideoNackResendAndPLI) {
  auto up = ScreenPublishRecipe(true, OnlyLoopback, "127.0.0.1");
  auto down = ScreenWatchRecipe(true, OnlyLoopback, "127.0.0.1");
  PeerConnectionConfig upCfg = FastConfig();
  upCfg.extraHandlers.push_back(std::make_shared<DropOnce>(std::set<uint16_t>{5, 6}));
  auto a = PeerConnection::Create(std::move(*up), upCfg);
  auto b = PeerConnection::Create(std::move(*down), FastConfig());
  ASSERT_TRUE(a.ok() && b.ok());
  StateLog la, lb;
  la.Attach(**a);
  lb.Attach(**b);
  TrackSink tb;
  tb.Attach(**b);
  auto track = LocalTrack::Create(H264Codec(), "s5", "voxharbor-screen");
  auto tr = (*a)->AddTransceiver(MediaKind::kVideo, Direction::kSendOnly, track);
  ASSERT_TRUE(tr.ok());
  Negotiate(**a, **b);
  ASSERT_TRUE(la.WaitFor(PCState::kConnected));
  ASSERT_TRUE(lb.WaitFor(PCState::kConnected));

  for (uint16_t i = 0; i < 10; ++i) {
    RtpPacket p;
    p.sequence = i;
    p.timestamp = 3000;
    p.marker = i == 9;
    p.payload.assign(1000, static_cast<uint8_t>(i));
    ASSERT_FALSE(track->WriteRTP(p));
  }
  auto remote = tb.Get();
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->ID(), "s5");
  EXPECT_EQ(remote->PayloadType(), 102);
  remote->SetReadDeadline(std::chrono::steady_clock::now() + kWait);
  std::set<uint16_t> got;
  std::vector<uint8_t> buf(1500);
  while (got.size() < 10) {
    auto n = remote->ReadRTP(buf);
    ASSERT_TRUE(n.ok()) << n.error().Message() << " after " << got.size();
    got.insert(PeekSequence(std::span(buf).first(*n)));
  }
  EXPECT_EQ(got.size(), 10u);  // 5 and 6 arrived as resends

  // A picture loss indication from the watcher reaches the publisher.
  // RTCP is queued for a sender from its first read on, so requests go
  // out until the reader sees one.
  auto sender = (*tr)->Sender();
  ASSERT_TRUE(sender);
  std::atomic<bool> seen{false};
  std::thread asker([&] {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!seen.load() && std::chrono::steady_clock::now() < end) {
      base::IgnoreError(remote->RequestKeyframe());  // fails once closed
      std::this_thread::sleep_for(20ms);
    }
  });
  struct Stop {
    std::atomic<bool>& seen;
    std::thread& t;
    ~Stop() {
      seen.store(true);
      t.join();
    }
  } stop{seen, asker};
  bool sawPLI = false;
  while (!sawPLI) {
    auto n = sender->ReadRTCP(buf);
    ASSERT_TRUE(n.ok());
    auto pkts = ParseRTCP(std::span(buf).first(*n));
    ASSERT_TRUE(pkts.ok());
    for (const auto& p : *pkts) {
      if (auto* pli = std::get_if<Pli>(&p)) sawPLI = pli->mediaSSRC == sender->SSRC();
    }
  }
  EXPECT_TRUE(sawPLI);
  ASSERT_FALSE((*a)->Close());
  ASSERT_FALSE((*b)->Close());
  // Reads end once closed.
  EXPECT_EQ(remote->ReadRTP(buf).error(), kErrTrackClosed);
}

TEST(PeerConnection, WrongFingerprintNeverConnects) {
  auto a = Voice();
  auto b = Voice();
  StateLog la, lb;
  la.Attach(*a);
  lb.Attach(*b);
  ASSERT_TRUE(a->AddTrack(LocalTrack::Create(OpusCodec(), "audio", "voxharbor")).ok());
  auto other = Certificate::Generate();
  Negotiate(*a, *b, [&](std::string& sdp) {
    // The answer names a certificate that b does not use.
    std::string out;
    size_t pos = 0, p;
    while ((p = sdp.find("a=fingerprint:", pos)) != std::string::npos) {
      size_t e = sdp.find("\r\n", p);
      out += sdp.substr(pos, p - pos) + "a=fingerprint:" + (*other)->Fingerprint();
      pos = e;
    }
    sdp = out + sdp.substr(pos);
  });
  ASSERT_TRUE(la.WaitFor(PCState::kFailed));
  EXPECT_FALSE(la.Saw(PCState::kConnected));
  ASSERT_FALSE(a->Close());
  ASSERT_FALSE(b->Close());
  EXPECT_FALSE(lb.Saw(PCState::kConnected) && la.Saw(PCState::kConnected));
}

// Tracks: every remote track announced, waitable.
struct Tracks {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<RemoteTrack>> all;
  void Attach(PeerConnection& pc) {
    pc.OnTrack([this](std::shared_ptr<RemoteTrack> t, std::shared_ptr<RtpReceiver>) {
      std::lock_guard lock(mu);
      all.push_back(t);
      cv.notify_all();
    });
  }
  std::shared_ptr<RemoteTrack> Wait(size_t n) {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, kWait, [&] { return all.size() >= n; })) return nullptr;
    return all[n - 1];
  }
};

// ReadSeq: the sequence number of the next packet of a track.
std::optional<uint16_t> ReadSeq(RemoteTrack& t) {
  std::vector<uint8_t> buf(1500);
  t.SetReadDeadline(std::chrono::steady_clock::now() + kWait);
  auto n = t.ReadRTP(buf);
  if (!n.ok()) return std::nullopt;
  return PeekSequence(std::span(buf).first(*n));
}

TEST(PeerConnection, RenegotiationAddsRemovesAndReusesSections) {
  auto a = Voice();
  auto b = Voice();
  StateLog la, lb;
  la.Attach(*a);
  lb.Attach(*b);
  Tracks tb;
  tb.Attach(*b);
  auto t1 = LocalTrack::Create(OpusCodec(), "audio", "voxharbor");
  ASSERT_TRUE(a->AddTrack(t1).ok());
  Negotiate(*a, *b);
  ASSERT_TRUE(la.WaitFor(PCState::kConnected));
  ASSERT_TRUE(lb.WaitFor(PCState::kConnected));
  ASSERT_FALSE(t1->WriteRTP(VoicePacket(1, 0, 0)));
  auto r1 = tb.Wait(1);
  ASSERT_TRUE(r1);
  EXPECT_EQ(ReadSeq(*r1), 1);

  // A second track: a new section on the same connection.
  auto t2 = LocalTrack::Create(OpusCodec(), "audio2", "voxharbor");
  auto s2 = a->AddTrack(t2);
  ASSERT_TRUE(s2.ok());
  Negotiate(*a, *b);
  ASSERT_EQ(a->Transceivers().size(), 2u);
  ASSERT_EQ(b->Transceivers().size(), 2u);
  EXPECT_EQ(b->Transceivers()[1]->Mid(), a->Transceivers()[1]->Mid());
  ASSERT_FALSE(t2->WriteRTP(VoicePacket(50, 0, 0)));
  auto r2 = tb.Wait(2);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->ID(), "audio2");
  EXPECT_EQ(ReadSeq(*r2), 50);
  ASSERT_FALSE(t1->WriteRTP(VoicePacket(2, 0, 0)));
  EXPECT_EQ(ReadSeq(*r1), 2);  // the first track keeps flowing

  // Removing it leaves the section, without a sender; a new track reuses it.
  ASSERT_FALSE(a->RemoveTrack(*s2));
  Negotiate(*a, *b);
  EXPECT_EQ(a->Transceivers()[1]->CurrentDirection(), Direction::kInactive);
  ASSERT_FALSE(t2->WriteRTP(VoicePacket(51, 0, 0)));  // dropped: no longer sent
  auto t3 = LocalTrack::Create(OpusCodec(), "audio3", "voxharbor");
  ASSERT_TRUE(a->AddTrack(t3).ok());
  ASSERT_EQ(a->Transceivers().size(), 2u);
  Negotiate(*a, *b);
  ASSERT_EQ(b->Transceivers().size(), 2u);
  ASSERT_FALSE(t3->WriteRTP(VoicePacket(70, 0, 0)));
  auto r3 = tb.Wait(3);
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->ID(), "audio3");
  EXPECT_EQ(ReadSeq(*r3), 70);
  std::vector<uint8_t> buf(1500);
  EXPECT_EQ(r2->ReadRTP(buf).error(), kErrTrackClosed);  // replaced by the new source

  // The connection was never rebuilt.
  EXPECT_FALSE(la.Saw(PCState::kFailed));
  EXPECT_EQ(a->ConnectionState(), PCState::kConnected);
  EXPECT_EQ(b->ConnectionState(), PCState::kConnected);
  ASSERT_FALSE(a->Close());
  ASSERT_FALSE(b->Close());
}

TEST(PeerConnection, SignalingErrors) {
  auto a = Voice();
  EXPECT_EQ(a->CreateAnswer().error(), kErrWrongState);
  EXPECT_EQ(a->SetRemoteDescription({"answer", "v=0\r\n"}), kErrWrongState);
  EXPECT_EQ(a->SetRemoteDescription({"pranswer", "v=0\r\n"}).Message(), "rtc: invalid description type");
  EXPECT_EQ(a->SetRemoteDescription({"offer", "x"}).Message(), "rtc: sdp: line 1: malformed line");
  EXPECT_EQ(a->AddICECandidate("candidate:1 1 udp 1 127.0.0.1 9 typ host").Message(),
            "rtc: no remote description");
  EXPECT_EQ(a->CreateOffer().error().Message(), "rtc: nothing to offer");
  ASSERT_FALSE(a->Close());
  EXPECT_EQ(a->CreateOffer().error(), kErrPCClosed);
  EXPECT_FALSE(a->Close());  // twice is fine
}

// ---------------------------------------------------------------- lifetimes

// Holder: the only strong reference to a connection, dropped from inside a
// callback; the test waits for the drop and for the threads to end.
struct Holder {
  std::mutex mu;
  std::shared_ptr<PeerConnection> pc;
  base::Signal dropped;
  void Drop() {
    std::shared_ptr<PeerConnection> last;
    {
      std::lock_guard lock(mu);
      last = std::move(pc);
    }
    last.reset();  // the connection ends here, on the callback's thread
    dropped.Close();
  }
};

// Settled: every connection thread of the process has ended.
bool Settled() {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (SerialExecutor::Running() > 0 || IceTransport::RunningThreads() > 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}


// Offering: a connection with something to offer.
std::shared_ptr<PeerConnection> Offering() {
  auto pc = Voice();
  EXPECT_TRUE(pc->AddTrack(LocalTrack::Create(OpusCodec(), "audio", "x")).ok());
  return pc;
}

TEST(PeerConnectionLifetime, LastReferenceDroppedInsideTheStateCallback) {
  for (int i = 0; i < kLifetimeRounds; ++i) {
    SCOPED_TRACE(i);
    Holder h;
    auto pc = Offering();
    {
      std::lock_guard lock(h.mu);
      h.pc = pc;
    }
    pc->OnConnectionStateChange([&h](PCState) { h.Drop(); });
    auto offer = pc->CreateOffer();
    ASSERT_TRUE(offer.ok());
    ASSERT_FALSE(pc->SetLocalDescription(*offer));  // gathering: "connecting"
    pc.reset();
    ASSERT_TRUE(h.dropped.WaitFor(kWait));
  }
  EXPECT_TRUE(Settled());
}

TEST(PeerConnectionLifetime, CloseFromInsideTheStateCallback) {
  auto pc = Offering();
  StateLog log;
  std::weak_ptr<PeerConnection> weak = pc;
  pc->OnConnectionStateChange([&log, weak](PCState s) {
    if (auto p = weak.lock(); p && s == PCState::kConnecting) {
      EXPECT_FALSE(p->Close());
    }
    std::lock_guard lock(log.mu);
    log.seen.push_back(s);
    log.cv.notify_all();
  });
  auto offer = pc->CreateOffer();
  ASSERT_TRUE(offer.ok());
  ASSERT_FALSE(pc->SetLocalDescription(*offer));
  ASSERT_TRUE(log.WaitFor(PCState::kClosed)) << "the close is reported after the callback that asked for it";
  EXPECT_EQ(pc->ConnectionState(), PCState::kClosed);
  pc.reset();
  EXPECT_TRUE(Settled());
}

// The owner drops its last reference from its own thread while a state
// callback runs, held by the test: the drop waits for that callback, has
// ended the transports' threads when it returns, and no callback runs
// after it. (The executor's own thread may still be on its way out: its
// counter drops just after its last function.) (Internal threads must not keep the connection itself alive,
// or its end would run later on one of them, behind the callback.)
TEST(PeerConnectionLifetime, LastReferenceDroppedWhileACallbackRuns) {
  ASSERT_TRUE(Settled());
  // Shared with the callback, which may outlive this test on a faulty build.
  struct Probe {
    base::Signal entered, release, returned;
    std::atomic<bool> dropped{false};
    std::atomic<int> late{0};
  };
  auto probe = std::make_shared<Probe>();
  auto pc = Offering();
  pc->OnConnectionStateChange([probe](PCState) {
    if (probe->dropped.load()) probe->late.fetch_add(1);
    if (probe->entered.Close()) {
      probe->release.WaitFor(kWait);
      probe->returned.Close();
    }
  });
  auto offer = pc->CreateOffer();
  ASSERT_TRUE(offer.ok());
  ASSERT_FALSE(pc->SetLocalDescription(*offer));  // gathering: "connecting"
  ASSERT_TRUE(probe->entered.WaitFor(kWait));

  // The callback is let go once the drop has begun: the connection can no
  // longer be reached.
  std::weak_ptr<PeerConnection> weak = pc;
  std::thread opener([probe, weak] {
    for (auto end = std::chrono::steady_clock::now() + kWait;
         !weak.expired() && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(1ms);
    }
    probe->release.Close();
  });
  pc.reset();
  probe->dropped.store(true);
  const bool callbackReturned = probe->returned.IsClosed();
  const int iceThreads = IceTransport::RunningThreads();
  opener.join();
  EXPECT_TRUE(callbackReturned) << "the drop returned while the callback still ran";
  EXPECT_EQ(iceThreads, 0) << "the ICE transport outlived the drop";
  EXPECT_TRUE(Settled());
  EXPECT_EQ(probe->late.load(), 0) << "a callback ran after the last reference was dropped";
}

// Gate: holds the first packet sent through the chain after it is armed
// until released.
class Gate final : public MediaHandler {
 public:
  void Outgoing(Messages&, const SendFn&) override {
    if (!armed.exchange(false)) return;
    entered.Close();
    release.WaitFor(kWait);
  }
  std::atomic<bool> armed{false};
  base::Signal entered, release;
};

// The last reference dropped while an application's thread is inside a
// track's write or keyframe request: the connection ends on the dropping
// thread there and then (the other end hears its close while the call is
// still held), not later on the application's thread when the call returns.
TEST(PeerConnectionLifetime, LastReferenceDroppedWhileATrackSends) {
  struct Case {
    const char* name;
    bool keyframe;  // b asks for a keyframe and b is dropped; else a writes and a is dropped
  };
  for (const Case& c : {Case{"a track write", false}, Case{"a keyframe request", true}}) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<Gate>();
    PeerConnectionConfig held = FastConfig();
    held.extraHandlers.push_back(gate);
    StateLog la, lb;  // outlive the connections
    auto a = c.keyframe ? Voice() : Voice(held);
    auto b = c.keyframe ? Voice(held) : Voice();
    auto track = LocalTrack::Create(OpusCodec(), "audio", "a");
    ASSERT_TRUE(a->AddTrack(track).ok());
    ASSERT_TRUE(b->AddTrack(LocalTrack::Create(OpusCodec(), "audio", "b")).ok());
    la.Attach(*a);
    lb.Attach(*b);
    TrackSink tb;
    tb.Attach(*b);
    Negotiate(*a, *b);
    ASSERT_TRUE(la.WaitFor(PCState::kConnected));
    ASSERT_TRUE(lb.WaitFor(PCState::kConnected));
    ASSERT_FALSE(track->WriteRTP(VoicePacket(1, 0, 0)));
    std::shared_ptr<RemoteTrack> remote = tb.Get();
    ASSERT_TRUE(remote);

    gate->armed.store(true);
    std::thread app([&] {
      if (c.keyframe) {
        base::IgnoreError(remote->RequestKeyframe());
      } else {
        base::IgnoreError(track->WriteRTP(VoicePacket(2, 0, 0)));
      }
    });
    if (!gate->entered.WaitFor(kWait)) {
      gate->release.Close();
      app.join();
      FAIL() << "the call never reached the handler chain";
    }
    StateLog& other = c.keyframe ? la : lb;
    bool heard = false;
    std::thread releaser([&] {
      heard = other.WaitFor(PCState::kClosed);
      gate->release.Close();
    });
    (c.keyframe ? b : a).reset();
    releaser.join();
    app.join();
    EXPECT_TRUE(heard) << "the connection ended only when the held call returned";
  }
  EXPECT_TRUE(Settled());
}

// A pair whose answering side (b) is held only by `h`; a sends voice.
struct TrackPair {
  std::shared_ptr<PeerConnection> a = Voice();
  std::shared_ptr<LocalTrack> track = LocalTrack::Create(OpusCodec(), "audio", "a");
  StateLog la;
};

TEST(PeerConnectionLifetime, LastReferenceDroppedInsideTheTrackCallbackOrCloseThere) {
  for (int i = 0; i < kLifetimeRounds; ++i) {
    SCOPED_TRACE(i);
    const bool close = i % 2 == 1;  // every other round closes first, then drops
    TrackPair p;
    ASSERT_TRUE(p.a->AddTrack(p.track).ok());
    p.la.Attach(*p.a);
    Holder h;
    auto b = Voice();
    {
      std::lock_guard lock(h.mu);
      h.pc = b;
    }
    ASSERT_TRUE(b->AddTrack(LocalTrack::Create(OpusCodec(), "audio", "b")).ok());
    b->OnTrack([&h, close](std::shared_ptr<RemoteTrack>, std::shared_ptr<RtpReceiver>) {
      if (close) {
        std::lock_guard lock(h.mu);
        if (h.pc) {
          EXPECT_FALSE(h.pc->Close());
        }
      }
      h.Drop();
    });
    Negotiate(*p.a, *b);
    b.reset();
    ASSERT_TRUE(p.la.WaitFor(PCState::kConnected));
    // Packets until b has seen its track and gone.
    for (uint16_t seq = 0; !h.dropped.IsClosed(); ++seq) {
      ASSERT_LT(seq, 2000) << "no track reached the callback";
      ASSERT_FALSE(p.track->WriteRTP(VoicePacket(seq, 0, 0)));
      h.dropped.WaitFor(2ms);
    }
    ASSERT_FALSE(p.a->Close());
  }
  EXPECT_TRUE(Settled());
}

TEST(PeerConnectionLifetime, CreationFailsWithoutARandomSource) {
  SetRandomSourceForTest([](std::span<uint8_t>) { return base::NewError("no entropy"); });
  auto recipe = VoiceRecipe(true, OnlyLoopback, "127.0.0.1:9987", [](std::shared_ptr<StatsReader>) {});
  ASSERT_TRUE(recipe.ok());
  auto pc = PeerConnection::Create(std::move(*recipe), FastConfig());
  SetRandomSourceForTest(nullptr);
  ASSERT_FALSE(pc.ok());
  EXPECT_TRUE(base::Is(pc.error(), kErrRandomSource));
  EXPECT_EQ(pc.error().Message(), "rtc: random source failed");

  // A sender's SSRC and the ICE tie-breaker fail the same way.
  auto ok = Voice();
  SetRandomSourceForTest([](std::span<uint8_t>) { return base::NewError("no entropy"); });
  auto sender = ok->AddTrack(LocalTrack::Create(OpusCodec(), "audio", "x"));
  auto offer = ok->CreateOffer();  // makes the ICE transport
  SetRandomSourceForTest(nullptr);
  ASSERT_FALSE(sender.ok());
  EXPECT_TRUE(base::Is(sender.error(), kErrRandomSource));
  ASSERT_FALSE(offer.ok());
  EXPECT_TRUE(base::Is(offer.error(), kErrRandomSource)) << offer.error().Message();
}

TEST(PeerConnectionLifetime, CreationFailsWhenItsThreadCannotStart) {
  FailTaskStartsForTest(1);
  auto recipe = VoiceRecipe(true, OnlyLoopback, "127.0.0.1:9987", [](std::shared_ptr<StatsReader>) {});
  ASSERT_TRUE(recipe.ok());
  auto pc = PeerConnection::Create(std::move(*recipe), FastConfig());
  FailTaskStartsForTest(0);
  ASSERT_FALSE(pc.ok());
  EXPECT_EQ(pc.error().Message(), "rtc: cannot start the connection's thread");
}

TEST(PeerConnectionLifetime, AThrowingCallbackIsCountedAndTheConnectionGoesOn) {
  auto pc = Offering();
  StateLog log;
  pc->OnConnectionStateChange([&log](PCState s) {
    {
      std::lock_guard lock(log.mu);
      log.seen.push_back(s);
      log.cv.notify_all();
    }
    if (s == PCState::kConnecting) throw std::runtime_error("callback fault");
  });
  auto offer = pc->CreateOffer();
  ASSERT_TRUE(offer.ok());
  ASSERT_FALSE(pc->SetLocalDescription(*offer));
  ASSERT_TRUE(log.WaitFor(PCState::kConnecting));
  ASSERT_FALSE(pc->Close());
  ASSERT_TRUE(log.WaitFor(PCState::kClosed)) << "later callbacks still run";
  EXPECT_EQ(pc->Faults(), 1u);
}

TEST(PeerConnectionLifetime, ARemoteCloseIsReportedAsClosed) {
  StateLog la;  // outlives the connections that report to it
  auto a = Offering();
  auto b = Voice();
  la.Attach(*a);
  Negotiate(*a, *b);
  ASSERT_TRUE(la.WaitFor(PCState::kConnected));
  for (auto end = std::chrono::steady_clock::now() + kWait; b->ConnectionState() != PCState::kConnected;) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(b->Close());  // sends close_notify; a's ICE stays up for a while
  ASSERT_TRUE(la.WaitFor(PCState::kClosed));
  EXPECT_EQ(a->ConnectionState(), PCState::kClosed);
  std::lock_guard lock(la.mu);
  auto up = std::find(la.seen.begin(), la.seen.end(), PCState::kConnected);
  ASSERT_NE(up, la.seen.end());
  ASSERT_NE(up + 1, la.seen.end());
  EXPECT_EQ(up[1], PCState::kClosed) << "not \"connecting\" again";
  ASSERT_FALSE(a->Close());
}

// Offered: the full local offer of `pc` (all candidates).
std::string Offered(PeerConnection& pc) {
  auto offer = pc.CreateOffer();
  EXPECT_TRUE(offer.ok());
  EXPECT_FALSE(pc.SetLocalDescription(*offer));
  EXPECT_TRUE(pc.GatheringComplete()->WaitFor(kWait));
  return pc.LocalDescription()->sdp;
}

std::string Without(std::string sdp, std::string_view attribute) {
  for (size_t p = sdp.find(attribute); p != std::string::npos; p = sdp.find(attribute)) {
    sdp.erase(p, sdp.find("\r\n", p) + 2 - p);
  }
  return sdp;
}

TEST(PeerConnectionNegotiation, ARefusedRemoteOfferChangesNothing) {
  auto server = Offering();
  const std::string offer = Offered(*server);
  auto pc = Offering();  // one transceiver without a mid, ready to take the offer's section
  ASSERT_EQ(pc->Transceivers().size(), 1u);

  for (const std::string& bad : {Without(offer, "a=ice-pwd:"), Without(offer, "a=fingerprint:")}) {
    EXPECT_TRUE(pc->SetRemoteDescription({"offer", bad}));
    EXPECT_EQ(pc->Transceivers().size(), 1u);
    EXPECT_EQ(pc->Transceivers()[0]->Mid(), "") << "no mid given by a refused offer";
    EXPECT_EQ(pc->GetSignalingState(), SignalingState::kStable);
    EXPECT_FALSE(pc->RemoteDescription());
  }
  // A refused offer made no controlled ICE agent: our own offer still works,
  // and after it the whole offer is taken as before.
  ASSERT_FALSE(pc->SetRemoteDescription({"offer", offer}));
  EXPECT_EQ(pc->Transceivers()[0]->Mid(), "0");
  EXPECT_EQ(pc->GetSignalingState(), SignalingState::kHaveRemoteOffer);
}

TEST(PeerConnectionNegotiation, ARefusedRemoteAnswerChangesNothing) {
  StateLog la;  // outlives the connections that report to it
  auto a = Offering();
  auto wrong = Voice();
  auto right = Voice();
  const std::string offer = Offered(*a);
  auto answerOf = [&](PeerConnection& b) {
    EXPECT_FALSE(b.SetRemoteDescription({"offer", offer}));
    auto answer = b.CreateAnswer();
    EXPECT_TRUE(answer.ok());
    EXPECT_FALSE(b.SetLocalDescription(*answer));
    EXPECT_TRUE(b.GatheringComplete()->WaitFor(kWait));
    return b.LocalDescription()->sdp;
  };
  std::string bad = answerOf(*wrong);
  for (size_t p = bad.find("a=setup:active"); p != std::string::npos; p = bad.find("a=setup:active")) {
    bad.replace(p, 14, "a=setup:actpass");  // no role an answer may take
  }
  EXPECT_TRUE(a->SetRemoteDescription({"answer", bad}));
  EXPECT_EQ(a->GetSignalingState(), SignalingState::kHaveLocalOffer);
  EXPECT_FALSE(a->RemoteDescription());
  EXPECT_EQ(a->Transceivers()[0]->CurrentDirection(), Direction::kInactive);

  // The refused answer left no ICE credentials behind: another answerer's
  // answer (other credentials) is taken and connects.
  la.Attach(*a);
  ASSERT_FALSE(a->SetRemoteDescription({"answer", answerOf(*right)}));
  EXPECT_TRUE(la.WaitFor(PCState::kConnected));
}

}  // namespace
}  // namespace voxharbor::rtc
