// The video peer against stand-ins for the server built from our own
// PeerConnection over loopback: a receiving server end for the publish
// connection (answering through the exchange) and a sending server end
// for the watch connection (offering shares).
#include "client/rtc/video_peer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "client/rtc/loopback_test_support.h"
#include "client/rtc/media/rtp.h"
#include "client/rtc/peer_connection.h"

namespace voxharbor::rtc {
namespace {

using namespace std::chrono_literals;

using namespace testing_support;

// Both ends must gather on the same interface to meet: ServerPC passes this same filter and
// address for the far end, so a change here has to be made there too. GatherTimeout stays 0 and so
// means 2 s, and a callback the test doesn't set stays absent.
VideoConfig Base() {
  VideoConfig c;
  c.IncludeLoopback = true;
  c.ServerAddr = "127.0.0.1:9987";
  c.InterfaceFilter = OnlyLoopback;
  return c;
}

// The search resumes one byte after the start of a match, so overlapping hits count separately:
// "aa" is found twice in "aaa". The SDP strings searched for here cannot overlap themselves.
size_t Count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// The flag is seen from the far end, so it is the reverse of what the peer under test does:
// UpServer receives and passes false, DownServer sends and passes true.
std::shared_ptr<PeerConnection> ServerPC(bool publish) {
  auto recipe = publish ? ScreenPublishRecipe(true, OnlyLoopback, "127.0.0.1:9987")
                        : ScreenWatchRecipe(true, OnlyLoopback, "127.0.0.1:9987");
  EXPECT_TRUE(recipe.ok());
  auto pc = PeerConnection::Create(std::move(*recipe), {});
  EXPECT_TRUE(pc.ok());
  return *pc;
}

// UpServer: the server's end of the publish connection; answers offers.
class UpServer {
 public:
  // Errors to return instead of answering, one per exchange call, in order.
  std::deque<base::Error> failures;
  // Filled before a queued failure is returned, so failed exchanges count as well. Tests index it
  // without the lock only once NegotiateUp has returned.
  std::vector<std::string> offers;
  // Runs with mu_ held on an answer that is already complete, so it must not call Offers or Fresh,
  // which take the same non-recursive mutex.
  std::function<void(proto::VideoSDP&)> editAnswer;

  // The function captures this server by pointer and must not be called after it is gone. It holds
  // mu_ from start to end, so exchanges run one at a time.
  Exchange Fn() {
    return [this](const base::ContextPtr&, const proto::VideoSDP& offer) -> base::Result<proto::VideoSDP> {
      std::lock_guard lock(mu_);
      offers.push_back(offer.SDP);
      // A queued failure returns before the connection is touched. The server's signalling state
      // is then as if the offer had never arrived, which lets the same offer be sent again later.
      if (!failures.empty()) {
        base::Error err = failures.front();
        failures.pop_front();
        return err;
      }
      // One connection answers all offers until Fresh, so a second offer is a renegotiation and
      // not a new session.
      if (!pc_) {
        pc_ = ServerPC(false);
        // Tracks have a lock of their own because this callback comes from the connection,
        // possibly while an exchange holds mu_.
        pc_->OnTrack([this](std::shared_ptr<RemoteTrack> t, std::shared_ptr<RtpReceiver>) {
          std::lock_guard lock(tmu_);
          tracks_.push_back(t);
          tcv_.notify_all();
        });
      }
      EXPECT_EQ(offer.Type, "offer");
      if (auto err = pc_->SetRemoteDescription({"offer", offer.SDP})) return err;
      auto answer = pc_->CreateAnswer();
      if (!answer.ok()) return answer.error();
      EXPECT_FALSE(pc_->SetLocalDescription(*answer));
      // The local description is read only after gathering ends, so that the answer carries the
      // candidates; nothing sends them separately.
      EXPECT_TRUE(pc_->GatheringComplete()->WaitFor(kWait));
      proto::VideoSDP out{0, "answer", pc_->LocalDescription()->sdp};
      if (editAnswer) editAnswer(out);
      return out;
    };
  }
  // Fresh: forget the connection (a server that dropped it).
  void Fresh() {
    // Only the connection is forgotten. The recorded offers, the queued failures and the received
    // tracks stay, so Offers keeps counting across a restart and WaitTrack(0) still returns the
    // earliest track.
    std::lock_guard lock(mu_);
    if (pc_) base::IgnoreError(pc_->Close());
    pc_ = nullptr;
  }
  // The index is the order of arrival, which need not be the order of publishing; compare track
  // ids when more than one share is up. Returns null when kWait runs out.
  std::shared_ptr<RemoteTrack> WaitTrack(size_t i) {
    std::unique_lock lock(tmu_);
    if (!tcv_.wait_for(lock, kWait, [&] { return tracks_.size() > i; })) return nullptr;
    return tracks_[i];
  }
  // WaitConnected: the server's end is up too (its SRTP keys are set).
  bool WaitConnected() {
    // Polled, since no state callback is set on this connection. The lock is released between
    // looks so that an exchange can get in. If no offer was ever answered there is no connection,
    // and the result is false after kWait.
    const auto end = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (pc_ && pc_->ConnectionState() == PCState::kConnected) return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
  }
  size_t Offers() {
    std::lock_guard lock(mu_);
    return offers.size();
  }
  ~UpServer() { Fresh(); }

