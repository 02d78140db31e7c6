// The stream driver over a fake shim: the test plays the pipeline's
// streaming thread (gssDeliver) and its bus.
#include "client/screen/gst_stream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace voxharbor::screen {
namespace {

using namespace std::chrono_literals;

// fakeShim: one fake pipeline at a time. gss_wait blocks until the test
// posts a bus result or gss_wake is called.
struct fakeShim {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<int, std::string>> bus;
  uintptr_t handle = 0;
  int fps = -1;
  bool failMake = false, failPlay = false;
  std::string makeWarning;
  std::vector<std::pair<std::string, std::string>> setProps;
  std::map<std::string, int> propCodes;  // default 0
  std::vector<base::MonoTime> forced;  // on clock's time, or the real time without one
  base::Clock* clock = nullptr;
  bool freed = false;
  std::atomic<bool> holdWake{false};

  void post(int rc, std::string text = "") {
    std::lock_guard lk(mu);
    bus.emplace_back(rc, std::move(text));
    cv.notify_all();
  }
  size_t forcedCount() {
    std::lock_guard lk(mu);
    return forced.size();
  }
};

fakeShim* g_fake = nullptr;

EncoderSpec x264Row() {
  EncoderSpec e;
  e.factory = "x264enc";
  e.format = "I420";
  return e;
}
gss_stream* const kRecord = reinterpret_cast<gss_stream*>(0x1000);

void fillText(char* buf, int len, const std::string& text) {
  if (buf && len > 0) snprintf(buf, size_t(len), "%s", text.c_str());
}

const GssAPI kFakeAPI = {
    [](char*, int) { return 0; },
    [](const char*) { return 1; },
    [](const char*, uintptr_t h, int fps, char* err, int len) -> gss_stream* {
      std::lock_guard lk(g_fake->mu);
      g_fake->handle = h;
      g_fake->fps = fps;
      if (g_fake->failMake) {
        fillText(err, len, "no element \"nosuch\"");
        return nullptr;
      }
      fillText(err, len, g_fake->makeWarning);
      return kRecord;
    },
    [](gss_stream*, const char* name, const char* value) {
      std::lock_guard lk(g_fake->mu);
      g_fake->setProps.emplace_back(name, value);
      return g_fake->propCodes[name];
    },
    [](gss_stream*, char* err, int len) {
      if (!g_fake->failPlay) return 0;
      fillText(err, len, "the pipeline did not start");
      return -1;
    },
    [](gss_stream*, char* buf, int len) {
      std::unique_lock lk(g_fake->mu);
      g_fake->cv.wait(lk, [] { return !g_fake->bus.empty(); });
      auto [rc, text] = g_fake->bus.front();
      g_fake->bus.pop_front();
      fillText(buf, len, text);
      return rc;
    },
    [](gss_stream*) {
      std::lock_guard lk(g_fake->mu);
      if (g_fake->holdWake) return;
      g_fake->bus.emplace_back(GSS_OTHER, "");
      g_fake->cv.notify_all();
    },
    [](gss_stream*) {
      std::lock_guard lk(g_fake->mu);
      g_fake->forced.push_back(g_fake->clock ? g_fake->clock->Now() : std::chrono::steady_clock::now());
    },
    [](gss_stream*) {
      std::lock_guard lk(g_fake->mu);
      g_fake->freed = true;
    },
    [](unsigned long) { return 0; },
    [](unsigned long) {},
};

// AUs as an encoder gives them: an AUD, then a slice.
const std::vector<uint8_t> kKeyAU = {0, 0, 0, 1, 9, 0xf0, 0, 0, 0, 1, 0x67, 0x42,
                                     0, 0, 1,    0x65, 0x88};
const std::vector<uint8_t> kDeltaAU = {0, 0, 0, 1, 9, 0xf0, 0, 0, 1, 0x41, 0x9a};

screen::Info startInfo() {
  screen::Info i;
  i.W = 1280;
  i.H = 720;
  i.Encoder = "gst:x264enc";
  return i;
}

class GstStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { g_fake = &fake; }
  void TearDown() override {
    if (stream) stream->Close();
    stream.reset();
    g_fake = nullptr;
  }

