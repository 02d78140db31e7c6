// Screen sharing end to end on loopback: the client shares a live x264
// test picture (the real GStreamer stream driver), publishes it to the
// fake server's media side over our WebRTC, watches it back through the
// server's watch connection, and the core's relay hands it to a page that
// decodes it with avdec_h264. Also the keyframe path through the server
// and the collapse of queued watch offers.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "client/rtc/h264_packetizer.h"
#include "client/screen/gst_stream.h"
#include "client/screen/pipeline.h"
#include "client/screen/testing/gst.h"
#include "client/video/sps.h"
#include "client/video/testing/test_page.h"
#include "tests/fakeserver/video_server.h"
#include "tests/sharing/sharing_util.h"

namespace voxharbor::core::testing {
namespace {

using video::testing::PageMsg;
using video::testing::TestPage;

constexpr uint32_t kShare = 7;
constexpr int kW = 1920, kH = 1080, kFPS = 30;

// TeeStream: a capture stream whose access units are also recorded, so
// what the page receives can be compared with what the encoder made.
class TeeStream final : public screen::Stream {
 public:
  explicit TeeStream(screen::StreamPtr inner) : inner_(std::move(inner)) {
    pump_ = std::thread([this] {
      while (auto au = inner_->Frames().Pop()) {
        {
          std::lock_guard lk(mu_);
          made_.push_back(*au);
        }
        if (frames_.Push(std::move(*au), base::Background())) break;
      }
      frames_.Close();
    });
  }
  ~TeeStream() override { Close(); }
  void Close() override {
    inner_->Close();
    frames_.Close();
    std::lock_guard lk(joinMu_);
    if (pump_.joinable()) pump_.join();
  }
  base::Error Err() override { return inner_->Err(); }
  base::BoundedQueue<screen::AU>& Frames() override { return frames_; }
  screen::Info Info() override { return inner_->Info(); }
  void RequestKeyframe() override {
    keyRequests.fetch_add(1);
    inner_->RequestKeyframe();
  }

  std::vector<screen::AU> Made() {
    std::lock_guard lk(mu_);
    return made_;
  }
  std::atomic<int> keyRequests{0};

 private:
  screen::StreamPtr inner_;
  base::BoundedQueue<screen::AU> frames_{screen::kQueuedAUs};
  std::mutex mu_;
  std::vector<screen::AU> made_;
  std::mutex joinMu_;
  std::thread pump_;
};

// LivePattern: a live moving test picture at 1080p30 through x264enc and
// the capture's own encoder settings and output tail.
base::Result<screen::StreamPtr> LivePattern() {
  if (base::Error err = screen::GstInit()) return err;
  const screen::EncoderSpec enc = screen::testing::Row("x264enc");
  auto desc = screen::TestPatternDesc(enc.format, kW, kH, kFPS, enc.factory);
  if (!desc.ok()) return desc.error();
  std::string live = *desc;
  live.replace(live.find("num-buffers=3 pattern=smpte"), 27, "is-live=true pattern=ball");
  screen::Info info{kW, kH, kFPS, 6000, "gst:x264enc", false, "Test pattern", "monitor"};
  auto s = screen::NewGstStream(live, enc.props(6000, kFPS, screen::GopFrames(kFPS)), 0, base::Logger{},
                                enc, info);
  if (!s.ok()) return s.error();
  return screen::StreamPtr(*s);
}

struct E2ERig {
  E2ERig() : h(Options(be)) {
    be->sources = {Src("x11:mon:0", "monitor", "Test pattern")};
    be->SetStart([this](const base::ContextPtr&, const std::string&) -> base::Result<screen::StreamPtr> {
      auto s = LivePattern();
      if (!s.ok()) return s.error();
      auto t = std::make_shared<TeeStream>(*s);
      std::lock_guard lk(mu);
      tee = t;
      return screen::StreamPtr(t);
    });
  }

  static HarnessOptions Options(const std::shared_ptr<FakeCapture>& be) {
    HarnessOptions o;
    o.screen = [be] { return screen::BackendPtr(be); };
    return o;
  }

  std::shared_ptr<TeeStream> Tee() {
    std::lock_guard lk(mu);
    return tee;
  }

  // Publish shares the monitor as kShare and answers the publish offer
  // with the server's media side.
  void Publish() {
    auto local = h.client->ScreenShare(Req("x11:mon:0"));
    ASSERT_TRUE(local.ok()) << local.error().Message();
    this->local = *local;
    auto pub = srv->NextOf("screen.publish", 10s);
    ASSERT_TRUE(pub);
    srv->Reply(pub->id, R"({"local":)" + std::to_string(*local) + R"(,"id":)" + std::to_string(kShare) + "}");
    auto up = srv->NextOf("video.up.offer", 10s);
    ASSERT_TRUE(up);
    auto answer = vs.AnswerUp(up->d);
    ASSERT_TRUE(answer.ok()) << answer.error().Message();
    srv->Reply(up->id, *answer);
    srv->Event("screen.add", R"({"id":7,"sid":5,"kind":"monitor","name":"Test pattern","w":1920,"h":1080,)"
                             R"("fps":30,"viewers":0,"started":1})");
  }

