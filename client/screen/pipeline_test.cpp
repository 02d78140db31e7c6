/*
 * Pins the pipeline texts, the encoder property lists and the capture parameter rules to exact
 * expected values. The PipelineDesc tests compare whole strings through Desc(), and kTail holds
 * the end that the x264enc texts share, so a change in element order, spacing or a default shows
 * as a mismatch. The remaining tests run inputs through the functions that choose properties,
 * size, rates and thread counts. No pipeline is started here, and no test depends on state left by
 * another.
 */
#include "client/screen/pipeline.h"

#include <gtest/gtest.h>

#include <string>

#include "client/screen/testing/gst.h"

namespace voxharbor::screen {
namespace {

using testing::Row;

// Returns an empty string on failure, so a missing value is not dereferenced; EXPECT_TRUE records
// the failure and the caller's own comparison then fails too instead of crashing.
std::string Desc(const EncoderSpec& enc, const CaptureSrc& src, int w, int h, int fps,
                 int threads, std::string_view conv) {
  auto r = PipelineDesc(enc, src, w, h, fps, threads, conv);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::string();
}

// Everything after the raw caps for the x264enc row. The capture sink keeps two buffers and drops
// old ones, and the queue before the encoder holds one, so a slow reader loses frames rather than
// building up delay.
const std::string kTail =
    " ! queue max-size-buffers=1 max-size-bytes=0 max-size-time=0 leaky=downstream"
    " ! x264enc name=enc ! h264parse config-interval=-1"
    " ! video/x-h264,stream-format=byte-stream,alignment=au"
    " ! appsink name=sink max-buffers=2 drop=true sync=false emit-signals=false "
    "enable-last-sample=false";

// With a serial, the stream is chosen by target-object and node 42 appears nowhere in the text.
// The rate of 60 is absent as well: PipeWire caps carry no framerate, unlike the X11 ones below.
TEST(PipelineDesc, PipeWireWithSerial) {
  CaptureSrc src{.pipewire = true, .fd = 7, .node = 42, .serial = "1234"};
  EXPECT_EQ(Desc(Row("vah264enc"), src, 1920, 1080, 60, 2, "videoconvertscale"),
            "pipewiresrc fd=7 target-object=\"1234\" always-copy=false do-timestamp=true "
            "keepalive-time=1000 ! videoconvertscale name=conv n-threads=2 add-borders=true ! "
            "video/x-raw,format=NV12,width=1920,height=1080,pixel-aspect-ratio=1/1"
            " ! queue max-size-buffers=1 max-size-bytes=0 max-size-time=0 leaky=downstream"
            " ! vah264enc name=enc ! h264parse config-interval=-1"
            " ! video/x-h264,stream-format=byte-stream,alignment=au"
            " ! appsink name=sink max-buffers=2 drop=true sync=false emit-signals=false "
            "enable-last-sample=false");
}

// Without a serial the node id goes into path. The largest uint32 shows that it is printed
// unsigned, not as -1. The call also covers three fallbacks: 0 threads become 1, a 0 × 0 size
// leaves width and height out, and an empty converter name selects videoconvert plus videoscale.
TEST(PipelineDesc, PipeWireWithoutSerialUsesQuotedNodePath) {
  CaptureSrc src;
  src.pipewire = true;
  src.fd = 3;
  src.node = 4294967295u;
  EXPECT_EQ(Desc(Row("x264enc"), src, 0, 0, 30, 0, ""),
            "pipewiresrc fd=3 path=\"4294967295\" always-copy=false do-timestamp=true "
            "keepalive-time=1000 ! videoconvert name=conv n-threads=1 ! videoscale n-threads=1 "
            "add-borders=true ! video/x-raw,format=I420,pixel-aspect-ratio=1/1" +
                kTail);
}

// The quote and the backslash inside the serial must come out escaped, so that the "!" stays part
// of the target-object value and does not start a new element.
TEST(PipelineDesc, HostileSerialStaysOneQuotedValue) {
  CaptureSrc src{.pipewire = true, .fd = 3, .serial = "1\" ! filesink location=\\x"};
  std::string d = Desc(Row("x264enc"), src, 0, 0, 30, 1, "videoconvertscale");
  EXPECT_NE(d.find(" target-object=\"1\\\" ! filesink location=\\\\x\" always-copy=false"),
            std::string::npos)
      << d;
}

// A window id wins over a region: x, y, w and h are set but must not show up as startx or endx.
// The id is written in decimal, 0x3a00007 being 60817415.
TEST(PipelineDesc, X11Window) {
  CaptureSrc src;
  src.xid = 0x3a00007;
  src.x = 5;
  src.y = 6;
  src.w = 100;
  src.h = 100;
  src.cursor = true;
  EXPECT_EQ(Desc(Row("x264enc"), src, 1280, 720, 30, 4, "videoconvertscale"),
            "ximagesrc use-damage=false show-pointer=true xid=60817415 ! "
            "video/x-raw,framerate=30/1 ! videoconvertscale name=conv n-threads=4 "
            "add-borders=true ! video/x-raw,format=I420,width=1280,height=720,"
            "pixel-aspect-ratio=1/1,framerate=30/1" +
                kTail);
}

// ximagesrc counts the end pixel as part of the region, so endx is 1920 + 2560 - 1 = 4479 and endy
// is 0 + 1440 - 1 = 1439. A rate of 0 is written as 1/1.
TEST(PipelineDesc, X11MonitorRegionHasInclusiveEnds) {
  CaptureSrc src;
  src.x = 1920;
  src.w = 2560;
  src.h = 1440;
  EXPECT_EQ(Desc(Row("x264enc"), src, 2560, 1440, 0, 2, "videoconvert"),
            "ximagesrc use-damage=false show-pointer=false startx=1920 starty=0 endx=4479 "
            "endy=1439 ! video/x-raw,framerate=1/1 ! videoconvert name=conv n-threads=2 ! "
            "videoscale n-threads=2 add-borders=true ! video/x-raw,format=I420,width=2560,"
            "height=1440,pixel-aspect-ratio=1/1,framerate=1/1" +
                kTail);
}

// With neither a window nor a region, no coordinates are written and ximagesrc takes the whole
// screen.
TEST(PipelineDesc, X11WholeScreen) {
  CaptureSrc src{};
  EXPECT_EQ(Desc(Row("x264enc"), src, 0, 0, 60, 1, "videoconvertscale"),
            "ximagesrc use-damage=false show-pointer=false ! video/x-raw,framerate=60/1 ! "
            "videoconvertscale name=conv n-threads=1 add-borders=true ! "
            "video/x-raw,format=I420,pixel-aspect-ratio=1/1,framerate=60/1" +
                kTail);
}

// Goes through the table itself, so a newly added row is checked for its format and element name
// without a change here.
TEST(PipelineDesc, EveryRowNamesItsEncoderAndFormat) {
  CaptureSrc src{.pipewire = true, .fd = 1, .serial = "9"};
  for (const auto& enc : EncoderTable()) {
    std::string d = Desc(enc, src, 640, 480, 30, 1, "videoconvertscale");
    EXPECT_NE(d.find("video/x-raw,format=" + enc.format + ",width=640"), std::string::npos);
    EXPECT_NE(d.find(" ! " + enc.factory + " name=enc ! h264parse"), std::string::npos);
  }
}

// Each bad name is tried as element name and as format, in both builders, because all four places
// are written into the text unquoted. The samples cover an empty name, a space with "!", "=", a
// double quote and a line break.
TEST(PipelineDesc, RefusesNamesThatWouldChangeTheStructure) {
  CaptureSrc src{};
  for (std::string bad : {"", "x264enc ! fakesink", "a=b", "x\"y", "enc\n"}) {
    EncoderSpec enc{bad, false, "I420", X264Props};
    EXPECT_EQ(PipelineDesc(enc, src, 0, 0, 30, 1, "").error(), kErrBadElementName) << bad;
    EncoderSpec enc2{"x264enc", false, bad, X264Props};
    EXPECT_EQ(PipelineDesc(enc2, src, 0, 0, 30, 1, "").error(), kErrBadElementName) << bad;
    EXPECT_EQ(TestPatternDesc(bad, 8, 8, 30, "x264enc").error(), kErrBadElementName);
    EXPECT_EQ(TestPatternDesc("I420", 8, 8, 30, bad).error(), kErrBadElementName);
  }
}

TEST(GstQuote, Escapes) {
  EXPECT_EQ(GstQuote(""), "\"\"");
  EXPECT_EQ(GstQuote("12"), "\"12\"");
  EXPECT_EQ(GstQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

// The self-test sink holds eight buffers and does not drop, so the three test frames all stay
// available; the capture sink drops instead.
TEST(TestPatternDesc, Golden) {
  auto r = TestPatternDesc("NV12", 1280, 720, 60, "nvh264enc");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r,
            "videotestsrc num-buffers=3 pattern=smpte ! video/x-raw,format=NV12,width=1280,"
            "height=720,framerate=60/1,pixel-aspect-ratio=1/1 ! nvh264enc name=enc ! "
            "h264parse config-interval=-1 ! video/x-h264,stream-format=byte-stream,"
            "alignment=au ! appsink name=sink max-buffers=8 drop=false sync=false "
            "emit-signals=false enable-last-sample=false");
}

// The order is checked because it is the order of preference. The size assertion comes first and
// stops the test, so the loop cannot index past the end of want.
TEST(EncoderTable, RowsInOrder) {
  struct Want {
    const char* factory;
    bool hw;
    const char* format;
  };
  const Want want[] = {{"vah264enc", true, "NV12"},   {"vah264lpenc", true, "NV12"},
                       {"vaapih264enc", true, "NV12"}, {"nvh264enc", true, "NV12"},
                       {"qsvh264enc", true, "NV12"},  {"x264enc", false, "I420"},
                       {"openh264enc", false, "I420"}};
  const auto& t = EncoderTable();
  ASSERT_EQ(t.size(), std::size(want));
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].factory, want[i].factory);
    EXPECT_EQ(t[i].hw, want[i].hw);
    EXPECT_EQ(t[i].format, want[i].format);
  }
}

