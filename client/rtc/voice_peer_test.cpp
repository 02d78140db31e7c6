// The voice peer against a stand-in for the server built from our own
// PeerConnection over loopback in the same process: the server offers,
// reads what the peer sends, and forwards voice with the down audio-meta
// extension.
#include "client/rtc/voice_peer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>
#include <filesystem>

#include "client/rtc/internal/task_start.h"
#include "client/rtc/loopback_test_support.h"
#include "client/rtc/media/rtp.h"
#include "client/rtc/peer_connection.h"
#include "proto/audio_meta.h"

namespace voxharbor::rtc {
namespace {

using namespace std::chrono_literals;

using namespace testing_support;

// Waiting on a condition guarded by a mutex, with a deadline.
template <class Pred>
bool WaitUntil(std::mutex& mu, std::condition_variable& cv, Pred pred) {
  // The predicate runs with mu held, before the first wait and again at the deadline, so a
  // notification sent before the call is not lost. The return value is the predicate's last
  // result, not whether a wakeup came.
  std::unique_lock lock(mu);
  return cv.wait_for(lock, kWait, pred);
}

// Polls a lock-free condition (counters of the peer) with a deadline.
template <class Pred>
bool Eventually(Pred pred) {
  // The predicate is tried before the deadline is looked at, so it runs at least once. The loop
  // spins with a yield and no sleep, so the predicate may run a great many times and must be cheap
  // and free of side effects that add up.
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// FakeServer: the server's end of the voice connection.
class FakeServer {
 public:
  FakeServer() {
    auto recipe = VoiceRecipe(true, OnlyLoopback, "127.0.0.1:9987", [](std::shared_ptr<StatsReader>) {});
    EXPECT_TRUE(recipe.ok());
    PeerConnectionConfig cfg;
    // Reports every 50 ms let the round trip test see a receiver report soon after the peer's own
    // sender report, well before its wait runs out.
    cfg.reportInterval = 50ms;
    auto pc = PeerConnection::Create(std::move(*recipe), std::move(cfg));
    EXPECT_TRUE(pc.ok());
    pc_ = *pc;
    // The track is added before the first offer is created, so that offer already has the audio
    // section the server sends on. The sender is kept because MetaID asks it for the extension id.
    track_ = LocalTrack::Create(OpusCodec(), "audio", "server");
    auto sender = pc_->AddTrack(track_);
    EXPECT_TRUE(sender.ok());
    sender_ = *sender;
    // Registered in the constructor, before an offer can exist, so no remote track is missed. The
    // callback and the reader threads hold a plain this, which is why the destructor has to join
    // the readers before the members go.
    pc_->OnTrack([this](std::shared_ptr<RemoteTrack> t, std::shared_ptr<RtpReceiver>) {
      std::lock_guard lock(mu_);
      readers_.emplace_back([this, t] {
        std::vector<uint8_t> buf(kMaxRTPPacket);
        for (;;) {
          auto n = t->ReadRTP(buf);
          // A failed read is the reader's only way out; closing the connection in the destructor
          // has to bring it about. A packet that does not parse is merely passed over and never
          // shows up in got_.
          if (!n.ok()) return;
          auto p = ParseRTP(std::span<const uint8_t>(buf.data(), *n));
          if (!p.ok()) continue;
          // This is not a second lock inside the first: the outer one is held by the thread that
          // runs the track callback, this one by the reader thread, once per packet.
          std::lock_guard lock(mu_);
          got_.push_back(std::move(*p));
          cv_.notify_all();
        }
      });
    });
  }
  ~FakeServer() {
    // Closing comes first because the readers block in ReadRTP. A join before the close would wait
    // for threads that have no reason to end.
    base::IgnoreError(pc_->Close());
    std::vector<std::thread> readers;
    {
      std::lock_guard lock(mu_);
      // The threads are moved out under the lock and joined after it is released. A reader may
      // still need mu_ to store its last packet, so joining with the lock held could deadlock.
      readers.swap(readers_);
    }
    for (auto& r : readers) r.join();
  }

  // Offer: a complete offer (all candidates), optionally edited.
  std::string Offer(const std::function<void(std::string&)>& edit = {}) {
    // The text is read back from LocalDescription after gathering, because the offer as created
    // does not hold the candidates gathered since. An Error tests true when it carries an error,
    // so EXPECT_FALSE stands for success here and in the tests below. A second call on the same
    // server makes a renegotiation offer.
    auto offer = pc_->CreateOffer();
    EXPECT_TRUE(offer.ok());
    EXPECT_FALSE(pc_->SetLocalDescription(*offer));
    EXPECT_TRUE(pc_->GatheringComplete()->WaitFor(kWait));
    std::string sdp = pc_->LocalDescription()->sdp;
    // The edit changes only what the peer gets to read; the server's own local description keeps
    // the unedited text.
    if (edit) edit(sdp);
    return sdp;
  }
  base::Error Answer(const proto::SDP& answer) { return pc_->SetRemoteDescription({answer.Type, answer.SDP}); }

  uint16_t MetaID() const { return sender_->ExtensionID(kAudioMetaURI); }

  // Forward: one voice packet with a down meta (or a raw extension payload).
  void Forward(uint16_t seq, std::vector<uint8_t> payload, std::optional<std::vector<uint8_t>> meta,
               uint16_t extID = 0) {
    // The RTP header numbers are the server's own and independent of those in the meta. Sequence 5
    // gives timestamp 4800 here, while the delivered packet shows whatever numbers the meta bytes
    // hold.
    RtpPacket p;
    p.payloadType = kOpusPayloadType;
    p.sequence = seq;
    p.timestamp = 960u * seq;
    p.payload = std::move(payload);
    // An extID of 0 stands for the negotiated id. A test passes its own id when the extension was
    // taken out of the offer and there is no negotiated one to use.
    if (meta) p.SetExtension(static_cast<uint8_t>(extID ? extID : MetaID()), std::move(*meta));
    ASSERT_FALSE(track_->WriteRTP(p));
  }

  // WaitPackets: the first n packets received from the peer.
  std::vector<RtpPacket> WaitPackets(size_t n) {
    std::unique_lock lock(mu_);
    // A timeout is not reported. The result is a copy of all that has arrived so far, which can be
    // fewer or more than n packets, so callers assert the size before they index into it.
    cv_.wait_for(lock, kWait, [&] { return got_.size() >= n; });
    return got_;
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return got_.size();
  }

  PeerConnection& pc() { return *pc_; }

 private:
  std::shared_ptr<PeerConnection> pc_;
  std::shared_ptr<LocalTrack> track_;
  std::shared_ptr<RtpSender> sender_;
  // Guards got_ and readers_, which the track callback, the reader threads and the test thread all
  // touch.
  std::mutex mu_;
  std::condition_variable cv_;
  // In order of arrival and never cleared, so counts run from the server's creation: a test that
  // has seen 5 packets waits for 7 to get the next 2.
  std::vector<RtpPacket> got_;
  std::vector<std::thread> readers_;
};

// PeerEvents: what the peer hands to the core.
struct PeerEvents {
  // Guards both lists. The callbacks from Make capture this, so a PeerEvents has to outlive the
  // peer; declaring it before the peer gives that order of destruction.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<State> states;
  std::vector<Packet> packets;

  Config Make() {
    Config c;
    c.IncludeLoopback = true;
    c.ServerAddr = "127.0.0.1:9987";
    c.InterfaceFilter = OnlyLoopback;
    c.OnState = [this](const State& s) {
      std::lock_guard lock(mu);
      states.push_back(s);
      cv.notify_all();
    };
    c.OnPacket = [this](Packet p) {
      std::lock_guard lock(mu);
      packets.push_back(std::move(p));
      cv.notify_all();
    };
    return c;
  }
  bool WaitState(std::string_view s, size_t count = 1) {
    // Counts how often the state was reported and does not look at the latest one. Since the list
    // is never cleared, waiting for a second connection means asking for "connected" with count 2.
    // The cast matches the signed result of std::count.
    return WaitUntil(mu, cv, [&] { return std::count(states.begin(), states.end(), s) >= static_cast<long>(count); });
  }
  std::vector<State> States() {
    std::lock_guard lock(mu);
    return states;
  }
  std::vector<Packet> WaitPackets(size_t n) {
    // As on the server's side, the result may be shorter or longer than n. With n = 0 it returns
    // at once, which serves to show that nothing has been delivered so far.
    std::unique_lock lock(mu);
    cv.wait_for(lock, kWait, [&] { return packets.size() >= n; });
    return packets;
  }
};

// Connect: the server offers, the peer answers, both come up.
void Connect(Peer& peer, FakeServer& server, PeerEvents& rec, size_t connectedCount = 1,
             const std::function<void(std::string&)>& edit = {}) {
  // The order is fixed: the peer must have answered before the server can apply the answer, and
  // only then can either side connect. connectedCount includes earlier connections of the same
  // peer. A failing ASSERT leaves only this function, and the calling test goes on.
  auto answer = peer.HandleOffer(base::Background(), {"offer", server.Offer(edit)});
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_EQ(answer->Type, "answer");
  EXPECT_NE(answer->SDP.find("a=candidate:"), std::string::npos) << "the answer carries its candidates";
  ASSERT_FALSE(server.Answer(*answer));
  ASSERT_TRUE(rec.WaitState(kStateConnected, connectedCount));
  // The server's end is up too, so nothing sent from here on is lost.
  ASSERT_TRUE(Eventually([&] { return server.pc().ConnectionState() == PCState::kConnected; }));
}

Frame VoiceFrame(uint8_t fill, base::MonoTime captured, bool start = false, bool end = false) {
  Frame f;
  // The fill byte tells frames apart on the receiving side. 960 samples at 48 kHz are 20 ms, the
  // step the tests use between capture times; a zero capture time means now.
  f.Payload.assign(80, fill);
  f.Samples = 960;
  f.TalkStart = start;
  f.TalkEnd = end;
  f.Captured = captured;
  return f;
}

std::optional<proto::DownMeta> UpMeta(const RtpPacket& p, uint16_t id) {
  const RtpExtension* e = p.Extension(static_cast<uint8_t>(id));
  // Anything but exactly two bytes gives nullopt, so a test that asserts a value also checks the
  // size of the up extension. DownMeta serves only as a carrier for the two bytes.
  if (!e || e->data.size() != 2) return std::nullopt;
  return proto::DownMeta{e->data[0], e->data[1], 0, 0};  // flags, whisper list in Speaker
}

TEST(VoicePeer, InvalidOffersAreRefusedBeforeAnything) {
  auto peer = Peer::New({});
  struct Case {
    const char* name;
    proto::SDP offer;
  };
  // The type is compared with its case, and 65537 bytes are one more than kMaxOfferSize. The 65536
  // byte offer after the loop checks the other side of that limit.
  const Case cases[] = {
      {"answer type", {"answer", "v=0\r\n"}},
      {"empty", {"offer", ""}},
      {"too long", {"offer", std::string(65537, 'a')}},
      {"type in capitals", {"Offer", "v=0\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = peer->HandleOffer(base::Background(), c.offer);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::Is(r.error(), kErrInvalidOffer));
    EXPECT_EQ(r.error().Message(), "rtc: invalid offer");
  }
  // 65536 bytes pass the size check (the stack then refuses the text).
  auto r = peer->HandleOffer(base::Background(), {"offer", std::string(65536, 'a')});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(base::Is(r.error(), kErrInvalidOffer));
  EXPECT_TRUE(r.error().Message().starts_with("rtc: set remote description: ")) << r.error().Message();
}

TEST(VoicePeer, BeforeAnyOffer) {
  PeerEvents rec;
  auto peer = Peer::New(rec.Make());
  EXPECT_EQ(peer->State(), "new");
  auto s = peer->Stats();
  EXPECT_EQ(s.State, "new");
  // The counters are unsigned, so a sum of 0 stands for zero in each of them.
  EXPECT_EQ(s.PacketsSent + s.PacketsReceived + s.BytesSent + s.BytesReceived, 0u);
  EXPECT_EQ(s.BitrateUp, 0);
  EXPECT_EQ(s.BitrateDown, 0);
  // The candidate is well formed, so the error can only come from the lack of a connection and not
  // from its text.
  auto err = peer->AddCandidate({"candidate:1 1 udp 1 127.0.0.1 9 typ host", std::nullopt, std::nullopt});
  EXPECT_TRUE(base::Is(err, kErrNoPeerConnection));
  EXPECT_EQ(err.Message(), "rtc: no peer connection");
  // Frames without a connection use no queue space forever and send nothing.
  peer->SendFrame(VoiceFrame(1, {}, true, true));
  EXPECT_TRUE(rec.States().empty()) << "the first state is not reported";
}

TEST(VoicePeer, CandidateLimits) {
  PeerEvents rec;
  FakeServer server;
  auto peer = Peer::New(rec.Make());
  Connect(*peer, server, rec);

  struct Case {
    const char* name;
    proto::ICECandidate cand;
    bool tooLong;
  };
  // A valid candidate that the cases pad or reuse. Filling it with spaces to exactly 1024 bytes
  // hits the length limit from below, while 1025 bytes and a mid of 65 lie one above their limits.
  const std::string host = "candidate:1 1 udp 2122260223 127.0.0.1 9 typ host";
  const Case cases[] = {
      {"1025 bytes", {std::string(1025, 'a'), std::nullopt, std::nullopt}, true},
      {"mid of 65 bytes", {host, std::string(65, 'm'), std::nullopt}, true},
      {"1024 bytes", {host + std::string(1024 - host.size(), ' '), std::nullopt, std::nullopt}, false},
      {"mid of 64 bytes", {host, std::string(64, 'm'), 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto err = peer->AddCandidate(c.cand);
    // Only the too-long error is compared, because a candidate within the limits may still be
    // refused for another reason, such as a mid that the connection does not know.
    EXPECT_EQ(base::Is(err, kErrCandidateTooLong), c.tooLong) << (err ? err.Message() : "no error");
    if (c.tooLong) {
      EXPECT_EQ(err.Message(), "rtc: candidate too long");
    }
  }
  // Two were counted above; 14 more fill the 16.
  for (int i = 0; i < 14; ++i) {
    // Foundation and port differ in each round, from 2 and 10 up to 15 and 23, so none repeats
    // another. With the two from the cases they make 16, which also shows that the two too-long
    // ones took no place in the count.
    auto err = peer->AddCandidate({"candidate:" + std::to_string(i + 2) + " 1 udp 2122260223 127.0.0.1 " +
                                       std::to_string(10 + i) + " typ host",
                                   std::nullopt, std::nullopt});
    EXPECT_FALSE(base::Is(err, kErrTooManyCandidates)) << i;
  }
  auto err = peer->AddCandidate({host, std::nullopt, std::nullopt});
  EXPECT_TRUE(base::Is(err, kErrTooManyCandidates));
  EXPECT_EQ(err.Message(), "rtc: too many remote candidates");

  // A fresh connection counts from 0 again.
  FakeServer other;
  // The count is 2 because the first connection's "connected" is still in the list; with 1 the
  // wait would end before this connection is up.
  Connect(*peer, other, rec, 2);
  EXPECT_FALSE(base::Is(peer->AddCandidate({host, std::nullopt, std::nullopt}), kErrTooManyCandidates));
}

TEST(VoicePeer, FramesCarryUpMetaThenTwoEndMarkers) {
  PeerEvents rec;
  FakeServer server;
  auto peer = Peer::New(rec.Make());
  Connect(*peer, server, rec);
  const uint16_t id = server.MetaID();
  ASSERT_NE(id, 0);

  const auto t0 = std::chrono::steady_clock::now();
  // All three frames of the spurt carry the same whisper list. The end markers are later expected
  // to repeat it, though no frame of their own brings it to them.
  auto a = VoiceFrame(1, t0, true);
  a.Whisper = true;
  a.WhisperList = 3;
  auto b = VoiceFrame(2, t0 + 20ms);
  b.Whisper = true;
  b.WhisperList = 3;
  auto c = VoiceFrame(3, t0 + 40ms, false, true);
  c.Whisper = true;
  c.WhisperList = 3;
  peer->SendFrame(a);
  peer->SendFrame(Frame{});            // no samples, no payload: ignored entirely
  peer->SendFrame(b);
  auto empty = VoiceFrame(9, t0 + 40ms);
  empty.Payload.clear();
  peer->SendFrame(empty);              // empty payload: ignored entirely
  peer->SendFrame(c);

  auto got = server.WaitPackets(5);
  ASSERT_EQ(got.size(), 5u);
  // The five packets are the three voiced frames and two markers, so the ignored frames used up no
  // sequence number. The cast matters because the start is random and the number wraps: from 65534
  // the five are 65534, 65535, 0, 1 and 2.
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].sequence, static_cast<uint16_t>(got[0].sequence + i)) << "consecutive sequence numbers";
    auto meta = UpMeta(got[i], id);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->Speaker, 3u) << "whisper list";
  }
  EXPECT_TRUE(got[0].marker);
  EXPECT_FALSE(got[1].marker);
  EXPECT_EQ(UpMeta(got[0], id)->Flags, proto::kMetaWhisper | proto::kMetaTalkStart);
  EXPECT_EQ(UpMeta(got[1], id)->Flags, proto::kMetaWhisper);
  EXPECT_EQ(UpMeta(got[2], id)->Flags, proto::kMetaWhisper | proto::kMetaTalkEnd);
  // Each frame moves the timestamp on by the samples of the one before it: 0, 960, 1920 from the
  // start, then 2880 for what follows the third frame.
  EXPECT_EQ(got[1].timestamp, got[0].timestamp + 960);
  EXPECT_EQ(got[2].timestamp, got[0].timestamp + 1920);
  EXPECT_EQ(got[2].payload, std::vector<uint8_t>(80, 3));
  // The two markers leave at different times but share one timestamp, as neither has samples that
  // would move it on.
  for (size_t i = 3; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(got[i].payload.empty());
    EXPECT_FALSE(got[i].marker);
    EXPECT_EQ(got[i].timestamp, got[0].timestamp + 2880) << "the timestamp after the last frame";
    EXPECT_EQ(UpMeta(got[i], id)->Flags, proto::kMetaWhisper | proto::kMetaTalkEnd);
  }

  // The next spurt starts 3 s after the last one ended: 144000 samples later.
  peer->SendFrame(VoiceFrame(4, t0 + 60ms + 3s, true));
  // Within a spurt only the sample counts count, whatever the capture time.
  peer->SendFrame(VoiceFrame(5, t0 + 60ms + 10s));
  // The last spurt ran to t0 + 60 ms, its third frame being captured at 40 ms and lasting 20 ms.
  // The gap comes from the capture times and not from the clock, so the test need not wait for 3
  // s. The five packets before were awaited first, so both markers were already out.
  got = server.WaitPackets(7);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[5].timestamp, got[0].timestamp + 2880 + 144000);
  EXPECT_EQ(got[6].timestamp, got[5].timestamp + 960);
  // The silence moves only the timestamp. The sequence number goes on by one, or the receiver
  // would take the pause for lost packets.
  EXPECT_EQ(got[5].sequence, static_cast<uint16_t>(got[0].sequence + 5));
  EXPECT_TRUE(got[5].marker);

  // The counters move just after the send returns, so the server may see the
  // last packet a moment before the sender has counted it.
  auto s = peer->Stats();
  for (auto until = std::chrono::steady_clock::now() + 2s;
       s.PacketsSent < 7u && std::chrono::steady_clock::now() < until;
       s = peer->Stats()) {
    std::this_thread::sleep_for(1ms);
  }
  // Five voiced packets and two markers. The extension's 8 bytes are 4 of header, 1 for id and
  // length, 2 of meta and 1 of padding, so the byte count is 5 * 100 + 2 * 20 = 540.
  EXPECT_EQ(s.PacketsSent, 7u);
  // 12 header bytes, 8 of the one-byte extension form, then the payload.
  EXPECT_EQ(s.BytesSent, 5u * (20 + 80) + 2u * 20);
  // Only frames pushed out of a full queue count as dropped; the two ignored ones do not.
  EXPECT_EQ(s.FramesDropped, 0u);
  EXPECT_EQ(s.State, "connected");
}

TEST(VoicePeer, NewFrameSuppressesMarkersNotYetSent) {
  PeerEvents rec;
  FakeServer server;
  auto peer = Peer::New(rec.Make());
  Connect(*peer, server, rec);
  const uint16_t id = server.MetaID();
  const auto t0 = std::chrono::steady_clock::now();
  // A long ending frame (1 s) leaves its first marker 1 s later; the next
  // spurt comes before that.
  auto end = VoiceFrame(1, t0, true, true);
  // 48000 samples are one second, far longer than the three sends take, so the next spurt is
  // queued well before the first marker is due.
  end.Samples = 48000;
  peer->SendFrame(end);
  peer->SendFrame(VoiceFrame(2, t0 + 1s, true, false));
  peer->SendFrame(VoiceFrame(3, t0 + 1s + 20ms, false, true));
  auto got = server.WaitPackets(5);
  // Three frames and the markers of the second spurt. Had the first spurt's markers gone out too,
  // an empty packet would sit among the first three.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].payload.size(), 80u);
  EXPECT_EQ(got[1].payload.size(), 80u);
  EXPECT_EQ(got[2].payload.size(), 80u);
  EXPECT_TRUE(got[3].payload.empty());
  EXPECT_TRUE(got[4].payload.empty());
  EXPECT_EQ(UpMeta(got[3], id)->Flags, proto::kMetaTalkEnd);
  EXPECT_EQ(got[1].timestamp, got[0].timestamp + 48000) << "no gap: captured right at the expected time";
  // 48000 samples of the long frame plus two frames of 960 give 49920, the position after the last
  // frame.
  EXPECT_EQ(got[3].timestamp, got[0].timestamp + 48000 + 1920);
}

TEST(VoicePeer, ReceivedPacketsBecomePackets) {
  PeerEvents rec;
  FakeServer server;
  auto peer = Peer::New(rec.Make());
  Connect(*peer, server, rec);
  // Builds the 11 bytes of the down meta with the high byte first: flags, 4 of speaker, 2 of
  // sequence number, 4 of timestamp. The extra bytes are appended so that a longer meta can be
  // shown to be accepted.
  auto meta = [](uint8_t flags, uint32_t speaker, uint16_t seq, uint32_t ts, size_t extra = 0) {
    std::vector<uint8_t> m = {flags,
                              static_cast<uint8_t>(speaker >> 24), static_cast<uint8_t>(speaker >> 16),
                              static_cast<uint8_t>(speaker >> 8),  static_cast<uint8_t>(speaker),
                              static_cast<uint8_t>(seq >> 8),      static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(ts >> 24),      static_cast<uint8_t>(ts >> 16),
                              static_cast<uint8_t>(ts >> 8),       static_cast<uint8_t>(ts)};
    m.resize(m.size() + extra, 0xEE);
    return m;
  };
  // Delivered: a talk start with extra meta bytes and unknown flag bits;
  // an empty talk end.
  server.Forward(1, {7, 7, 7}, meta(0xF8 | proto::kMetaTalkStart | proto::kMetaWhisper, 0x01020304, 500, 70000, 4));
  // Skipped: an empty payload without talk end, a short meta, no meta.
  server.Forward(2, {}, meta(0, 42, 501, 70960));
  // Ten bytes are one short of the full meta, so the contents do not matter.
  server.Forward(3, {8}, std::vector<uint8_t>(10, 1));
  server.Forward(4, {8}, std::nullopt);
  server.Forward(5, {}, meta(proto::kMetaTalkEnd, 42, 502, 71920));
  auto got = rec.WaitPackets(2);
  // Both counters are awaited because a packet is counted as received when it is read and as
  // skipped only after the checks. Once they stand at 5 and 3, every forwarded packet has been
  // dealt with.
  ASSERT_TRUE(Eventually([&] { return peer->Stats().PacketsReceived == 5 && peer->Stats().PacketsSkipped == 3; }));
  ASSERT_EQ(got.size(), 2u);
  // The four bytes of the speaker differ, so a wrong byte order would show.
  EXPECT_EQ(got[0].Speaker, 0x01020304u);
  EXPECT_EQ(got[0].Seq, 500);
  EXPECT_EQ(got[0].Timestamp, 70000u);
  EXPECT_EQ(got[0].Payload, (std::vector<uint8_t>{7, 7, 7}));
  EXPECT_TRUE(got[0].TalkStart);
  EXPECT_TRUE(got[0].Whisper);
  EXPECT_FALSE(got[0].TalkEnd);
  EXPECT_NE(got[0].Arrival, base::MonoTime{});
  EXPECT_EQ(got[1].Speaker, 42u);
  EXPECT_EQ(got[1].Seq, 502);
  EXPECT_EQ(got[1].Timestamp, 71920u);
  EXPECT_TRUE(got[1].Payload.empty());
  EXPECT_TRUE(got[1].TalkEnd);
  EXPECT_FALSE(got[1].TalkStart);
  EXPECT_FALSE(got[1].Whisper);
  auto s = peer->Stats();
  EXPECT_EQ(s.PacketsSkipped, 3u);
  EXPECT_GT(s.BytesReceived, 5u * 12);
  // Asked again after the skip counter has settled: a skipped packet that had been delivered all
  // the same would make this list longer.
  EXPECT_EQ(rec.WaitPackets(2).size(), 2u);
}

TEST(VoicePeer, WithoutNegotiatedMetaNothingIsDeliveredAndNoMarkersGoOut) {
  PeerEvents rec;
  FakeServer server;
  auto peer = Peer::New(rec.Make());
  auto strip = [](std::string& sdp) {
    std::string out;
    size_t pos = 0;
    while (pos < sdp.size()) {
      size_t end = sdp.find("\r\n", pos);
      end = end == std::string::npos ? sdp.size() : end + 2;
      // Lines are copied with their line ending, except those whose first 9 characters are
      // "a=extmap:". A last line without an ending runs to the end of the text, so the loop always
      // moves on and ends.
      if (sdp.compare(pos, 9, "a=extmap:") != 0) out.append(sdp, pos, end - pos);
      pos = end;
    }
    sdp = out;
  };
  Connect(*peer, server, rec, 1, strip);
  const auto t0 = std::chrono::steady_clock::now();
  peer->SendFrame(VoiceFrame(1, t0, true, true));
  peer->SendFrame(VoiceFrame(2, t0 + 20ms, true, false));  // after the markers would have gone
  auto got = server.WaitPackets(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].extensions.empty());
  EXPECT_EQ(got[0].payload.size(), 80u);
  EXPECT_EQ(got[1].payload.size(), 80u) << "no end marker without the extension";
  // The direct successor in sequence proves that nothing was sent between the two frames.
  EXPECT_EQ(got[1].sequence, static_cast<uint16_t>(got[0].sequence + 1));