  GstStreamPtr start(GstTimings t = {}, std::vector<EncProp> props = {}) {
    auto s = NewGstStream("fake", props, 0, base::Logger(log), x264Row(),
                          startInfo(), &kFakeAPI, t);
    EXPECT_TRUE(s.ok()) << s.error().Message();
    stream = s.ok() ? *s : nullptr;
    return stream;
  }
  void deliver(const std::vector<uint8_t>& au, uint64_t pts = 1000, int w = 0, int h = 0) {
    gssDeliver(fake.handle, au.data(), int32_t(au.size()), pts, w, h);
  }
  // waitForced waits until the encoder was asked for at least n keyframes;
  // the 60 s only end a wait on a stream that hung.
  void waitForced(size_t n) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (fake.forcedCount() < n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
    }
  }

  fakeShim fake;
  // clock: for the streams a test starts on it; TearDown's Close waits
  // until their keyframe loops are done with it.
  base::FakeClock clock;
  std::shared_ptr<base::CaptureHandler> log = std::make_shared<base::CaptureHandler>();
  GstStreamPtr stream;
};

TEST(IsKeyAUTest, StartCodes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool key;
  } cases[] = {
      {"IDR after 3-byte code", {0, 0, 1, 0x65}, true},
      {"IDR after 4-byte code", {0, 0, 0, 1, 0x65, 1}, true},
      {"IDR after AUD", {0, 0, 0, 1, 9, 0xf0, 0, 0, 1, 0x25}, true},
      {"non-IDR slice", {0, 0, 0, 1, 0x41, 0x9a}, false},
      {"ends right after a start code", {0, 0, 1, 0x41, 0, 0, 1}, false},
      {"no start code", {5, 5, 5, 5}, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsKeyAU(c.data.data(), c.data.size()), c.key) << c.name;
  }
}

TEST_F(GstStreamTest, StartErrorsFreeTheRecord) {
  fake.failMake = true;
  auto s = NewGstStream("x", {}, 0, {}, x264Row(), {}, &kFakeAPI);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "screen: pipeline: no element \"nosuch\"");

  fake.failMake = false;
  fake.failPlay = true;
  s = NewGstStream("x", {}, 0, {}, x264Row(), {}, &kFakeAPI);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "screen: pipeline start: the pipeline did not start");
  EXPECT_TRUE(fake.freed);
  // The handle is gone: a late callback finds nothing.
  deliver(kKeyAU);
}

TEST_F(GstStreamTest, PropertiesInOrderWithAlternatives) {
  fake.makeWarning = "no property \"bogus\" in element \"enc\"";
  fake.propCodes["tune"] = GSS_PROP_BAD_VALUE;
  fake.propCodes["aud"] = GSS_PROP_UNKNOWN;
  start({}, {{"preset", "p1"},
             {"preset", "low-latency-hp", true},  // skipped: p1 was set
             {"tune", "x"},
             {"tune", "y", true},                 // tried: x was refused
             {"aud", "false"}});
  std::vector<std::pair<std::string, std::string>> want = {
      {"preset", "p1"}, {"tune", "x"}, {"tune", "y"}, {"aud", "false"}};
  EXPECT_EQ(fake.setProps, want);
  EXPECT_EQ(log->Count("screen: pipeline warning"), 1u);
  EXPECT_EQ(log->Count("screen: encoder property not set"), 3u);  // tune x, tune y, aud
  bool sawCode = false;
  for (const auto& l : log->Lines()) {
    if (l.find("prop=aud") != std::string::npos) {
      EXPECT_NE(l.find("enc=x264enc"), std::string::npos) << l;
      EXPECT_NE(l.find("code=1"), std::string::npos) << l;
      sawCode = true;
    }
  }
  EXPECT_TRUE(sawCode);
}