 private:
  std::mutex mu_;
  std::shared_ptr<PeerConnection> pc_;
  std::mutex tmu_;
  std::condition_variable tcv_;
  std::vector<std::shared_ptr<RemoteTrack>> tracks_;
};

// A small access unit: one IDR slice NAL unit of n bytes.
std::vector<uint8_t> AU(size_t n, uint8_t fill = 0x11) {
  // n counts the NAL unit with its header byte but not the start code, so AU(100) is 104 bytes,
  // and n must be at least 1 for the write to au[4]. The header 0x65 has type 0x65 & 0x1f = 5, an
  // IDR slice. The default fill holds no zeros, so no second start code can appear.
  std::vector<uint8_t> au(4 + n, fill);
  au[0] = au[1] = au[2] = 0;
  au[3] = 1;
  au[4] = 0x65;
  return au;
}

TEST(VideoPeer, PublishTwoSharesInOneOffer) {
  std::mutex kmu;
  std::condition_variable kcv;
  std::vector<uint32_t> keyframes;
  auto cfg = Base();
  cfg.OnKeyframeRequest = [&](uint32_t id) {
    std::lock_guard lock(kmu);
    keyframes.push_back(id);
    kcv.notify_all();
  };
  // Only wakes the waiter, which asks UpState itself. Taking kmu first closes the gap between the
  // waiter's check and its sleep, where a notification would be lost.
  cfg.OnUpState = [&](const State&) {
    std::lock_guard lock(kmu);
    kcv.notify_all();
  };
  auto vp = VideoPeer::NewVideo(cfg);
  UpServer server;
  EXPECT_EQ(vp->UpState(), "new");
  // A base::Error is true when it holds an error, so EXPECT_FALSE and ASSERT_FALSE around such
  // calls mean success throughout these tests.
  EXPECT_FALSE(vp->NegotiateUp(base::Background(), server.Fn())) << "nothing due";
  EXPECT_EQ(server.Offers(), 0u);

  auto a = vp->Publish(5);
  auto b = vp->Publish(9);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_FALSE((*a)->Negotiated());
  ASSERT_FALSE(vp->NegotiateUp(base::Background(), server.Fn()));
  ASSERT_EQ(server.Offers(), 1u);
  EXPECT_EQ(Count(server.offers[0], "m=video"), 2u);
  EXPECT_EQ(Count(server.offers[0], "a=sendonly"), 2u);
  EXPECT_NE(server.offers[0].find("a=candidate:"), std::string::npos);
  EXPECT_TRUE((*a)->Negotiated());
  EXPECT_TRUE((*b)->Negotiated());

  // Access units reach the server once connected: a duration of 0
  // advances 90 ticks.
  {
    std::unique_lock lock(kmu);
    ASSERT_TRUE(kcv.wait_for(lock, kWait, [&] { return vp->UpState() == "connected"; }));
  }
  ASSERT_TRUE(server.WaitConnected());
  ASSERT_FALSE((*a)->WriteAU(AU(100), 0ms));
  ASSERT_FALSE((*b)->WriteAU(AU(100), 0ms));
  auto t0 = server.WaitTrack(0);
  auto t1 = server.WaitTrack(1);
  ASSERT_TRUE(t0 && t1);
  // A second unit on the same share gives two timestamps to compare. A duration of 0 counts as 1
  // ms, and the 90 kHz video clock makes that 1 * 90 = 90 ticks.
  ASSERT_FALSE((*a)->WriteAU(AU(100), 0ms));
  EXPECT_EQ((*a)->Sent(), 2u);
  auto readTS = [](RemoteTrack& t) {
    std::vector<uint8_t> buf(kMaxRTPPacket);
    t.SetReadDeadline(std::chrono::steady_clock::now() + kWait);
    auto n = t.ReadRTP(buf);
    EXPECT_TRUE(n.ok());
    return n.ok() ? PeekTimestamp(std::span<const uint8_t>(buf.data(), *n)) : 0;
  };
  // Share 5 travels as track id "s5". Either share may arrive first, so the track is chosen by id
  // and not by position.
  std::shared_ptr<RemoteTrack> ta = t0->ID() == "s5" ? t0 : t1;
  const uint32_t first = readTS(*ta);
  EXPECT_EQ(readTS(*ta), first + 90);

  // A keyframe request of the server reaches the share's callback.
  ASSERT_FALSE(ta->RequestKeyframe());
  {
    std::unique_lock lock(kmu);
    ASSERT_TRUE(kcv.wait_for(lock, kWait, [&] { return !keyframes.empty(); }));
    // Two shares are up, so getting 5 and not 9 shows that the request is matched to the sender it
    // was meant for.
    EXPECT_EQ(keyframes[0], 5u);
  }
  vp->Close();
  // After Close there is no connection to report on, so the state is that of a peer which never
  // had one, not "closed".
  EXPECT_EQ(vp->UpState(), "new");
  EXPECT_TRUE(base::Is(vp->Publish(1).error(), ErrPeerClosed));
  EXPECT_TRUE(base::Is(vp->NegotiateUp(base::Background(), server.Fn()), ErrPeerClosed));
}

TEST(VideoPeer, UnpublishLeavesAnInactiveSectionThatIsReused) {
  auto vp = VideoPeer::NewVideo(Base());
  UpServer server;
  ASSERT_TRUE(vp->Publish(1).ok());
  ASSERT_TRUE(vp->Publish(2).ok());
  ASSERT_FALSE(vp->NegotiateUp(base::Background(), server.Fn()));
  // SDP does not let a media section be removed once negotiated. The second offer therefore still
  // has two sections, with the one of share 2 turned inactive.
  vp->Unpublish(2);
  vp->Unpublish(77);  // not wanted: nothing
  ASSERT_FALSE(vp->NegotiateUp(base::Background(), server.Fn()));
  ASSERT_EQ(server.Offers(), 2u);
  EXPECT_EQ(Count(server.offers[1], "m=video"), 2u);
  EXPECT_EQ(Count(server.offers[1], "a=inactive"), 1u);
  // Without reuse of the inactive section the description would grow by one section with each
  // change of share; here it stays at two.
  auto c = vp->Publish(3);
  ASSERT_FALSE(vp->NegotiateUp(base::Background(), server.Fn()));
  ASSERT_EQ(server.Offers(), 3u);
  EXPECT_EQ(Count(server.offers[2], "m=video"), 2u) << "the inactive section is taken again";
  EXPECT_EQ(Count(server.offers[2], "a=inactive"), 0u);
  EXPECT_TRUE((*c)->Negotiated());

  // Nothing wanted: the connection closes without an offer.
  vp->Unpublish(1);
  vp->Unpublish(3);
  ASSERT_FALSE(vp->NegotiateUp(base::Background(), server.Fn()));
  EXPECT_EQ(server.Offers(), 3u);
  EXPECT_EQ(vp->UpState(), "new");
  EXPECT_FALSE((*c)->Negotiated());
}

TEST(VideoPeer, PublishDuringANegotiationIsNegotiatedByTheSameCall) {
  auto vp = VideoPeer::NewVideo(Base());
  UpServer server;
  auto a = vp->Publish(1);
  std::shared_ptr<UpTrack> late;
  Exchange inner = server.Fn();
  Exchange fn = [&](const base::ContextPtr& ctx, const proto::VideoSDP& offer) {
    // The first offer is already built when share 2 is added, so it has one section and a second
    // pass has to follow. The guard matters: publishing again in each pass would replace the track
    // and leave the negotiation due once more. Publish is called here from inside NegotiateUp, so
    // the exchange must not run under a lock that Publish needs.
    if (!late) late = *vp->Publish(2);
    return inner(ctx, offer);
  };
  ASSERT_FALSE(vp->NegotiateUp(base::Background(), fn));
  ASSERT_EQ(server.Offers(), 2u);
  EXPECT_EQ(Count(server.offers[0], "m=video"), 1u);
  EXPECT_EQ(Count(server.offers[1], "m=video"), 2u);
  EXPECT_TRUE((*a)->Negotiated());
  EXPECT_TRUE(late->Negotiated());
}

TEST(VideoPeer, LargeAccessUnitArrivesWhole) {
  std::mutex mu;
  std::condition_variable cv;
  auto cfg = Base();
  cfg.OnUpState = [&](const State&) {
    std::lock_guard lock(mu);
    cv.notify_all();
  };
  auto vp = VideoPeer::NewVideo(cfg);
  UpServer server;
  auto a = vp->Publish(3);
  ASSERT_FALSE(vp->NegotiateUp(base::Background(), server.Fn()));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return vp->UpState() == "connected"; }));
  }
  ASSERT_TRUE(server.WaitConnected());
  // Paced over the smaller of 16.5 ms and 20 ms once negotiated.
  ASSERT_FALSE((*a)->WriteAU(AU(200000), 33ms));
  auto t = server.WaitTrack(0);
  ASSERT_TRUE(t);
  std::vector<uint8_t> buf(kMaxRTPPacket);
  size_t payload = 0, packets = 0;
  bool marker = false;
  uint32_t ts = 0;
  // The marker bit is set on the last packet of an access unit, so it ends the loop. The deadline
  // is renewed for each packet, and a lost last packet ends in a failed read instead of a hang.
  while (!marker) {
    t->SetReadDeadline(std::chrono::steady_clock::now() + kWait);
    auto n = t->ReadRTP(buf);
    ASSERT_TRUE(n.ok()) << n.error().Message();
    auto p = ParseRTP(std::span<const uint8_t>(buf.data(), *n));
    ASSERT_TRUE(p.ok());
    // The starting timestamp is arbitrary, so the first packet sets the reference; packets of one
    // access unit must share it.
    if (packets++ == 0) ts = p->timestamp;
    EXPECT_EQ(p->timestamp, ts);
    EXPECT_LE(*n, kMaxVideoPacket);
    payload += p->payload.size();
    marker = p->marker;
  }
  // FU-A leaves out the NAL header byte and puts two bytes before each fragment, so k fragments
  // carry 199999 + 2k bytes, which is more than 200000 from the first fragment on.
  EXPECT_GT(payload, 200000u) << "every fragment arrived (FU-A headers add bytes)";
  EXPECT_EQ((*a)->Sent(), 1u);
}