  // The meta has the full 11 bytes, so its length cannot be the cause of the skip; only the
  // missing negotiation can. Two different ids are tried, as the peer must not fall back on a
  // number of its own.
  std::vector<uint8_t> m(11, 0);
  server.Forward(1, {7}, m, 5);
  server.Forward(2, {7}, m, 1);
  // Counted on reading, skipped after the checks.
  ASSERT_TRUE(Eventually([&] { return peer->Stats().PacketsSkipped == 2; }));
  EXPECT_EQ(peer->Stats().PacketsReceived, 2u);
  EXPECT_TRUE(rec.WaitPackets(0).empty());
}

TEST(VoicePeer, RenegotiationKeepsTheConnectionAnotherOfferReplacesIt) {
  PeerEvents rec;
  FakeServer server;
  auto peer = Peer::New(rec.Make());
  Connect(*peer, server, rec);
  // The first "new" is the peer's initial state, so it is not reported.
  EXPECT_EQ(rec.States(), (std::vector<State>{"connecting", "connected"}));
  peer->SendFrame(VoiceFrame(1, {}, true));
  ASSERT_EQ(server.WaitPackets(1).size(), 1u);

  // Same origin session and fingerprint: the same connection.
  auto again = peer->HandleOffer(base::Background(), {"offer", server.Offer()});
  // The offer came from the same server object and thus keeps its session id and fingerprint,
  // which is what makes the peer apply it to the current connection.
  ASSERT_TRUE(again.ok()) << again.error().Message();
  ASSERT_FALSE(server.Answer(*again));
  peer->SendFrame(VoiceFrame(2, {}));
  auto got = server.WaitPackets(2);
  ASSERT_EQ(got.size(), 2u);
  // A sequence number that simply goes on shows that the sending side was kept and not started
  // anew.
  EXPECT_EQ(got[1].sequence, static_cast<uint16_t>(got[0].sequence + 1));
  EXPECT_EQ(rec.States(), (std::vector<State>{"connecting", "connected"}));
  EXPECT_TRUE(Eventually([&] { return peer->Stats().PacketsSent == 2u; })) << "counters continue";

  // Another server connection: a fresh one, reported from "new".
  FakeServer other;
  Connect(*peer, other, rec, 2);
  EXPECT_EQ(rec.States(),
            (std::vector<State>{"connecting", "connected", "new", "connecting", "connected"}))
      << "the old connection's closing is never reported";
  peer->SendFrame(VoiceFrame(3, {}));
  ASSERT_EQ(other.WaitPackets(1).size(), 1u);
  // Count does not wait, but by now the new server has the third frame, so the peer has already
  // sent it elsewhere.
  EXPECT_EQ(server.Count(), 2u);
}

// A STUN server that never answers keeps gathering open.
Config StuckGathering(PeerEvents& rec, base::Duration timeout) {
  Config c = rec.Make();
  c.ICEServers = {proto::ICEServer{{"stun:127.0.0.1:9"}, "", ""}};
  c.GatherTimeout = timeout;
  return c;
}

TEST(VoicePeer, StuckGatheringAnswersWithTheCandidatesSoFar) {
  PeerEvents rec;
  FakeServer server;
  auto peer = Peer::New(StuckGathering(rec, 200ms));
  auto answer = peer->HandleOffer(base::Background(), {"offer", server.Offer()});
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  // Only the STUN answer is outstanding; the loopback host candidate was found within the 200 ms
  // and is enough to connect.
  EXPECT_NE(answer->SDP.find("a=candidate:"), std::string::npos);
  ASSERT_FALSE(server.Answer(*answer));
  ASSERT_TRUE(rec.WaitState(kStateConnected));
}

TEST(VoicePeer, CloseEndsAGatheringWait) {
  PeerEvents rec;
  FakeServer server;
  // With a gathering timeout of an hour, only Close can end the wait within the test's deadline.
  auto peer = Peer::New(StuckGathering(rec, std::chrono::hours(1)));
  const std::string offer = server.Offer();
  auto result = std::async(std::launch::async, [&] { return peer->HandleOffer(base::Background(), {"offer", offer}); });
  // Whether Close comes before or during the wait, the answer is refused at once.
  EXPECT_FALSE(peer->Close());
  // The bounded wait makes a hang show as a failure with a place. A future from std::async still
  // blocks in its destructor until HandleOffer returns, so a true hang would hold up the test's
  // exit too.
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  auto r = result.get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrPeerClosed)) << r.error().Message();
}