TEST_F(GstStreamTest, QueueOverflowDropsUntilKeyframe) {
  GstTimings slow{.tick = 1h, .keyEvery = 1h, .keyGap = 0ms};
  auto s = start(slow);
  // Nine AUs while nobody reads: eight queued, the ninth dropped.
  deliver(kKeyAU, 1, 1920, 1080);
  for (int i = 0; i < 8; ++i) deliver(kDeltaAU, 2 + i);
  EXPECT_EQ(s->Frames().Size(), 8u);
  EXPECT_TRUE(s->First().IsClosed());
  // The overflow asked for a keyframe.
  waitForced(1);
  EXPECT_EQ(fake.forcedCount(), 1u);
  // Further delta AUs are dropped even when there is room again.
  ASSERT_TRUE(s->Frames().TryPop());
  deliver(kDeltaAU, 20);
  EXPECT_EQ(s->Frames().Size(), 7u);
  // A keyframe into a full queue is dropped too and asks again.
  deliver(kDeltaAU, 21);
  s->Frames().TryPush(AU{});
  deliver(kKeyAU, 22);
  EXPECT_EQ(s->Frames().Size(), 8u);
  waitForced(2);
  EXPECT_EQ(fake.forcedCount(), 2u);
  // With room, the next keyframe ends the dropping and is queued, then deltas flow.
  while (s->Frames().TryPop()) {
  }
  deliver(kDeltaAU, 23);
  deliver(kKeyAU, 24);
  deliver(kDeltaAU, 25);
  ASSERT_EQ(s->Frames().Size(), 2u);
  auto au = s->Frames().TryPop();
  EXPECT_TRUE(au->Key);
  EXPECT_EQ(au->PTS, 24ns);
  EXPECT_FALSE(s->Frames().TryPop()->Key);
  EXPECT_EQ(s->Info().W, 1920);
  EXPECT_EQ(s->Info().H, 1080);
}

TEST_F(GstStreamTest, TimestampsAndSize) {
  auto s = start();
  // x264enc stamps from 1000 hours: kept as it is.
  const uint64_t thousandHours = 3600ull * 1000 * 1000000000ull;
  deliver(kKeyAU, thousandHours, 640, 480);
  deliver(kDeltaAU, ~uint64_t(0));  // no timestamp, no size
  auto a = s->Frames().TryPop();
  auto b = s->Frames().TryPop();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->PTS, std::chrono::nanoseconds(thousandHours));
  EXPECT_EQ(a->W, 640);
  EXPECT_GT(b->PTS, 0ns);
  EXPECT_LT(b->PTS, 10s);
  EXPECT_EQ(b->W, 0);
  EXPECT_EQ(s->Info().W, 640);  // a size of 0 leaves Info alone
  EXPECT_EQ(s->Info().Encoder, "gst:x264enc");
}

// The keyframe loop on a fake clock. Each step moves it by one tick and
// waits until the loop has dealt with the tick (it then sets the next one,
// or the wait for a keyframe's gap).
TEST_F(GstStreamTest, ForcedKeyframes) {
  fake.clock = &clock;
  GstTimings t{.tick = 20ms, .keyEvery = 200ms, .keyGap = 100ms, .clock = &clock};
  auto s = start(t);
  ASSERT_TRUE(clock.BlockUntilTimers(1, 60s));  // the first tick is set
  const auto step = [&](int ticks) {
    for (int i = 0; i < ticks; ++i) {
      clock.Advance(20ms);
      ASSERT_TRUE(clock.BlockUntilTimers(1, 60s));
    }
  };
  const auto forcedAt = [&](size_t i) {
    std::lock_guard lk(fake.mu);
    return i < fake.forced.size() ? fake.forced[i] : base::MonoTime{};
  };
  // Keyframes keep coming: nothing is forced.
  for (int i = 0; i < 15; ++i) {
    deliver(kKeyAU);
    ASSERT_TRUE(s->Frames().TryPop());
    step(1);
  }
  EXPECT_EQ(fake.forcedCount(), 0u);
  // None for keyEvery (the last one came a tick ago): the tick that ends
  // the 200 ms forces one.
  step(8);
  EXPECT_EQ(fake.forcedCount(), 0u);
  step(1);
  ASSERT_EQ(fake.forcedCount(), 1u);
  const base::MonoTime first = forcedAt(0);
  EXPECT_EQ(first, clock.Now());
  // A request right after waits out the gap; two more while it waits are
  // served by the same keyframe.
  s->RequestKeyframe();
  ASSERT_TRUE(clock.BlockUntilTimers(2, 60s));  // the tick and the gap
  s->RequestKeyframe();
  s->RequestKeyframe();
  step(4);
  EXPECT_EQ(fake.forcedCount(), 1u);
  step(1);
  waitForced(2);
  ASSERT_EQ(fake.forcedCount(), 2u);
  EXPECT_EQ(forcedAt(1) - first, 100ms);
  // Nothing more until 200 ms without a keyframe have passed again.
  step(9);
  EXPECT_EQ(fake.forcedCount(), 2u);
  step(1);
  ASSERT_EQ(fake.forcedCount(), 3u);
  EXPECT_EQ(forcedAt(2) - first, 300ms);
  // A request once the gap has passed is served at once.
  step(5);
  s->RequestKeyframe();
  waitForced(4);
  ASSERT_EQ(fake.forcedCount(), 4u);
  EXPECT_EQ(forcedAt(3) - first, 400ms);
}