TEST(VideoPeer, DroppedConnectionIsRebuiltOncePerCall) {
  auto vp = VideoPeer::NewVideo(Base());
  UpServer server;
  auto a = vp->Publish(4);
  // The sentinel is wrapped together with a second error, so the peer has to look for it with
  // base::Is; a plain comparison would miss it.
  server.failures.push_back(base::Join({ErrServerDroppedUp, base::NewError("restart")}));
  ASSERT_FALSE(vp->NegotiateUp(base::Background(), server.Fn()));
  EXPECT_EQ(server.Offers(), 2u) << "one retry on a new connection";
  EXPECT_TRUE((*a)->Negotiated());

  // Twice in one call: returned, and still due.
  server.Fresh();
  vp->ResetUp();
  EXPECT_FALSE((*a)->Negotiated());
  // The first failure uses up the one rebuild of the call and the second is returned, which takes
  // the count from 2 offers to 4.
  server.failures.push_back(base::Join({ErrServerDroppedUp, base::NewError("restart")}));
  server.failures.push_back(base::Join({ErrServerDroppedUp, base::NewError("restart")}));
  auto err = vp->NegotiateUp(base::Background(), server.Fn());
  EXPECT_TRUE(base::Is(err, ErrServerDroppedUp));
  EXPECT_EQ(server.Offers(), 4u);
  ASSERT_FALSE(vp->NegotiateUp(base::Background(), server.Fn())) << "still due: negotiated now";
  EXPECT_EQ(server.Offers(), 6u) << "the pending offer, then a fresh one";
  EXPECT_TRUE((*a)->Negotiated());
}