TEST(VoicePeer, EndedContextEndsAGatheringWait) {
  PeerEvents rec;
  FakeServer server;
  auto peer = Peer::New(StuckGathering(rec, std::chrono::hours(1)));
  // 100 ms against a gathering timeout of an hour, so the deadline error can only come from the
  // context.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 100ms);
  auto r = peer->HandleOffer(ctx, {"offer", server.Offer()});
  cancel();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), base::kErrDeadlineExceeded)) << r.error().Message();
}

TEST(VoicePeer, RoundTripFromTheServersReports) {
  PeerEvents rec;
  FakeServer server;
  auto peer = Peer::New(rec.Make());
  Connect(*peer, server, rec);
  for (int i = 0; i < 3; ++i) peer->SendFrame(VoiceFrame(static_cast<uint8_t>(i), {}, i == 0));
  ASSERT_EQ(server.WaitPackets(3).size(), 3u);
  // Our first sender report leaves about a second after the connection
  // comes up; the server's next receiver report gives the round trip.
  ASSERT_TRUE(Eventually([&] { return peer->Stats().RTT > base::Duration::zero(); }));
  auto s = peer->Stats();
  // Over loopback a round trip near a second would point to a wrong conversion of the report
  // times.
  EXPECT_LT(s.RTT, 1s);
  EXPECT_EQ(s.LossUpPct, 0);
}