TEST_F(GstStreamTest, EndReasons) {
  struct Case {
    const char* name;
    int rc;
    std::string text;
    std::string err;
  } cases[] = {
      {"end of stream", GSS_EOS, "", "screen: capture ended"},
      {"bus error", GSS_ERROR, "src: Could not read (detail)",
       "screen: capture failed: src: Could not read (detail)"},
      {"woken", GSS_OTHER, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeShim f;
    g_fake = &f;
    auto s = NewGstStream("x", {}, 0, base::Logger(log), x264Row(), {}, &kFakeAPI);
    ASSERT_TRUE(s.ok());
    bool released = false;
    (*s)->SetRelease([&] { released = true; });
    f.post(GSS_WARNING, "warned");  // only logged
    f.post(c.rc, c.text);
    ASSERT_TRUE((*s)->Done().WaitFor(2s));
    EXPECT_EQ((*s)->Err().Message(), c.err);
    EXPECT_EQ((*s)->EndErr().Message(), c.err.empty() ? "screen: capture ended" : c.err);
    EXPECT_TRUE((*s)->Frames().IsClosed());
    EXPECT_TRUE(f.freed);
    EXPECT_TRUE(released);
    (*s)->Close();  // after the end: returns at once, the error stays
    EXPECT_EQ((*s)->Err().Message(), c.err);
    // A release set after the end runs at once, in the caller.
    bool late = false;
    (*s)->SetRelease([&] { late = true; });
    EXPECT_TRUE(late);
    (*s)->Fail(kErrWindowClosed);  // no effect after the end
    EXPECT_EQ((*s)->Err().Message(), c.err);
  }
  g_fake = &fake;
  EXPECT_GE(log->Count("screen: gstreamer warning"), 3u);
}

TEST_F(GstStreamTest, ErrPrecedence) {
  {
    // fail, then the bus error: the first recorded error wins.
    auto s = start();
    s->Fail(kErrWindowClosed);
    ASSERT_TRUE(s->Done().WaitFor(2s));
    EXPECT_TRUE(base::Is(s->Err(), kErrWindowClosed));
    EXPECT_TRUE(base::Is(s->Err(), kErrSourceEnded));
    s->Close();
    EXPECT_TRUE(base::Is(s->Err(), kErrWindowClosed));
    stream.reset();
  }
  // Close after fail but before the bus loop ended: no error.
  auto s = start();
  fake.holdWake = true;  // the bus loop does not see Fail's wake-up
  s->Fail(kErrDesktopEnded);
  EXPECT_FALSE(s->Done().IsClosed());
  fake.holdWake = false;
  s->Close();
  EXPECT_EQ(s->Err(), base::Error());
}

}  // namespace
}  // namespace voxharbor::screen