TEST(VideoPeer, TimedOutExchangeResendsThePendingOffer) {
  auto vp = VideoPeer::NewVideo(Base());
  UpServer server;
  auto a = vp->Publish(4);
  // A timeout does not say that the server lost the connection, so there is no rebuild and no
  // retry within the call: one offer, then the error.
  server.failures.push_back(base::kErrDeadlineExceeded);
  EXPECT_TRUE(base::Is(vp->NegotiateUp(base::Background(), server.Fn()), base::kErrDeadlineExceeded));
  EXPECT_FALSE((*a)->Negotiated());
  ASSERT_FALSE(vp->NegotiateUp(base::Background(), server.Fn()));
  ASSERT_EQ(server.Offers(), 3u) << "the pending offer again, then a fresh one";
  // The text must be identical, because the server may have applied the first offer while only its
  // answer was lost.
  EXPECT_EQ(server.offers[0], server.offers[1]);
  EXPECT_TRUE((*a)->Negotiated());
}

TEST(VideoPeer, InvalidAnswers) {
  struct Case {
    const char* name;
    std::function<void(proto::VideoSDP&)> edit;
  };
  // Each case breaks one thing in an otherwise real answer. 262145 is kMaxVideoSDPSize + 1, the
  // smallest size refused.
  const Case cases[] = {
      {"type offer", [](proto::VideoSDP& a) { a.Type = "offer"; }},
      {"empty", [](proto::VideoSDP& a) { a.SDP.clear(); }},
      {"262145 bytes", [](proto::VideoSDP& a) { a.SDP.resize(262145, 'a'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer and server for each case, so that a negotiation left pending by one cannot affect
    // the next.
    auto vp = VideoPeer::NewVideo(Base());
    UpServer server;
    server.editAnswer = c.edit;
    ASSERT_TRUE(vp->Publish(1).ok());
    auto err = vp->NegotiateUp(base::Background(), server.Fn());
    EXPECT_TRUE(base::Is(err, kErrInvalidVideoAnswer));
    EXPECT_EQ(err.Message(), "rtc: invalid video answer");
  }
}

TEST(VideoPeer, CloseCancelsAWaitingExchange) {
  auto vp = VideoPeer::NewVideo(Base());
  ASSERT_TRUE(vp->Publish(1).ok());
  std::promise<void> entered;
  auto result = std::async(std::launch::async, [&] {
    return vp->NegotiateUp(base::Background(),
                           [&](const base::ContextPtr& ctx, const proto::VideoSDP&) -> base::Result<proto::VideoSDP> {
                             // Close must come while the exchange is waiting, so the test holds it
                             // back until this point. A promise can be set only once, so a second
                             // call of the exchange would throw.
                             entered.set_value();
                             // The caller passed Background, which never ends by itself. The wait
                             // can end only because the peer hands the exchange a context of its
                             // own and cancels it in Close.
                             EXPECT_FALSE(ctx->Done().Wait(ctx));
                             return ctx->Err();
                           });
  });
  ASSERT_EQ(entered.get_future().wait_for(kWait), std::future_status::ready);
  vp->Close();
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST(VideoPeer, PaceOffset) {
  struct Case {
    size_t total, before;
    base::Duration window, want;
  };
  // The offset is window * (before - 65536) / (total - 65536), and zero up to 65536. The second
  // row is that boundary, the fourth the full window at the end of the unit, and the last a unit
  // below 64 KiB, which is not paced at all.
  const Case cases[] = {
      {200000, 0, 16500us, 0ns},
      {200000, 65536, 16500us, 0ns},
      // (133000 - 65536) / (200000 - 65536) of 16.5 ms: about 8.28 ms.
      {200000, 133000, 16500us, 8278'201ns},
      {200000, 200000, 16500us, 16500us},
      {60000, 59000, 16500us, 0ns},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    EXPECT_NEAR(static_cast<double>(PaceOffset(c.total, c.window, c.before).count()),
                static_cast<double>(c.want.count()), 1000.0);
  }
}

// DownServer: the server's end of the watch connection; offers shares.
struct DownServer {
  std::shared_ptr<PeerConnection> pc = ServerPC(true);
  std::shared_ptr<LocalTrack> track = LocalTrack::Create(H264Codec(), "s5", "voxharbor-screen");
  DownServer() { EXPECT_TRUE(pc->AddTransceiver(MediaKind::kVideo, Direction::kSendOnly, track).ok()); }
  ~DownServer() { base::IgnoreError(pc->Close()); }
  // Each call makes a new offer on the same connection, so a second call renegotiates. The
  // description is read back after gathering so that it includes the candidates.
  std::string Offer() {
    auto offer = pc->CreateOffer();
    EXPECT_TRUE(offer.ok());
    EXPECT_FALSE(pc->SetLocalDescription(*offer));
    EXPECT_TRUE(pc->GatheringComplete()->WaitFor(kWait));
    return pc->LocalDescription()->sdp;
  }
  void Send(uint16_t seq) {
    RtpPacket p;
    p.payloadType = kH264PayloadType;
    p.sequence = seq;
    // 3000 ticks of the 90 kHz clock are one frame at 30 per second. With the marker set, each
    // packet is a whole access unit of its own.
    p.timestamp = 3000u * seq;
    p.marker = true;
    p.payload = {0x65, 1, 2, 3};
    ASSERT_FALSE(track->WriteRTP(p));
  }
};

TEST(VideoPeer, WatchOffersTracksAndRelabelling) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<VideoTrack>> tracks;
  std::vector<State> states;
  auto cfg = Base();
  cfg.OnTrack = [&](std::shared_ptr<VideoTrack> t) {
    std::lock_guard lock(mu);
    tracks.push_back(std::move(t));
    cv.notify_all();
  };
  cfg.OnDownState = [&](const State& s) {
    std::lock_guard lock(mu);
    states.push_back(s);
    cv.notify_all();
  };
  auto vp = VideoPeer::NewVideo(cfg);
  DownServer server;

  // Wrong type, empty, and one byte over the limit. The valid offer that follows must still be
  // accepted, so a refused one may not leave the peer unusable.
  for (auto bad : {proto::VideoSDP{1, "answer", "v=0"}, proto::VideoSDP{1, "offer", ""},
                   proto::VideoSDP{1, "offer", std::string(262145, 'a')}}) {
    auto r = vp->HandleDownOffer(base::Background(), bad);
    EXPECT_TRUE(base::Is(r.error(), kErrInvalidVideoOffer));
  }

  auto answer = vp->HandleDownOffer(base::Background(), {7, "offer", server.Offer()});
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_EQ(answer->Gen, 7u);
  EXPECT_EQ(answer->Type, "answer");
  EXPECT_NE(answer->SDP.find("a=candidate:"), std::string::npos);
  ASSERT_FALSE(server.pc->SetRemoteDescription({"answer", answer->SDP}));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kWait, [&] {
      return std::find(states.begin(), states.end(), "connected") != states.end();
    }));
  }
  EXPECT_EQ(vp->DownState(), "connected");

  server.Send(1);
  std::shared_ptr<VideoTrack> t;
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return !tracks.empty(); }));
    t = tracks[0];
  }
  EXPECT_EQ(t->ShareID(), 5u);
  std::vector<uint8_t> buf(kMaxRTPPacket);
  ASSERT_FALSE(t->SetReadDeadline(std::chrono::steady_clock::now() + kWait));
  auto n = t->ReadRTP(buf);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(PeekSequence(std::span<const uint8_t>(buf.data(), *n)), 1);
  ASSERT_FALSE(t->RequestKeyframe());

  // The same server connection renegotiates and moves the track to share 9.
  std::string again = server.Offer();
  // Only the offer text is changed; the server's track and its packet stream stay as they were.
  // The first loop finds the id at the end of a line, the second in the middle. Both end because a
  // replaced id no longer matches, and the lengths are equal.
  for (size_t p = again.find(" s5\r\n"); p != std::string::npos; p = again.find(" s5\r\n")) again.replace(p, 5, " s9\r\n");
  for (size_t p = again.find(" s5 "); p != std::string::npos; p = again.find(" s5 ")) again.replace(p, 4, " s9 ");
  auto answer2 = vp->HandleDownOffer(base::Background(), {8, "offer", again});
  ASSERT_TRUE(answer2.ok()) << answer2.error().Message();
  ASSERT_FALSE(server.pc->SetRemoteDescription({"answer", answer2->SDP}));
  server.Send(2);
  server.Send(3);
  // Packet 2 is used up by the report of the change, so this read gives the error and the next one
  // packet 3. The read deadline set before the first read still applies to both.
  n = t->ReadRTP(buf);
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(base::Is(n.error(), ErrTrackChanged));
  EXPECT_EQ(t->ShareID(), 9u);
  n = t->ReadRTP(buf);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(PeekSequence(std::span<const uint8_t>(buf.data(), *n)), 3);
  {
    std::lock_guard lock(mu);
    // One OnTrack call and one "connected" show that the second offer was applied to the existing
    // connection and did not build another.
    EXPECT_EQ(tracks.size(), 1u) << "the same track keeps flowing";
    EXPECT_EQ(std::count(states.begin(), states.end(), "connected"), 1);
  }

  vp->Close();
  vp->Close();
  EXPECT_EQ(vp->DownState(), "new");
  EXPECT_TRUE(base::Is(vp->HandleDownOffer(base::Background(), {9, "offer", "v=0\r\n"}).error(), ErrPeerClosed));
}