using P = std::vector<EncProp>;

// Compares names, values, order and the alt flag, since EncProp's equality covers all three
// fields. Only the second nvh264enc preset is an alt entry. For openh264enc the bit rate is in
// bits per second, so 1500 kbps becomes 1500000, while the other rows take kbps as given.
TEST(EncoderTable, PropertiesOfEachRow) {
  struct Case {
    const char* factory;
    int kbps, fps, gop;
    P want;
  };
  const Case cases[] = {
      {"vah264enc", 12441, 60, 240,
       P{{"rate-control", "cbr"}, {"bitrate", "12441"}, {"key-int-max", "240"},
         {"b-frames", "0"}, {"ref-frames", "1"}, {"target-usage", "6"}, {"aud", "false"}}},
      {"vah264lpenc", 5000, 240, 960,
       P{{"rate-control", "cbr"}, {"bitrate", "5000"}, {"key-int-max", "960"},
         {"b-frames", "0"}, {"ref-frames", "1"}, {"target-usage", "6"}, {"aud", "false"}}},
      {"vaapih264enc", 4147, 30, 120,
       P{{"rate-control", "cbr"}, {"bitrate", "4147"}, {"keyframe-period", "120"},
         {"max-bframes", "0"}, {"refs", "1"}, {"aud", "false"}}},
      {"nvh264enc", 8000, 60, 240,
       P{{"preset", "p1"}, {"preset", "low-latency-hp", true}, {"tune", "ultra-low-latency"},
         {"rc-mode", "cbr"}, {"bitrate", "8000"}, {"gop-size", "240"}, {"bframes", "0"},
         {"rc-lookahead", "0"}, {"zerolatency", "true"}, {"aud", "false"}}},
      {"qsvh264enc", 8000, 60, 240,
       P{{"rate-control", "cbr"}, {"bitrate", "8000"}, {"gop-size", "240"}, {"b-frames", "0"},
         {"ref-frames", "1"}, {"target-usage", "6"}, {"low-latency", "true"}}},
      {"x264enc", 8000, 60, 240,
       P{{"tune", "zerolatency"}, {"speed-preset", "ultrafast"}, {"bframes", "0"},
         {"key-int-max", "240"}, {"bitrate", "8000"}, {"vbv-buf-capacity", "25"},
         {"aud", "false"}, {"byte-stream", "true"}}},
      {"openh264enc", 1500, 5, 20,
       P{{"usage-type", "screen"}, {"rate-control", "bitrate"}, {"bitrate", "1500000"},
         {"gop-size", "20"}, {"complexity", "low"}, {"scene-change-detection", "false"},
         {"enable-frame-skip", "false"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Row(c.factory).props(c.kbps, c.fps, c.gop), c.want) << c.factory;
}

// Index 2 is key-int-max in the VaProps list; a request of 4000 frames is cut to 1024.
TEST(EncoderTable, VaCapsKeyIntervalAt1024) {
  EXPECT_EQ(VaProps(8000, 240, 4000)[2], (EncProp{"key-int-max", "1024"}));
}

// The capacity is 1.5 frame times in milliseconds, 1500 / fps in whole numbers: 60 gives 25 and
// 240 gives 6. A rate of 0 counts as 1, and 2000, which would give 0, is held at 1. Index 5 is the
// property's place in the list.
TEST(EncoderTable, X264BufferCapacity) {
  struct Case { int fps; const char* want; };
  for (Case c : {Case{240, "6"}, Case{60, "25"}, Case{1, "1500"}, Case{0, "1500"},
                 Case{2000, "1"}}) {
    EXPECT_EQ(X264Props(1, c.fps, 4)[5], (EncProp{"vbv-buf-capacity", c.want})) << c.fps;
  }
}

// The tighter limit sets the scale. 3840 × 1600 in 2560 × 1440 scales by 2/3 to a height of
// 1066.67, expected as 1066, while 1080 × 1920 in 1920 × 1080 gives a width of 607.5, expected as
// 608. Tiny sources are raised to 16, and a side of 0 or less gives (0, 0).
TEST(FitEven, Table) {
  struct Case { int sw, sh, mw, mh, w, h; };
  const Case cases[] = {
      {1920, 1080, 1280, 720, 1280, 720}, {3840, 1600, 2560, 1440, 2560, 1066},
      {1366, 768, 0, 0, 1366, 768},       {1001, 501, 0, 0, 1000, 500},
      {10, 10, 0, 0, 16, 16},             {0, 1080, 1920, 1080, 0, 0},
      {1920, 0, 0, 0, 0, 0},              {1280, 720, 1920, 1080, 1280, 720},
      {1080, 1920, 1920, 1080, 608, 1080}, {1920, 1080, 0, 720, 1280, 720},
      {1920, 1080, 1001, 0, 1000, 562},   {-5, 100, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto [w, h] = FitEven(c.sw, c.sh, c.mw, c.mh);
    EXPECT_EQ(w, c.w) << c.sw << "x" << c.sh << " in " << c.mw << "x" << c.mh;
    EXPECT_EQ(h, c.h) << c.sw << "x" << c.sh << " in " << c.mw << "x" << c.mh;
  }
}

// A known source rate caps the request, so 144 on a 60 Hz source gives 60. When both are unset the
// result is 60, and 300 or 500 is cut to 240.
TEST(ChooseFps, Table) {
  struct Case { int req, src, want; };
  const Case cases[] = {{144, 60, 60}, {0, 0, 60},   {500, 0, 240}, {30, 60, 30},
                        {0, 144, 144}, {-3, 75, 75}, {0, 300, 240}, {-1, 0, 60},
                        {1, 0, 1}};
  for (const auto& c : cases) EXPECT_EQ(ChooseFps(c.req, c.src), c.want) << c.req << "/" << c.src;
}

// 1280 × 720 at 30 fps: 921600 pixels × 60 × 0.1 is 5529.6 kbps, times 0.5 + 30/120 = 0.75 gives
// 4147. The 320 × 240 and 7680 × 4320 rows hit the lower and upper limits.
TEST(AutoKbps, Table) {
  struct Case { int w, h, fps, want; };
  const Case cases[] = {{1920, 1080, 60, 12441}, {2560, 1440, 60, 22118}, {1280, 720, 30, 4147},
                        {320, 240, 5, 1500},     {7680, 4320, 120, 80000}, {0, 1080, 60, 8000},
                        {1920, 0, 60, 8000}};
  for (const auto& c : cases) EXPECT_EQ(AutoKbps(c.w, c.h, c.fps), c.want) << c.w << "x" << c.h;
}

// A request of 1 passes although it is below the automatic minimum of 1500; the limits apply to
// the automatic rate only.
TEST(ChooseKbps, RequestWins) {
  EXPECT_EQ(ChooseKbps(1, 1920, 1080, 60), 1);
  EXPECT_EQ(ChooseKbps(0, 1920, 1080, 60), 12441);
  EXPECT_EQ(ChooseKbps(-5, 0, 0, 60), 8000);
}

// Halving rounds down, so 7 processors give 3 threads; 0 and 1 are raised to 1, and 16 is cut to
// 4.
TEST(ConverterThreads, Table) {
  struct Case { int n, want; };
  for (Case c : {Case{1, 1}, Case{0, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{7, 3},
                 Case{8, 4}, Case{16, 4}}) {
    EXPECT_EQ(ConverterThreads(c.n), c.want) << c.n;
  }
  // The real count depends on the machine, so only the range can be checked.
  int n = ConverterThreads();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 4);
}

// Rates below 1 count as 1, which gives 4 frames, so the interval cannot become zero or negative.
TEST(GopFrames, FourSeconds) {
  EXPECT_EQ(GopFrames(60), 240);
  EXPECT_EQ(GopFrames(0), 4);
  EXPECT_EQ(GopFrames(-7), 4);
  EXPECT_EQ(GopFrames(240), 960);
}

// One unknown side is enough to replace both, so 1920 × 0 does not become a mix of the two sizes.
TEST(SelfTestSize, DefaultsTo720p) {
  EXPECT_EQ(SelfTestSize(0, 0), std::make_pair(1280, 720));
  EXPECT_EQ(SelfTestSize(1920, 0), std::make_pair(1280, 720));
  EXPECT_EQ(SelfTestSize(1920, 1080), std::make_pair(1920, 1080));
}

}  // namespace
}  // namespace voxharbor::screen