  // Watch has the client watch kShare and the server offer it.
  void Watch() {
    ASSERT_TRUE(h.WaitState([](const State& st) { return !st.Screens.empty() && st.Screens[0].Id == kShare; }));
    auto done = std::async(std::launch::async, [this] { return h.client->ScreenWatch({kShare}); });
    auto w = srv->NextOf("screen.watch", 10s);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->d, R"({"ids":[7]})");
    srv->Reply(w->id);
    EXPECT_FALSE(done.get());
    auto offer = vs.OfferDown({kShare});
    ASSERT_TRUE(offer.ok()) << offer.error().Message();
    srv->Event("video.down.offer", *offer);
    auto ans = srv->NextOf("video.down.answer", 10s);
    ASSERT_TRUE(ans);
    ASSERT_FALSE(vs.AcceptDown(ans->d));
    srv->Reply(ans->id);
    ASSERT_TRUE(vs.WaitDownConnected());
  }

  // The server's media side outlives the client's peers.
  fakeserver::VideoServer vs;
  std::shared_ptr<FakeCapture> be = std::make_shared<FakeCapture>();
  Harness h;
  SrvSession srv;
  std::mutex mu;
  std::shared_ptr<TeeStream> tee;
  uint32_t local = 0;  // the share's local number
};

// Nals: the NAL units of an Annex B unit that travel (access unit
// delimiters and filler data are not sent).
std::vector<std::vector<uint8_t>> Nals(const std::vector<uint8_t>& au) {
  std::vector<std::vector<uint8_t>> out;
  for (auto nal : rtc::SplitAnnexB(au)) {
    const int type = nal[0] & 0x1f;
    if (type != 9 && type != 12) out.emplace_back(nal.begin(), nal.end());
  }
  return out;
}

// SameAU: the page's unit carries the encoder's NAL units unchanged.
bool SameAU(const std::vector<uint8_t>& made, const std::vector<uint8_t>& got) { return Nals(made) == Nals(got); }

TEST(ScreenLoopback, ShareIsWatchedThroughTheServerAndDecodes) {
  ASSERT_FALSE(screen::GstInit());
  ASSERT_TRUE(screen::GstHave("avdec_h264")) << "gstreamer1.0-libav is missing: run scripts/install-deps";
  E2ERig r;
  r.srv = r.h.Connected(ScreenWelcome(2));
  ASSERT_TRUE(r.srv);
  ASSERT_NO_FATAL_FAILURE(r.Publish());
  ASSERT_NO_FATAL_FAILURE(r.Watch());

  auto info = r.h.client->VideoIPC();
  ASSERT_TRUE(info.ok()) << info.error().Message();
  auto url = video::testing::SplitURL(info->URL);
  {
    TestPage stranger;  // the right port without the token
    EXPECT_EQ(stranger.Dial(url.port, "/v/", "127.0.0.1:" + std::to_string(url.port)).status, 404);
  }
  TestPage page;
  ASSERT_EQ(page.Dial(info->URL).status, 101);
  page.Send(R"({"type":"sub","ids":[7]})");

  // The configuration comes first, from the encoder's own SPS.
  auto cfg = page.Next(10s);
  ASSERT_TRUE(cfg);
  ASSERT_EQ(cfg->Kind(), 2);
  EXPECT_EQ(cfg->Text(), R"({"type":"config","id":7,"codec":"avc1.42C028","w":1920,"h":1080})");

  // Then frames from a keyframe on; a keyframe request one second into
  // the stream goes page -> hub -> PLI -> server -> publisher -> encoder
  // and comes back as a key unit within 500 ms.
  std::vector<PageMsg> frames;
  std::optional<std::chrono::steady_clock::time_point> asked;
  size_t askedAt = 0, answeredAt = 0;  // the first frame after the request, the key unit
  std::chrono::steady_clock::duration keyTook{};
  const int serverKeyRequests = r.vs.KeyframeRequests(kShare);
  const auto start = std::chrono::steady_clock::now();
  while (frames.size() < 75 || (asked && keyTook == decltype(keyTook){})) {
    auto m = page.NextFrame(5s);
    ASSERT_TRUE(m) << "after " << frames.size() << " frames";
    ASSERT_EQ(m->ID(), kShare);
    if (frames.empty()) {
      EXPECT_TRUE(m->Key()) << "the first frame is a key unit";
    }
    const auto now = std::chrono::steady_clock::now();
    if (asked && keyTook == decltype(keyTook){} && m->Key()) {
      keyTook = now - *asked;
      answeredAt = frames.size();
    }
    frames.push_back(std::move(*m));
    if (!asked && now - start > 1s) {
      page.Send(R"({"type":"keyreq","id":7})");
      asked = now;
      askedAt = frames.size();
    }
    ASSERT_LT(now - start, 30s);
  }
  ASSERT_TRUE(asked);
  EXPECT_LT(keyTook, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(keyTook).count() << " ms";
  EXPECT_GT(r.vs.KeyframeRequests(kShare), serverKeyRequests) << "the request went through the server";
  auto tee = r.Tee();
  ASSERT_TRUE(tee);
  EXPECT_GE(tee->keyRequests.load(), 1);

  // Every unit the page got is one the encoder made, unchanged and in
  // order: packetizer, server forwarding and assembler lose nothing on
  // loopback. Units are skipped only while the page waits for the key
  // unit it asked for (the hub then drops the deltas that would need an
  // earlier picture).
  std::vector<screen::AU> made = tee->Made();
  size_t at = 0, found = 0, skipped = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    size_t j = at;
    while (j < made.size() && !SameAU(made[j].Data, frames[i].AU())) ++j;
    if (j == made.size()) break;
    if (i > 0 && j > at && !(i >= askedAt && i <= answeredAt)) skipped += j - at;
    at = j + 1;
    ++found;
  }
  EXPECT_EQ(found, frames.size()) << found << " of " << frames.size() << " units arrived unchanged";
  EXPECT_EQ(skipped, 0u) << "units lost outside the wait for the requested key unit";
  auto sps = video::ParseSPS(screen::testing::FindNal(frames[0].AU(), 7));
  ASSERT_TRUE(sps.ok());
  EXPECT_EQ(sps->Codec(), "avc1.42C028");

  // The page's decoder takes all of it.
  std::vector<screen::AU> aus;
  for (const auto& f : frames) {
    screen::AU au;
    au.Data = f.AU();
    au.Key = f.Key();
    au.PTS = std::chrono::microseconds(f.PTS());
    aus.push_back(std::move(au));
  }
  auto dec = screen::testing::Decode(aus);
  EXPECT_EQ(dec.error, "");
  EXPECT_EQ(dec.frames, static_cast<int>(aus.size()));
  EXPECT_EQ(dec.w, kW);
  EXPECT_EQ(dec.h, kH);

  // Frame arrival stamps are wall-clock microseconds of now.
  const int64_t nowMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  EXPECT_NEAR(static_cast<double>(frames.back().Arrival()), static_cast<double>(nowMicros), 5e6);

  // Stopping the share unpublishes it and ends the page's stream.
  ASSERT_FALSE(r.h.client->ScreenStop(r.local));
  auto unpub = r.srv->NextOf("screen.unpublish", 10s);
  ASSERT_TRUE(unpub);
  r.srv->Reply(unpub->id);
  EXPECT_TRUE(ScreenNotes(r.h).empty());
}

TEST(ScreenLoopback, QueuedWatchOffersCollapseToTheNewest) {
  E2ERig r;
  r.srv = r.h.Connected(ScreenWelcome(2));
  ASSERT_TRUE(r.srv);
  // Three offers, each on a connection of its own, sent back to back: the
  // client answers the newest; an answer it made for an older one before
  // the newer arrived is held back.
  std::vector<std::string> offers;
  for (int i = 0; i < 3; ++i) {
    auto o = r.vs.OfferDown({kShare}, true);
    ASSERT_TRUE(o.ok()) << o.error().Message();
    offers.push_back(*o);
  }
  for (const auto& o : offers) r.srv->Event("video.down.offer", o);
  std::vector<uint32_t> answered;
  while (answered.empty() || answered.back() != 3) {
    auto ans = r.srv->NextOf("video.down.answer", 10s);
    ASSERT_TRUE(ans) << "answers so far: " << answered.size();
    proto::VideoSDP a;
    ASSERT_FALSE(base::json::Unmarshal(ans->d, a));
    answered.push_back(a.Gen);
    if (base::Error err = r.vs.AcceptDown(ans->d)) {
      r.srv->ReplyError(ans->id, "invalid", "stale answer");
    } else {
      r.srv->Reply(ans->id);
    }
  }
  EXPECT_LE(answered.size(), 2u);
  EXPECT_EQ(std::count(answered.begin(), answered.end(), 2u), 0) << "the middle offer was replaced unanswered";
  EXPECT_TRUE(r.vs.WaitDownConnected());
  EXPECT_FALSE(r.srv->NextOf("video.down.answer", 300ms));
}

}  // namespace
}  // namespace voxharbor::core::testing