TEST(VideoPeer, AnotherWatchOfferReplacesTheConnection) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<State> states;
  auto cfg = Base();  // no OnTrack: received tracks are read and discarded
  cfg.OnDownState = [&](const State& s) {
    std::lock_guard lock(mu);
    states.push_back(s);
    cv.notify_all();
  };
  auto vp = VideoPeer::NewVideo(cfg);
  auto connect = [&](DownServer& server, int n) {
    auto answer = vp->HandleDownOffer(base::Background(), {1, "offer", server.Offer()});
    ASSERT_TRUE(answer.ok()) << answer.error().Message();
    ASSERT_FALSE(server.pc->SetRemoteDescription({"answer", answer->SDP}));
    std::unique_lock lock(mu);
    // The count runs over the whole test, so n is 1 for the first server and 2 for the second.
    // DownState alone could not tell the new connection from the old one.
    ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return std::count(states.begin(), states.end(), "connected") == n; }));
  };
  DownServer first;
  connect(first, 1);
  first.Send(1);
  // A separate PeerConnection, so its offer belongs to another session and cannot be applied to
  // the connection made for the first. The first server is still running when it is replaced.
  DownServer second;
  connect(second, 2);
  second.Send(1);
  EXPECT_EQ(vp->DownState(), "connected");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(std::count(states.begin(), states.end(), "closed"), 0) << "the old connection is not reported";
  }
  vp->Close();  // ends the discarding readers
}