TEST(VoicePeer, OfferWithTooManyCandidatesIsCut) {
  PeerEvents rec;
  FakeServer server;
  auto capture = std::make_shared<base::CaptureHandler>();
  Config cfg = rec.Make();
  cfg.Logger = base::Logger(capture);
  auto peer = Peer::New(cfg);
  // 40 more copies of the offer's first candidate line.
  auto answer = peer->HandleOffer(base::Background(), {"offer", server.Offer([](std::string& sdp) {
                                                         size_t at = sdp.find("a=candidate:");
                                                         ASSERT_NE(at, std::string::npos);
                                                         const std::string line = sdp.substr(at, sdp.find("\r\n", at) + 2 - at);
                                                         // Inserting at the same position pushes the older
                                                         // lines back, so at stays valid throughout. With the
                                                         // original that makes at least 41 candidates against
                                                         // a limit of 16.
                                                         for (int i = 0; i < 40; ++i) sdp.insert(at, line);
                                                       })});
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  // The warning comes once for the whole offer, not once for each candidate left out.
  ASSERT_EQ(capture->Count("server offer has too many candidates, ignoring the rest"), 1u);
  bool found = false;
  for (const auto& line : capture->Lines()) {
    if (line.find("too many candidates") != std::string::npos) {
      found = true;
      EXPECT_NE(line.find("dropped="), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(found);
  // The lines in front are copies of a working candidate, so cutting the rest must still leave the
  // connection able to come up.
  ASSERT_FALSE(server.Answer(*answer));
  ASSERT_TRUE(rec.WaitState(kStateConnected));
}

TEST(VoicePeer, StatsWindow) {
  PeerEvents rec;
  FakeServer server;
  auto peer = Peer::New(rec.Make());
  Connect(*peer, server, rec);
  auto first = peer->Stats();
  for (int i = 0; i < 5; ++i) peer->SendFrame(VoiceFrame(static_cast<uint8_t>(i), {}, i == 0));
  ASSERT_EQ(server.WaitPackets(5).size(), 5u);
  ASSERT_TRUE(Eventually([&] { return peer->Stats().PacketsSent == 5u; }));  // counted after the write
  // The polling above also calls Stats, so this checks that frequent calls do not start a new
  // window either. The packet counter, unlike the rates, is live at each call.
  auto second = peer->Stats();
  // Within 0.9 s of the window start the rates stay.
  EXPECT_EQ(second.BitrateUp, first.BitrateUp);
  EXPECT_EQ(second.BitrateDown, first.BitrateDown);
  EXPECT_EQ(second.PacketsSent, 5u);
}

TEST(VoicePeer, CloseIsIdempotentAndEndsEverything) {
  PeerEvents rec;
  FakeServer server;
  auto peer = Peer::New(rec.Make());
  Connect(*peer, server, rec);
  peer->SendFrame(VoiceFrame(1, {}, true));
  ASSERT_EQ(server.WaitPackets(1).size(), 1u);
  const auto before = rec.States();

  EXPECT_FALSE(peer->Close());
  EXPECT_FALSE(peer->Close());
  // The state can be asked for after Close although no report of it is made, so an owner that
  // waits for "closed" in OnState would wait in vain.
  EXPECT_EQ(peer->State(), "closed");
  EXPECT_EQ(rec.States(), before) << "closing is not reported";

  auto r = peer->HandleOffer(base::Background(), {"offer", server.Offer()});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrPeerClosed));
  EXPECT_EQ(r.error().Message(), "rtc: peer closed");
  EXPECT_TRUE(base::Is(peer->AddCandidate({"candidate:1 1 udp 1 127.0.0.1 9 typ host", {}, {}}),
                       kErrNoPeerConnection));
  peer->SendFrame(VoiceFrame(2, {}));
  auto s = peer->Stats();
  EXPECT_EQ(s.State, "closed");
  // The late frame is neither sent nor counted as dropped; it never enters the queue.
  EXPECT_EQ(s.PacketsSent, 1u);
  EXPECT_EQ(s.FramesDropped, 0u);
}

// ---------------------------------------------------------------- lifetimes

std::vector<uint8_t> DownMeta(uint8_t flags) { return {flags, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1}; }

// What a callback does to the peer that holds it.
enum class Act { kDrop, kClose };

// PeerHolder: the only reference to a peer, dropped or closed from a callback.
struct PeerHolder {
  std::mutex mu;
  std::shared_ptr<Peer> peer;
  base::Signal done;
  void Act(rtc::Act a) {
    // Declared outside the locked block so that the peer, and with it possibly the last reference,
    // ends after mu is released.
    std::shared_ptr<Peer> p;
    {
      std::lock_guard lock(mu);
      // After a drop the pointer is empty, so a further callback that gets here does nothing.
      if (!peer) return;
      if (a == Act::kClose) {
        EXPECT_FALSE(peer->Close());
        done.Close();
        return;
      }
      // The move empties peer under the lock and leaves p as the only reference, so the reset
      // below is sure to run the destructor on this thread.
      p = std::move(peer);
    }
    p.reset();  // the peer ends here, on the callback's thread
    done.Close();
  }
};


TEST(VoicePeerLifetime, LastReferenceDroppedOrClosedInsideOnStateAndOnPacket) {
  for (int i = 0; i < kLifetimeRounds; ++i) {
    SCOPED_TRACE(i);
    // Four rounds cover the combinations: 0 drops in OnState, 1 drops in OnPacket, 2 closes in
    // OnState, 3 closes in OnPacket; then they repeat.
    const bool inPacket = i % 2 == 1;
    const Act act = (i / 2) % 2 == 0 ? Act::kDrop : Act::kClose;
    FakeServer server;
    PeerHolder h;
    PeerEvents rec;
    Config cfg = rec.Make();
    // The token lives in the OnState closure, which the peer's state holds, and cfg is moved into
    // New so that the test keeps no copy. The signal therefore tells when the last task has let go
    // of that state, not merely when the Peer object ended.
    auto gone = std::make_shared<base::Signal>();
    cfg.OnState = [&h, &rec, inPacket, act, token = GoneWhenReleased(gone)](const State& s) {
      {
        // rec.mu is released before Act runs, so the peer never ends or closes with the recorder's
        // lock held.
        std::lock_guard lock(rec.mu);
        rec.states.push_back(s);
        rec.cv.notify_all();
      }
      if (!inPacket && s == kStateConnected) h.Act(act);
    };
    cfg.OnPacket = [&h, inPacket, act](Packet) {
      if (inPacket) h.Act(act);
    };
    auto peer = Peer::New(std::move(cfg));
    // The holder must have the only reference, so the test keeps a plain pointer. It is good only
    // up to the server's Answer: before that the peer cannot connect and no callback ends it,
    // after that it may be gone at any moment.
    Peer* raw = peer.get();
    {
      std::lock_guard lock(h.mu);
      h.peer = std::move(peer);
    }
    auto answer = raw->HandleOffer(base::Background(), {"offer", server.Offer()});
    ASSERT_TRUE(answer.ok());
    ASSERT_FALSE(server.Answer(*answer));
    if (inPacket) {
      ASSERT_TRUE(Eventually([&] { return server.pc().ConnectionState() == PCState::kConnected; }));
      // Packets are sent until one gets through, since the server may be up before the peer is
      // ready to read. With 2 ms between them, the limit of 2000 ends the loop after about 4 s.
      for (uint16_t seq = 1; !h.done.IsClosed(); ++seq) {
        ASSERT_LT(seq, 2000) << "no packet reached OnPacket";
        server.Forward(seq, {1, 2, 3}, DownMeta(proto::kMetaTalkStart));
        h.done.WaitFor(2ms);
      }
    }
    ASSERT_TRUE(h.done.WaitFor(kWait));
    std::shared_ptr<Peer> last;
    {
      std::lock_guard lock(h.mu);
      // In the rounds that drop, the holder is already empty and last stays null.
      last = std::move(h.peer);
    }
    last.reset();  // after a close: the last reference goes here
    ASSERT_TRUE(gone->WaitFor(kTasksHung)) << "the peer's tasks did not end";
  }
}

TEST(VoicePeerLifetime, NothingIsDeliveredAfterACloseFromOnPacket) {
  // The first OnPacket waits until more packets are queued behind it, then
  // closes the peer: those must not reach OnPacket, whose owner may be gone
  // once Close has returned.
  PeerEvents rec;
  FakeServer server;
  Config cfg = rec.Make();
  std::atomic<int> calls{0};
  base::Signal queued;
  std::shared_ptr<Peer> peer;
  cfg.OnPacket = [&](Packet) {
    // fetch_add returns the value before the addition, so only the first call waits and closes.
    // Any later one would just raise the count, which the check at the end would catch.
    if (calls.fetch_add(1) != 0) return;
    queued.WaitFor(kWait);
    EXPECT_FALSE(peer->Close());
  };
  peer = Peer::New(std::move(cfg));
  Connect(*peer, server, rec);
  server.Forward(1, {1}, DownMeta(proto::kMetaTalkStart));
  ASSERT_TRUE(Eventually([&] { return calls.load() == 1; }));
  // Ten packets with payload and full meta, each of which would be delivered if the peer were
  // still open.
  for (uint16_t seq = 2; seq < 12; ++seq) server.Forward(seq, {1}, DownMeta(0));
  const auto before = rec.States();
  std::this_thread::sleep_for(50ms);  // let the rest of the burst arrive in the track's queue
  queued.Close();
  ASSERT_TRUE(Eventually([&] { return peer->State() == "closed"; }));
  // Leaves time for a wrong delivery to happen; without it the count could be read too early and
  // pass by luck.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(rec.States(), before) << "closing is not reported";
}

TEST(VoicePeerLifetime, OnStateMayHandleTheNextOffer) {
  FakeServer first, second;  // two server connections: the second offer builds anew
  const std::string next = second.Offer();
  PeerEvents rec;
  // "connected" is reported twice in this test, and setting a promise a second time throws, hence
  // the once_flag beside it.
  std::promise<base::Result<proto::SDP>> nested;
  std::once_flag once;
  std::shared_ptr<Peer> peer;
  Config cfg = rec.Make();
  cfg.OnState = [&](const State& s) {
    {
      std::lock_guard lock(rec.mu);
      rec.states.push_back(s);
      rec.cv.notify_all();
    }
    if (s != kStateConnected) return;
    // The call runs on the thread that is reporting, so it would never return if reports were made
    // with a lock that HandleOffer needs. The offer was made beforehand, which keeps gathering on
    // the server's side out of the callback.
    std::call_once(once, [&] { nested.set_value(peer->HandleOffer(base::Background(), {"offer", next})); });
  };
  peer = Peer::New(std::move(cfg));
  auto answer = peer->HandleOffer(base::Background(), {"offer", first.Offer()});
  ASSERT_TRUE(answer.ok());
  ASSERT_FALSE(first.Answer(*answer));
  auto got = nested.get_future();
  ASSERT_EQ(got.wait_for(kWait), std::future_status::ready) << "HandleOffer from OnState deadlocked";
  auto second_answer = got.get();
  ASSERT_TRUE(second_answer.ok()) << second_answer.error().Message();
  ASSERT_FALSE(second.Answer(*second_answer));
  ASSERT_TRUE(rec.WaitState(kStateConnected, 2));
  // The nested offer's "new" is told after the report that made it.
  EXPECT_EQ(rec.States(), (std::vector<State>{"connecting", "connected", "new", "connecting", "connected"}));
  EXPECT_FALSE(peer->Close());
}

TEST(VoicePeerLifetime, AThrowingOnPacketIsCountedAndReadingGoesOn) {
  PeerEvents rec;
  FakeServer server;
  Config cfg = rec.Make();
  std::atomic<int> calls{0};
  cfg.OnPacket = [&](Packet) {
    if (calls.fetch_add(1) == 0) throw std::runtime_error("engine fault");
  };
  auto peer = Peer::New(std::move(cfg));
  Connect(*peer, server, rec);
  server.Forward(1, {1}, DownMeta(proto::kMetaTalkStart));
  server.Forward(2, {2}, DownMeta(0));
  ASSERT_TRUE(Eventually([&] { return calls.load() >= 2; })) << "the loop goes on after a throw";
  // Both packets come from one track and thus one read loop, so the first throw has been counted
  // before the second call begins.
  EXPECT_EQ(peer->Stats().CallbackFaults, 1u);
  EXPECT_FALSE(peer->Close());
}

TEST(VoicePeerLifetime, ASendLoopThatCannotStartLeavesClosePrompt) {
  PeerEvents rec;
  // In force only around New, whose single task is the send loop, and set back at once so that
  // later tasks start as usual.
  FailTaskStartsForTest(1);
  auto peer = Peer::New(rec.Make());
  FailTaskStartsForTest(0);
  peer->SendFrame(VoiceFrame(1, {}, true));
  // Close runs on a thread of its own so that the test can put a deadline on it. The frame queued
  // before has no loop to take it and must not hold Close up.
  auto closed = std::async(std::launch::async, [&] { return peer->Close(); });
  ASSERT_EQ(closed.wait_for(kWait), std::future_status::ready) << "Close waited for a loop that never ran";
  EXPECT_FALSE(closed.get());
  EXPECT_EQ(peer->State(), "closed");
}

size_t ProcessThreads() {
  size_t n = 0;
  // Linux lists one entry per thread of the process here, so the count includes threads of the
  // server and of the test itself. Callers compare it with an earlier count.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Threads: the peer has its send loop; a voice connection has its own
// thread (callbacks and timers), the ICE thread, the DTLS timer and one
// read loop per received track (no RTCP readers).
TEST(VoicePeer, ThreadsPerConnection) {
  PeerEvents rec;
  FakeServer server;
  const std::string offer = server.Offer();  // the server's ICE thread is up
  const size_t base = ProcessThreads();
  auto peer = Peer::New(rec.Make());
  EXPECT_EQ(ProcessThreads() - base, 1u) << "the send loop";
  auto answer = peer->HandleOffer(base::Background(), {"offer", offer});
  ASSERT_TRUE(answer.ok());
  ASSERT_FALSE(server.Answer(*answer));  // the server's DTLS timer starts: one more
  ASSERT_TRUE(rec.WaitState(kStateConnected));
  server.Forward(1, {1, 2, 3}, std::vector<uint8_t>{proto::kMetaTalkStart, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1});
  // The delivery proves that the peer's read loop is running; counting before it could come out
  // one short.
  ASSERT_EQ(rec.WaitPackets(1).size(), 1u);
  // The send loop, the four threads of the voice connection and the server's DTLS timer: 6. The
  // peer sends no frame in this test, and no reader thread of the server is part of the sum.
  EXPECT_EQ(ProcessThreads() - base, 1u + 4u + 1u);
}
}  // namespace
}  // namespace voxharbor::rtc
