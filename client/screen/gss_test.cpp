// The shim and the stream driver over real GStreamer pipelines.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <thread>

#include "client/screen/gss.h"
#include "client/screen/gss_probes.h"
#include "client/screen/gst_stream.h"
#include "client/screen/testing/gst.h"
#include "client/video/sps.h"

// GLib, GObject and GStreamer keep one-time allocations (type system,
// registry, plug-in caches) until the process ends; only those are not
// leaks worth reporting.
extern "C" const char* __lsan_default_suppressions() {
  // Each entry is matched against the frames of the allocating stack, so a GstCaps or string that
  // a test itself forgets to release stays silent too; the unref calls in the tests have to be
  // kept right by hand.
  return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgstreamer-1.0.so\n";
}

namespace voxharbor::screen {
namespace {

using namespace std::chrono_literals;
using testing::Collect;
using testing::Decode;
using testing::FindNal;
using testing::NalTypes;
using testing::Row;

class GstEnv : public ::testing::Environment {
 public:
  // This runs before the first test, which the tests need: several call the shim or GstCaps
  // functions directly and none initialises GStreamer itself.
  void SetUp() override { ASSERT_EQ(GstInit(), base::Error()); }
};
// Registration has to happen before RUN_ALL_TESTS, hence the static initialiser. googletest takes
// ownership of the object and deletes it, so nothing here may.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new GstEnv);

// The stream stays null when creation failed, so each test asserts on it before use. The log
// handler is kept beside it so that a test can count records written while the pipeline was being
// built.
struct Started {
  GstStreamPtr stream;
  std::shared_ptr<base::CaptureHandler> log = std::make_shared<base::CaptureHandler>();
};

// With an empty desc the spec's own test picture is used; otherwise w, h and fps shape only the
// encoder properties and the starting Info, not the pipeline.
Started startTest(const EncoderSpec& enc, int w, int h, int fps, std::string desc = "") {
  Started st;
  st.log = std::make_shared<base::CaptureHandler>();
  if (desc.empty()) desc = *TestPatternDesc(enc.format, w, h, fps, enc.factory);
  Info info;
  info.W = w;
  info.H = h;
  info.FPS = fps;
  info.Encoder = "gst:" + enc.factory;
  // The 0 leaves out the rate limiter and the caps fixer, so the encoder sees the source's frames
  // unthinned.
  auto s = NewGstStream(desc, enc.props(4000, fps, GopFrames(fps)), 0, base::Logger(st.log), enc,
                        info);
  // ASSERT_ macros return void and cannot be used in a function with a result, so a failure is
  // recorded here and the caller stops on the null stream.
  EXPECT_TRUE(s.ok()) << s.error().Message();
  if (s.ok()) st.stream = *s;
  return st;
}

// A live test picture through the encoder, as a capture would run.
std::string liveDesc(const EncoderSpec& enc, int w, int h, int fps) {
  // The names enc and sink are required by gss_new. A live source is paced by the clock and has no
  // buffer limit, so the stream runs until Close; alignment=au makes each sink buffer one whole
  // access unit.
  return "videotestsrc is-live=true pattern=ball ! video/x-raw,format=" + enc.format +
         ",width=" + std::to_string(w) + ",height=" + std::to_string(h) +
         ",framerate=" + std::to_string(fps) + "/1 ! " + enc.factory +
         " name=enc ! h264parse config-interval=-1 ! "
         "video/x-h264,stream-format=byte-stream,alignment=au ! "
         "appsink name=sink max-buffers=2 drop=true sync=false emit-signals=false";
}

TEST(GssTest, Have) {
  EXPECT_TRUE(GstHave("videotestsrc"));
  EXPECT_TRUE(GstHave("x264enc"));
  // Factory names are case sensitive.
  EXPECT_FALSE(GstHave("X264ENC"));
  EXPECT_FALSE(GstHave("nosuchelement"));
}

TEST(GssTest, EncodersGiveDecodableAUs) {
  struct Case {
    const char* enc;
    int w, h;
    const char* codec;
  } cases[] = {
      {"x264enc", 1920, 1080, "avc1.42C028"},
      {"x264enc", 1280, 720, "avc1.42C01F"},
      {"openh264enc", 640, 480, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.enc) + " " + std::to_string(c.w));
    auto st = startTest(Row(c.enc), c.w, c.h, 30);
    ASSERT_TRUE(st.stream);
    // Ten is more than the picture yields, so a surplus AU would show up in the size check.
    auto aus = Collect(*st.stream, 10, 20s);
    // busLoop stores the reason before it closes done_, so Err is settled once this wait returns.
    ASSERT_TRUE(st.stream->Done().WaitFor(20s));
    EXPECT_EQ(st.stream->Err().Message(), "screen: capture ended");
    ASSERT_EQ(aus.size(), 3u);  // the self-test picture has three frames
    EXPECT_TRUE(aus[0].Key);
    EXPECT_EQ(aus[0].W, c.w);
    EXPECT_EQ(aus[0].H, c.h);
    auto types = NalTypes(aus[0].Data);
    EXPECT_NE(std::find(types.begin(), types.end(), 7), types.end());  // SPS
    EXPECT_NE(std::find(types.begin(), types.end(), 8), types.end());  // PPS
    auto sps = video::ParseSPS(FindNal(aus[0].Data, 7));
    ASSERT_TRUE(sps.ok()) << sps.error().Message();
    EXPECT_EQ(sps->W, c.w);
    EXPECT_EQ(sps->H, c.h);
    // A null codec means that the profile and level this encoder picks are not pinned.
    if (c.codec) {
      EXPECT_EQ(sps->Codec(), c.codec);
    }
    // Time stamps are the encoder's own: ordered, not necessarily near 0.
    EXPECT_LT(aus[0].PTS, aus[1].PTS);
    auto dec = Decode(aus);
    EXPECT_EQ(dec.error, "");
    EXPECT_EQ(dec.frames, 3);
    EXPECT_EQ(dec.w, c.w);
    EXPECT_EQ(st.stream->Info().W, c.w);
    EXPECT_EQ(st.stream->Info().Encoder, std::string("gst:") + c.enc);
    // The stream has already ended, so Close wakes nothing and only waits for the keyframe loop to
    // finish.
    st.stream->Close();
  }
}

TEST(GssTest, RequestKeyframeGivesKeyAU) {
  EncoderSpec enc = Row("x264enc");
  auto st = startTest(enc, 640, 360, 30, liveDesc(enc, 640, 360, 30));
  ASSERT_TRUE(st.stream);
  // Past the first keyframe, with a 4 s interval: only delta AUs follow.
  auto first = Collect(*st.stream, 5, 10s);
  ASSERT_EQ(first.size(), 5u);
  EXPECT_TRUE(first[0].Key);
  EXPECT_FALSE(first[4].Key);
  auto t0 = std::chrono::steady_clock::now();
  st.stream->RequestKeyframe();
  bool key = false;
  std::vector<AU> all;
  // AUs encoded before the request may still be queued, so deltas are passed over one at a time.
  // The deadline is checked only between reads, so the loop can last just under 2 s + 2 s.
  while (!key && std::chrono::steady_clock::now() - t0 < 2s) {
    auto more = Collect(*st.stream, 1, 2s);
    if (more.empty()) break;
    key = more[0].Key;
    all.push_back(std::move(more[0]));
  }
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(key);
  // x264enc answers within 30-40 ms; the margin is for a busy machine.
  EXPECT_LT(took, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  st.stream->Close();
  // Close sets closed_ before it wakes the bus loop, which then stores no reason: a deliberate
  // stop is not an error. The queue is closed before done_, which Close waits for.
  EXPECT_EQ(st.stream->Err(), base::Error());
  EXPECT_TRUE(st.stream->Frames().IsClosed());
}

TEST(GssTest, PipelineErrors) {
  EncoderSpec identity = Row("x264enc");
  // identity passes raw video through, which h264parse cannot accept, so the link fails while the
  // pipeline is being built.
  identity.factory = "identity";
  struct Case {
    const char* name;
    std::string desc;
    std::string err;
  } cases[] = {
      {"encoder that cannot link", *TestPatternDesc("I420", 320, 240, 30, "identity"),
       "screen: pipeline: could not link enc to h264parse"},  // + the element's number
      {"unknown element", "nosuchsrc ! x264enc name=enc ! appsink name=sink",
       "screen: pipeline: no element \"nosuchsrc\""},
      {"no enc", "videotestsrc ! appsink name=sink", "screen: pipeline: pipeline lacks enc or sink"},
      {"sink is not an app sink", "videotestsrc ! x264enc name=enc ! fakesink name=sink",
       "screen: pipeline: pipeline lacks enc or sink"},
      {"not a bin", "x264enc name=enc", "screen: pipeline: pipeline description is not a bin"},
  };
  for (const auto& c : cases) {
    auto s = NewGstStream(c.desc, {}, 0, {}, identity, {});
    ASSERT_FALSE(s.ok()) << c.name;
    // Only the beginning is compared, because the rest of a message can vary, such as the number
    // GStreamer appends to an element name.
    EXPECT_EQ(s.error().Message().substr(0, c.err.size()), c.err) << c.name;
  }
}

TEST(GssTest, RuntimeErrorAndWarning) {
  EncoderSpec enc = Row("x264enc");
  // identity's error-after posts a bus error after two buffers; the
  // unknown property is only a warning (the parser then drops every
  // property of that element, so it sits on a queue).
  auto st = startTest(enc, 0, 0, 30,
                      "videotestsrc num-buffers=10 ! video/x-raw,format=I420,width=64,height=64 "
                      "! identity error-after=2 ! queue no-such-prop=1 ! x264enc name=enc ! "
                      "h264parse ! appsink name=sink");
  ASSERT_TRUE(st.stream);
  // The error comes after two of the ten buffers, so it must win over the end of stream, which
  // would give "screen: capture ended".
  ASSERT_TRUE(st.stream->Done().WaitFor(10s));
  // "screen: capture failed: <element>: <message> (<debug text>)"
  std::string err = st.stream->Err().Message();
  EXPECT_EQ(err.rfind("screen: capture failed: ", 0), 0u) << err;
  EXPECT_NE(err.find(": Internal data stream error. ("), std::string::npos) << err;
  EXPECT_EQ(err.back(), ')') << err;
  // This text is logged for a warning from gss_new; warnings from the bus are logged under a
  // different one.
  EXPECT_EQ(st.log->Count("screen: pipeline warning"), 1u);
  st.stream->Close();
}

TEST(GssTest, SetProp) {
  char err[256];
  // Handle 0 is never registered, as numbering starts at 1, and the pipeline is never played, so
  // no delivery is expected.
  gss_stream* s = gss_new(TestPatternDesc("I420", 64, 64, 30, "x264enc")->c_str(), 0, 0, err,
                          sizeof err);
  ASSERT_NE(s, nullptr) << err;
  EXPECT_EQ(gss_set_prop(s, "nosuch", "1"), GSS_PROP_UNKNOWN);
  EXPECT_EQ(gss_set_prop(s, "bitrate", "abc"), GSS_PROP_BAD_VALUE);
  EXPECT_EQ(gss_set_prop(s, "bitrate", "99999999"), GSS_PROP_SET);  // clamped to the range
  EXPECT_EQ(gss_set_prop(s, "speed-preset", "ultrafast"), GSS_PROP_SET);  // enum nick
  EXPECT_EQ(gss_set_prop(s, "byte-stream", "true"), GSS_PROP_SET);
  gss_free(s);
  gss_free(nullptr);
}

TEST(GssTest, RateLimiterSteps) {
  // 60 fps against buffers 8 ms apart: one per 16.7 ms slot passes.
  int64_t next = 0;
  int32_t started = 0;
  int passed = 0;
  // The stamps span 59 x 8 = 472 ms, or 28.3 slots, so about 29 pass. Counting each slot from the
  // last admitted buffer would admit only every third one, 20 in all, and fail.
  for (int i = 0; i < 60; ++i) passed += gss_rate_admit(&next, &started, 60, uint64_t(i) * 8000000);
  EXPECT_GE(passed, 28);
  EXPECT_LE(passed, 30);
  // A jump of more than one interval forward, or two back, resynchronises.
  struct Case {
    uint64_t ts;
    int pass;
  } steps[] = {
      {1000000000, 1},  // resync
      {1004000000, 0},  // inside the slot
      {1016666666, 1},
      {1100000000, 1},  // forward jump
      {1060000000, 1},  // back by more than two intervals
      {1064000000, 0},
  };
  next = 0;
  started = 0;
  // The steps share one state, so their order matters. 1016666666 lies exactly one interval of
  // 16666666 ns after the first stamp, which shows that the slot boundary itself passes.
  for (const auto& c : steps) EXPECT_EQ(gss_rate_admit(&next, &started, 60, c.ts), c.pass) << c.ts;
}

TEST(GssTest, RateLimiterInPipeline) {
  EncoderSpec enc = Row("x264enc");
  // 60 buffers 8 ms apart (125 fps) through a 60 fps limiter.
  std::string desc =
      "videotestsrc is-live=true num-buffers=60 ! video/x-raw,format=I420,width=64,height=64,framerate=125/1"
      " ! videoconvert name=conv ! x264enc name=enc tune=zerolatency ! h264parse"
      " ! video/x-h264,stream-format=byte-stream,alignment=au"
      " ! appsink name=sink max-buffers=64 sync=false";
  // The 60 inserts the limiter before conv, which is why this description names a converter.
  auto s = NewGstStream(desc, {}, 60, {}, enc, {});
  ASSERT_TRUE(s.ok()) << s.error().Message();
  auto aus = Collect(**s, 100, 20s);
  EXPECT_GE(aus.size(), 28u);
  // The upper bound is one looser than in the pure step test.
  EXPECT_LE(aus.size(), 31u);
  (*s)->Close();
}

TEST(GssTest, CapsFixer) {
  struct Case {
    const char* caps;
    const char* want;  // nullptr: unchanged
  } cases[] = {
      {"video/x-raw,width=64,height=64,framerate=30/1", nullptr},
      {"video/x-raw,width=64,height=64,framerate=0/1", "video/x-raw, width=(int)64, height=(int)64, framerate=(fraction)60/1"},
      {"video/x-raw,width=64,height=64", "video/x-raw, width=(int)64, height=(int)64, framerate=(fraction)60/1"},
  };
  for (const auto& c : cases) {
    GstCaps* caps = gst_caps_from_string(c.caps);
    ASSERT_NE(caps, nullptr);
    GstCaps* fixed = gss_fix_caps(caps, 60);
    if (c.want == nullptr) {
      EXPECT_EQ(fixed, nullptr) << c.caps;
    } else {
      ASSERT_NE(fixed, nullptr) << c.caps;
      gchar* text = gst_caps_to_string(fixed);
      // gst_caps_to_string writes out the field types that the parser inferred from the input, so
      // the expected text carries them.
      EXPECT_STREQ(text, c.want);
      g_free(text);
      gst_caps_unref(fixed);
    }
    // The input remains the test's own, whether or not a copy came back.
    gst_caps_unref(caps);
  }
  GstCaps* empty = gst_caps_new_empty();
  // Empty caps have no first structure to inspect, so they must come back as unchanged.
  EXPECT_EQ(gss_fix_caps(empty, 60), nullptr);
  gst_caps_unref(empty);
}

}  // namespace
}  // namespace voxharbor::screen