// ---------------------------------------------------------------- lifetimes

// VideoHolder: the only reference to a video peer, dropped or closed from
// inside one of its callbacks.
struct VideoHolder {
  std::mutex mu;
  // Before the peer: a test that fails early leaves the peer here, and its
  // callbacks may still run while it ends.
  base::Signal done;
  std::shared_ptr<VideoPeer> vp;
  // Callbacks that came after the peer was closed or dropped.
  int late = 0;
  void Act(bool close) {
    std::shared_ptr<VideoPeer> p;
    {
      std::lock_guard lock(mu);
      // The first callback to get here acts. Once done is closed, each further one breaks the
      // promise that none starts on a closed peer, and is counted.
      if (done.IsClosed()) {
        ++late;
        return;
      }
      // The drop below empties vp before done is closed. A callback arriving in between overlaps
      // the end of the peer and is not counted as late.
      if (!vp) return;
      if (close) {
        // Calling this with mu held works only because Close does not wait when called from one of
        // the peer's own tasks. From outside it would wait for callbacks that want this lock.
        vp->Close();
        done.Close();
        return;
      }
      p = std::move(vp);
    }
    p.reset();  // the peer ends here, on the callback's task
    done.Close();
  }
  // Release drops the peer outside the lock: its end waits for its
  // callbacks, which take the lock. It returns the late callbacks.
  int Release() {
    std::shared_ptr<VideoPeer> p;
    {
      std::lock_guard lock(mu);
      p = std::move(vp);
    }
    p.reset();
    // In a closing round the holder still has the peer, so the reset above destroys it from
    // outside its tasks and waits for them. The count read here is then final.
    std::lock_guard lock(mu);
    return late;
  }
  std::string DownState() {
    std::lock_guard lock(mu);
    return vp ? vp->DownState() : std::string("dropped");
  }
};



