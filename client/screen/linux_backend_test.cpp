// The Linux back end: session choice and probe over injected systems, and
// X11 captures with real GStreamer on a real Xvfb.
#include "client/screen/linux_backend.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <map>

#include "base/text.h"
#include "client/screen/testing/gst.h"
#include "client/screen/testing/x11_windows.h"
#include "client/screen/x11.h"
#include "tests/fixtures/process.h"
#include "tests/fixtures/xvfb.h"

namespace voxharbor::screen {
namespace {

using namespace std::chrono_literals;
using testing::Collect;
using testing::Decode;
using testing::Row;
using testing::WindowSpec;
using testing::X11WindowMaker;

// The map is copied into the closure, so the result outlives the argument. An absent name gives
// "", so a test cannot tell an unset variable from an empty one, and the real environment never
// leaks in.
Getenv envOf(std::map<std::string, std::string> vars) {
  return [vars](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

// The table covers the session rule: a mixed-case type counts, WAYLAND_DISPLAY wins even with
// DISPLAY set, and an empty environment is not Wayland.
TEST(LinuxBackendTest, SessionChoice) {
  struct Case {
    std::map<std::string, std::string> env;
    bool wayland;
  } cases[] = {
      {{{"XDG_SESSION_TYPE", "Wayland"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, true},
      {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWaylandSession(envOf(c.env)), c.wayland);

  LinuxDeps deps;
  // A "tty" session with neither display variable leaves no back end to build, so the error must
  // come from the session choice itself. Unsupported then turns that error into a back end whose
  // calls report it.
  deps.env = envOf({{"XDG_SESSION_TYPE", "tty"}});
  auto b = NewLinuxBackend(deps);
  ASSERT_FALSE(b.ok());
  EXPECT_TRUE(base::Is(b.error(), kErrNotSupported));
  auto none = Unsupported(b.error());
  EXPECT_EQ(none->Sources(false).error().Message(),
            "screen: sharing is not supported on this system: no Wayland or X11 session");
}

// fakeSystem: a GStreamer installation with the given elements.
LinuxDeps fakeSystem(std::set<std::string> elements, std::map<std::string, std::string> env) {
  LinuxDeps d;
  // emplace does not overwrite, so a DISPLAY given by the caller stays; the default only gets the
  // probe past the session choice, as no server is contacted in these tests.
  env.emplace("DISPLAY", ":99");
  d.env = envOf(env);
  // The set is copied into the lambda, which outlives this call. Element lookups are answered from
  // it alone, so the outcome does not depend on what the machine has installed.
  d.have = [elements](const std::string& e) { return elements.count(e) > 0; };
  d.init = [] { return base::Error(); };
  d.log = base::Logger();
  // The directory does not exist, which keeps the tests away from the user's own token file.
  d.tokenPath = "/nonexistent/screen-tokens.json";
  return d;
}

// What the X11 path needs besides an encoder. Each probe case adds its encoders to a copy, so a
// failing case can only be short of an encoder.
const std::set<std::string> kBase = {"ximagesrc", "h264parse", "appsink", "queue", "videotestsrc",
                                     "videoconvertscale"};

// Keeps the order of the rows, so comparing the result checks the order of preference as well as
// the set.
std::vector<std::string> factories(const std::vector<EncoderSpec>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.factory);
  return out;
}

// The expected encoders stand in table order, not in the order of the case's set: nvh264enc comes
// first, being a hardware encoder. A forced name narrows the list to that one element and is
// compared with its case, so X264ENC matches nothing even though x264enc is installed.
TEST(LinuxBackendTest, Probe) {
  struct Case {
    const char* name;
    std::set<std::string> elements;
    std::map<std::string, std::string> env;
    std::vector<std::string> encoders;  // when the probe passes
    std::string missing;                // else the missing list
  } cases[] = {
      {"all there", {"x264enc", "openh264enc", "nvh264enc"}, {}, {"nvh264enc", "x264enc", "openh264enc"}, ""},
      {"encoder forced", {"x264enc", "openh264enc"}, {{kEncoderEnv, "openh264enc"}}, {"openh264enc"}, ""},
      {"forced name in capitals", {"x264enc"}, {{kEncoderEnv, "X264ENC"}}, {},
       "an H.264 encoder (x264enc, openh264enc, vah264enc, nvh264enc, ...)"},
      {"forced name not installed", {"x264enc"}, {{kEncoderEnv, "vah264enc"}}, {},
       "an H.264 encoder (x264enc, openh264enc, vah264enc, nvh264enc, ...)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> el = kBase;
    el.insert(c.elements.begin(), c.elements.end());
    LinuxBackend b(fakeSystem(el, c.env), false);
    base::Error err = b.Probe();
    if (c.missing.empty()) {
      ASSERT_EQ(err, base::Error());
      EXPECT_EQ(factories(b.Candidates()), c.encoders);
    } else {
      ASSERT_TRUE(err);
      EXPECT_TRUE(base::Is(err, kErrNotSupported));
      EXPECT_EQ(err.Message(), "screen: sharing is not supported on this system: GStreamer "
                               "elements missing: " + c.missing +
                                   " (install gstreamer1.0-pipewire, gstreamer1.0-plugins-good, "
                                   "-bad and -ugly)");
    }
  }

  // No videoconvertscale and no videoscale: "videoconvert" is missing,
  // after the capture elements; the probe's result is kept.
  std::set<std::string> el = {"ximagesrc", "h264parse", "queue", "videoconvert", "x264enc"};
  // The list reads in the order of the checks: capture elements first, then the converter.
  // videoconvert is installed here, yet it is named because it cannot do the job without
  // videoscale.
  LinuxBackend b(fakeSystem(el, {}), false);
  base::Error err = b.Probe();
  EXPECT_NE(err.Message().find("missing: appsink, videotestsrc, videoconvert ("), std::string::npos)
      << err.Message();
  // Equality with the first error shows that Sources and Start hand on the kept probe result
  // instead of finding an error of their own.
  EXPECT_EQ(b.Probe(), err);
  EXPECT_EQ(b.Sources(false).error(), err);
  EXPECT_EQ(b.Start("x11:mon:screen", {}).error(), err);
}

// ---- X11 captures ----

class X11CaptureTest : public ::testing::Test {
 protected:
  // One server serves the whole suite, so tests must remove the monitors they define. DISPLAY has
  // to be set in the real environment, because the pipeline text names no display and the injected
  // env reaches only the back end.
  static void SetUpTestSuite() {
    auto x = fixtures::Xvfb::Start(20s, "1920x1080x24");
    ASSERT_TRUE(x.ok()) << x.error().Message();
    // The static raw pointer owns the server from here until TearDownTestSuite deletes it.
    xvfb_ = std::move(*x).release();
    setenv("DISPLAY", xvfb_->Display().c_str(), 1);  // ximagesrc's display
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  // Only the environment, the log and the token path are replaced; GStreamer, the window guard and
  // the X server are the real ones.
  LinuxDeps deps() {
    LinuxDeps d;
    d.env = envOf({{"DISPLAY", xvfb_->Display()}});
    d.log = base::Logger(log);
    d.tokenPath = "/nonexistent/screen-tokens.json";
    return d;
  }
  std::shared_ptr<LinuxBackend> backend(LinuxDeps d) {
    auto b = NewLinuxBackend(std::move(d));
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. Callers must check for null themselves.
    EXPECT_TRUE(b.ok()) << b.error().Message();
    return b.ok() ? *b : nullptr;
  }

  // gtest builds a new fixture for each test, so the line counts start at zero every time.
  std::shared_ptr<base::CaptureHandler> log = std::make_shared<base::CaptureHandler>();
  static fixtures::Xvfb* xvfb_;
};
fixtures::Xvfb* X11CaptureTest::xvfb_ = nullptr;

// Lower case and without 0x, the form that follows "x11:win:" in the listed ids. Eight digits and
// the final NUL fit easily in the buffer.
std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%x", v);
  return b;
}

TEST_F(X11CaptureTest, SourcesAndIds) {
  X11WindowMaker mk(xvfb_->Display());
  // The class property holds two NUL-terminated strings, 6 bytes each, so the length 12 is given
  // explicitly; a plain literal would stop at the first NUL. The second string, "Notes", is what
  // the App check expects.
  uint32_t w = mk.Make({.title = "Notes", .wmClass = std::string("notes\0Notes\0", 12), .w = 300, .h = 200});
  mk.SetClientList({w});
  auto b = backend(deps());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Name(), "linux-x11");
  // The geometry is width/mm x height/mm + x + y, so RIGHT covers the right half of the 1920 pixel
  // screen. "none" defines it without a physical output.
  ASSERT_EQ(fixtures::Run({"xrandr", "-d", xvfb_->Display(), "--setmonitor", "RIGHT",
                           "960/254x1080/286+960+0", "none"}),
            base::Error());
  auto list = b->Sources(true);
  ASSERT_TRUE(list.ok()) << list.error().Message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].ID, "x11:mon:screen");  // left edge 0 before 960
  EXPECT_EQ((*list)[1].ID, "x11:mon:RIGHT");
  EXPECT_EQ((*list)[1].W, 960);
  EXPECT_EQ((*list)[2].ID, "x11:win:" + hex(w));
  EXPECT_EQ((*list)[2].Kind, "window");
  EXPECT_EQ((*list)[2].App, "Notes");
  // rfind with position 0 is a prefix test.
  for (const auto& s : *list) EXPECT_EQ(s.Thumb.rfind("data:image/jpeg;base64,", 0), 0u) << s.ID;
  auto plain = b->Sources(false);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)[0].Thumb, "");

  // Two kinds of failure: ids that are malformed or belong to the portal are unknown, among them a
  // 0x prefix, no digits and window 0; well-formed ids with nothing behind them are reported as
  // gone.
  struct Case {
    std::string id;
    std::string err;
  } cases[] = {
      {"portal", "screen: unknown source \"portal\""},
      {"x11:win:0x" + hex(w), "screen: unknown source \"x11:win:0x" + hex(w) + "\""},
      {"x11:win:", "screen: unknown source \"x11:win:\""},
      {"x11:win:0", "screen: unknown source \"x11:win:0\""},
      {"x11:win:zz", "screen: unknown source \"x11:win:zz\""},
      {"x11:mon:NOPE", "screen: the source is gone (closed or disconnected): monitor \"NOPE\""},
      {"x11:win:7777777", "screen: window 0x7777777 is gone"},
  };
  for (const auto& c : cases) {
    auto s = b->Start(c.id, {});
    ASSERT_FALSE(s.ok()) << c.id;
    EXPECT_EQ(s.error().Message(), c.err);
  }
  EXPECT_TRUE(base::Is(b->Start("x11:mon:NOPE", {}).error(), kErrSourceGone));
  // Forgetting succeeds even for ids that have nothing stored, including the portal's id on X11.
  EXPECT_EQ(b->Forget("x11:win:" + hex(w)), base::Error());
  EXPECT_EQ(b->Forget("portal"), base::Error());
  // The server is shared with the later tests, which would otherwise still see this monitor.
  ASSERT_EQ(fixtures::Run({"xrandr", "-d", xvfb_->Display(), "--delmonitor", "RIGHT"}),
            base::Error());
}

TEST_F(X11CaptureTest, MonitorRegionAndWindowStream) {
  X11WindowMaker mk(xvfb_->Display());
  uint32_t w = mk.Make({.title = "Capture me", .x = 50, .y = 60, .w = 640, .h = 360, .color = 0xcc8800});
  mk.SetClientList({w});
  LinuxDeps d = deps();
  // Forcing x264enc makes the expected encoder name the same on machines that also have a hardware
  // encoder.
  d.env = envOf({{"DISPLAY", xvfb_->Display()}, {kEncoderEnv, "x264enc"}});
  auto b = backend(d);
  ASSERT_TRUE(b);
  ASSERT_EQ(fixtures::Run({"xrandr", "-d", xvfb_->Display(), "--setmonitor", "LEFT",
                           "960/254x1080/286+0+0", "none"}),
            base::Error());
  // The sizes follow FitEven. 1920x1080 into 640x360 scales by 1/3; LEFT is 960x1080, and a width
  // limit of 480 alone halves it to 480x540; the window has no limits and keeps its own size.
  struct Case {
    std::string id;
    Options opts;
    int w, h;
  } cases[] = {
      {"x11:mon:screen", {.MaxW = 640, .MaxH = 360, .FPS = 30}, 640, 360},
      {"x11:mon:LEFT", {.MaxW = 480, .FPS = 30}, 480, 540},
      {"x11:win:" + hex(w), {.FPS = 30}, 640, 360},
      // Upper-case digits name the same window.
      {"x11:win:" + base::ToUpperASCII(hex(w)), {.FPS = 30}, 640, 360},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto s = b->Start(c.id, c.opts);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    auto aus = Collect(**s, 5, 10s);
    ASSERT_EQ(aus.size(), 5u);
    // A decoder can only begin at a key frame, so the first access unit has to be one.
    EXPECT_TRUE(aus[0].Key);
    EXPECT_EQ(aus[0].W, c.w);
    EXPECT_EQ(aus[0].H, c.h);
    Info info = (*s)->Info();
    EXPECT_EQ(info.Encoder, "gst:x264enc");
    EXPECT_EQ(info.FPS, 30);
    EXPECT_EQ(info.W, c.w);
    EXPECT_EQ(info.Name, "");
    auto dec = Decode(aus);
    EXPECT_EQ(dec.error, "");
    // Five units in and five pictures out: no unit is partial, and none is held back for
    // reordering.
    EXPECT_EQ(dec.frames, 5);
    EXPECT_EQ(dec.w, c.w);
    (*s)->Close();
    // A stream closed by its user ends without an error, unlike one whose source went away.
    EXPECT_EQ((*s)->Err(), base::Error());
  }
  // One start for each of the four cases, but a single probe for the shared back end.
  EXPECT_EQ(log->Count("screen: capture started"), 4u);
  EXPECT_EQ(log->Count("screen: gstreamer ready"), 1u);
  ASSERT_EQ(fixtures::Run({"xrandr", "-d", xvfb_->Display(), "--delmonitor", "LEFT"}),
            base::Error());
}

TEST_F(X11CaptureTest, ClosedWindowEndsTheStream) {
  auto b = backend(deps());
  ASSERT_TRUE(b);
  // More captures than guard slots: each one's slot is given back.
  for (int i = 0; i < 33; ++i) {
    // Declared before the stream, so it is destroyed after it: the window maker outlives every
    // capture of its window.
    X11WindowMaker mk(xvfb_->Display());
    uint32_t w = mk.Make({.title = "Short-lived", .w = 64, .h = 64});
    auto s = b->Start("x11:win:" + hex(w), {.FPS = 30});
    ASSERT_TRUE(s.ok()) << i << ": " << s.error().Message();
    if (i < 32) {
      (*s)->Close();
      continue;
    }
    // A first frame proves that the capture is really running when the window is destroyed.
    ASSERT_EQ(Collect(**s, 1, 5s).size(), 1u);
    // The window goes away mid-capture: the watcher ends the stream.
    auto t0 = std::chrono::steady_clock::now();
    mk.Destroy(w);
    // The end signal is reached through GstStream, hence the cast; its reference form throws if
    // the stream is of another type.
    ASSERT_TRUE(dynamic_cast<GstStream&>(**s).Done().WaitFor(5s));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, 1500ms);  // 200 ms checks; slack for a busy machine
    EXPECT_TRUE(base::Is((*s)->Err(), kErrWindowClosed));
    EXPECT_TRUE(base::Is((*s)->Err(), kErrSourceEnded));
    (*s)->Close();
  }
}

TEST_F(X11CaptureTest, EncoderFallbackAndSelfTestCache) {
  // identity passes its input through unchanged, so raw video reaches h264parse and the link
  // fails. That gives a self-test failure on any machine, while the element itself counts as
  // installed.
  EncoderSpec identity = Row("x264enc");
  identity.factory = "identity";
  std::vector<EncoderSpec> table = {identity, Row("x264enc")};
  LinuxDeps d = deps();
  // The back end keeps only a pointer, so the table must outlive it; the locals captured by
  // reference below must too. All are declared before b and so destroyed after it.
  d.table = &table;
  std::atomic<int> made{0};
  d.newStream = [&](const std::string& desc, const std::vector<EncProp>& props, int fps,
                    base::Logger l, const EncoderSpec& enc, Info info) {
    // Counts self-tests and real captures alike, so a repeated self-test would show up in the
    // difference taken below.
    made++;
    return NewGstStream(desc, props, fps, std::move(l), enc, std::move(info));
  };
  auto b = backend(d);
  ASSERT_TRUE(b);
  auto s = b->Start("x11:mon:screen", {.MaxW = 640, .MaxH = 360, .FPS = 30});
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ((*s)->Info().Encoder, "gst:x264enc");
  (*s)->Close();
  EXPECT_EQ(log->Count("screen: encoder unusable"), 1u);
  bool sawIdentity = false;
  for (const auto& l : log->Lines()) {
    if (l.find("encoder unusable") == std::string::npos) continue;
    EXPECT_NE(l.find("enc=identity"), std::string::npos) << l;
    EXPECT_NE(l.find("screen: pipeline: could not link enc to h264parse"), std::string::npos) << l;
    sawIdentity = true;
  }
  EXPECT_TRUE(sawIdentity);
  // identity failed only its self-test: it keeps its place, and neither
  // self-test runs again.
  EXPECT_EQ(factories(b->Candidates()), (std::vector<std::string>{"identity", "x264enc"}));
  int before = made;
  s = b->Start("x11:mon:screen", {.MaxW = 640, .MaxH = 360, .FPS = 30});
  ASSERT_TRUE(s.ok());
  (*s)->Close();
  EXPECT_EQ(made - before, 1);  // the real pipeline only
  EXPECT_EQ(log->Count("screen: encoder unusable"), 1u);
}

TEST_F(X11CaptureTest, FailedPipelineMovesTheEncoderLast) {
  // A, B and C pass their self-tests; A's real pipeline ends at once, B's
  // streams, and C's is never needed.
  std::vector<EncoderSpec> table;
  // All three are the x264enc row under other names, which lets newStream tell them apart while
  // sharing format and properties.
  for (const char* name : {"A", "B", "C"}) {
    EncoderSpec e = Row("x264enc");
    e.factory = name;
    table.push_back(e);
  }
  LinuxDeps d = deps();
  d.table = &table;
  // A, B and C are no real elements, so the lookup must say yes for them to become candidates.
  d.have = [](const std::string&) { return true; };
  std::vector<std::string> real;
  d.newStream = [&](const std::string& desc, const std::vector<EncProp>& props, int fps,
                    base::Logger l, const EncoderSpec& enc, Info info) {
    EncoderSpec x = Row("x264enc");
    // The two uses of newStream are told apart by how TestPatternDesc begins its text; a change
    // there must be followed here and in NoFirstFrameStillStarts.
    const bool selfTest = desc.rfind("videotestsrc num-buffers=3", 0) == 0;
    std::string text;
    if (selfTest) {
      text = *TestPatternDesc("I420", 320, 240, 30, "x264enc");
    } else {
      real.push_back(enc.factory);
      // num-buffers=0 ends the stream before any frame, which is the failure wanted from A; -1
      // means no limit.
      int frames = enc.factory == "A" ? 0 : -1;
      text = "videotestsrc is-live=true num-buffers=" + std::to_string(frames) +
             " ! video/x-raw,format=I420,width=320,height=240,framerate=30/1 ! x264enc name=enc"
             " tune=zerolatency ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au"
             " ! appsink name=sink";
    }
    (void)props;
    // The stream is built with the true x264enc row, but info passes through untouched, so the
    // reported encoder is still the name the back end chose.
    return NewGstStream(text, {}, fps, std::move(l), x, std::move(info));
  };
  auto b = backend(d);
  ASSERT_TRUE(b);
  auto s = b->Start("x11:mon:screen", {.FPS = 30});
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ((*s)->Info().Encoder, "gst:B");
  (*s)->Close();
  EXPECT_EQ(real, (std::vector<std::string>{"A", "B"}));
  // Failing with a real pipeline costs A its place, although it passed its self-test; the others
  // keep their order.
  EXPECT_EQ(factories(b->Candidates()), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(log->Count("screen: encoder failed"), 1u);
}

// The valve drops every buffer, so the pipeline runs without ever giving a frame or ending. Start
// must return a live stream once the shortened 200 ms wait is over. The self-test keeps its real
// text, since it has to pass first.
TEST_F(X11CaptureTest, NoFirstFrameStillStarts) {
  LinuxDeps d = deps();
  d.firstFrameWait = 200ms;
  d.env = envOf({{"DISPLAY", xvfb_->Display()}, {kEncoderEnv, "x264enc"}});
  d.newStream = [](const std::string& desc, const std::vector<EncProp>& props, int fps,
                   base::Logger l, const EncoderSpec& enc, Info info) {
    std::string text = desc;
    if (desc.rfind("videotestsrc num-buffers=3", 0) != 0) {
      // A capture that runs but gives no picture (yet).
      text = "videotestsrc is-live=true ! valve drop=true ! video/x-raw,format=I420 ! x264enc "
             "name=enc ! h264parse ! appsink name=sink";
    }
    return NewGstStream(text, props, fps, std::move(l), enc, std::move(info));
  };
  auto b = backend(d);
  ASSERT_TRUE(b);
  auto s = b->Start("x11:mon:screen", {.MaxW = 320, .MaxH = 180});
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ((*s)->Err(), base::Error());
  (*s)->Close();
}

// Shows what the window guard prevents. It uses a server of its own, because the death test runs
// in a separate process.
TEST(X11GuardDeathTest, UnguardedWindowCaptureEndsTheProcess) {
  // The threadsafe style runs the binary anew for the child instead of only forking, which matters
  // in a process that may already have GStreamer threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only exit code 1, from Xlib's default error handler, passes. Failed setup leaves with 3, 4 or
  // 5 and a surviving process with 0. The one-hour watch interval keeps the watcher from ending
  // the stream before the X error arrives, and the statics stay valid for the exit handler and the
  // streaming threads.
  EXPECT_EXIT(
      {
        // The X server must not hold the death test's pipe open, and it
        // goes with this process, however it ends.
        for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
        auto x = fixtures::Xvfb::Start(20s, "640x480x24");
        if (!x.ok()) std::_Exit(3);
        static pid_t server = (*x)->Pid();
        std::atexit([] { kill(server, SIGKILL); });
        setenv("DISPLAY", (*x)->Display().c_str(), 1);
        X11WindowMaker mk((*x)->Display());
        uint32_t w = mk.Make({.title = "Victim", .w = 320, .h = 240});
        static GssAPI noGuard = RealGss();
        noGuard.x11_guard = [](unsigned long) { return -1; };
        LinuxDeps d;
        d.env = envOf({{"DISPLAY", (*x)->Display()}, {kEncoderEnv, "x264enc"}});
        d.gss = &noGuard;
        d.watchEvery = std::chrono::hours(1);
        d.log = base::Logger();
        auto b = NewLinuxBackend(d);
        if (!b.ok()) std::_Exit(4);
        auto s = (*b)->Start("x11:win:" + hex(w), {.FPS = 30});
        if (!s.ok()) std::_Exit(5);
        mk.Destroy(w);
        // Xlib's handler ends the process from a streaming thread; the
        // exit (a leak check under ASan) may take a while.
        std::this_thread::sleep_for(30s);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace voxharbor::screen