TEST(VideoPeerLifetime, LastReferenceDroppedOrClosedInsideOnTrack) {
  for (int i = 0; i < kLifetimeRounds; ++i) {
    SCOPED_TRACE(i);
    const bool close = i % 2 == 1;
    VideoHolder h;
    auto cfg = Base();
    auto gone = std::make_shared<base::Signal>();
    // The token lives as long as the callback does. The config is therefore moved into the peer
    // below; a copy left in the test would hold the token and keep gone from being signalled.
    cfg.OnTrack = [&h, close, token = GoneWhenReleased(gone)](std::shared_ptr<VideoTrack>) { h.Act(close); };
    auto vp = VideoPeer::NewVideo(std::move(cfg));
    // A second shared_ptr here would keep the callback from dropping the last reference. The raw
    // pointer is used only until the answer is made; the server applies that answer afterwards, so
    // no track can have arrived and ended the peer before then.
    VideoPeer* raw = vp.get();
    {
      std::lock_guard lock(h.mu);
      h.vp = std::move(vp);
    }
    DownServer server;
    auto answer = raw->HandleDownOffer(base::Background(), {1, "offer", server.Offer()});
    ASSERT_TRUE(answer.ok()) << answer.error().Message();
    ASSERT_FALSE(server.pc->SetRemoteDescription({"answer", answer->SDP}));
    // Bounded by the connection's wait, not by a count of polls, which
    // ran out on a loaded machine before the connection was up.
    const auto end = std::chrono::steady_clock::now() + kWait;
    // Packets are repeated because the peer's end may come up after the server's and miss the
    // early ones. The short wait paces them and also wakes as soon as the callback has acted.
    for (uint16_t seq = 1; !h.done.IsClosed(); ++seq) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "no track reached OnTrack; server "
                           << PCStateName(server.pc->ConnectionState()) << ", peer " << h.DownState();
      if (server.pc->ConnectionState() == PCState::kConnected) server.Send(seq);
      h.done.WaitFor(2ms);
    }
    EXPECT_EQ(h.Release(), 0) << "a callback ran after the peer was closed or dropped";
    ASSERT_TRUE(gone->WaitFor(kTasksHung)) << "the peer's tasks did not end";
  }
}

TEST(VideoPeerLifetime, LastReferenceDroppedOrClosedInsideAKeyframeRequest) {
  for (int i = 0; i < kLifetimeRounds; ++i) {
    SCOPED_TRACE(i);
    const bool close = i % 2 == 1;
    VideoHolder h;
    auto cfg = Base();
    auto gone = std::make_shared<base::Signal>();
    // This callback runs on the RTCP reader of the share's sender, so the peer ends from within a
    // task of the very connection it tears down.
    cfg.OnKeyframeRequest = [&h, close, token = GoneWhenReleased(gone)](uint32_t) { h.Act(close); };
    auto vp = VideoPeer::NewVideo(std::move(cfg));
    VideoPeer* raw = vp.get();
    {
      std::lock_guard lock(h.mu);
      h.vp = std::move(vp);
    }
    UpServer server;
    // UpTrack has no VideoPeer member, so holding it does not keep the peer alive, and the
    // holder's reference remains the last.
    auto up = raw->Publish(7);
    ASSERT_TRUE(up.ok());
    const base::Error negotiated = raw->NegotiateUp(base::Background(), server.Fn());
    ASSERT_FALSE(negotiated) << negotiated.Message();
    ASSERT_TRUE(server.WaitConnected());
    std::shared_ptr<RemoteTrack> remote;
    for (int n = 0; !remote; ++n) {
      ASSERT_LT(n, 100) << "no track reached the server";
      ASSERT_FALSE((*up)->WriteAU(AU(100), 33ms));
      if (!(remote = server.WaitTrack(0))) continue;
    }
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!h.done.IsClosed()) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "no keyframe request reached the callback";
      // RTCP can be lost, so the request is repeated until one gets through. Errors are ignored
      // because the peer may be closing at that moment.
      base::IgnoreError(remote->RequestKeyframe());
      h.done.WaitFor(2ms);
    }
    EXPECT_EQ(h.Release(), 0) << "a callback ran after the peer was closed or dropped";
    ASSERT_TRUE(gone->WaitFor(kTasksHung)) << "the peer's tasks did not end";
  }
}

TEST(VideoPeerLifetime, AThrowingOnTrackIsCounted) {
  std::atomic<int> calls{0};
  auto cfg = Base();
  cfg.OnTrack = [&](std::shared_ptr<VideoTrack>) {
    calls.fetch_add(1);
    throw std::runtime_error("relay fault");
  };
  auto vp = VideoPeer::NewVideo(cfg);
  DownServer server;
  auto answer = vp->HandleDownOffer(base::Background(), {1, "offer", server.Offer()});
  ASSERT_TRUE(answer.ok());
  ASSERT_FALSE(server.pc->SetRemoteDescription({"answer", answer->SDP}));
  const auto end = std::chrono::steady_clock::now() + kWait;
  // The fault is counted after the exception is caught, so once the loop ends the callback has
  // certainly run. More packets of the same track must not start OnTrack again, hence exactly one
  // call and one fault.
  for (uint16_t seq = 1; vp->CallbackFaults() == 0; ++seq) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "no track reached OnTrack";
    if (server.pc->ConnectionState() == PCState::kConnected) server.Send(seq);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(vp->CallbackFaults(), 1u);
  vp->Close();
}

}  // namespace
}  // namespace voxharbor::rtc
