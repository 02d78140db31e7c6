/*
 * Runs hotkey captures and screen source calls through a real Client, with fakes for the hotkey
 * manager and the screen back end. A capture that has to block runs on a second thread; the test
 * waits with WaitCapture until the fake has been asked, then cancels, replaces, times out or shuts
 * down. Acting before that wait could find no capture to end.
 */
#include <gtest/gtest.h>

#include <future>

#include "client/core/client.h"
#include "client/core/core_test_util.h"

namespace voxharbor::core {
namespace {

using namespace std::chrono_literals;

class CaptureTest : public ::testing::Test {
 protected:
  std::unique_ptr<Client> make(bool withManager = true) {
    Options o;
    o.ConfigDir = dir.path();
    o.Emitter = em;
    o.Logger = base::Logger(std::make_shared<base::CaptureHandler>());
    o.clock = &clock;
    o.NewHotkeys = [this, withManager]() -> base::Result<ManagerPtr> {
      if (!withManager) return base::NewError("no manager");
      return ManagerPtr(hk);
    };
    auto r = Client::New(std::move(o));
    // EXPECT, because ASSERT returns without a value and does not compile in a function that
    // returns one.
    EXPECT_TRUE(r.ok());
    return std::move(*r);
  }

  TempDir dir;
  // The client gets a bare pointer to this clock, so it has to be gone before the fixture; as a
  // local of the test body it is.
  base::FakeClock clock;
  std::shared_ptr<RecordingEmitter> em = std::make_shared<RecordingEmitter>();
  std::shared_ptr<FakeHotkeys> hk = std::make_shared<FakeHotkeys>();
};

// make still expects New to succeed here: a failing factory leaves the client without a manager
// instead of stopping it.
TEST_F(CaptureTest, WithoutManager) {
  auto c = make(false);
  EXPECT_TRUE(base::Is(c->CaptureHotkey().error(), kErrHotkeysUnavailable));
  c->CancelCaptureHotkey();      // nothing
  c->RequestHotkeyPermission();  // nothing
}

TEST_F(CaptureTest, SuccessIsCleanedAndEmitted) {
  // Code 0 means no key, 30 comes twice, and a binding keeps four keys: dropping 0 and the second
  // 30 leaves 30 to 34, of which 34 is cut off.
  hk->captureResult = base::Result<Binding>(Binding{{0, 30, 30, 31, 32, 33, 34}});
  auto c = make();
  auto r = c->CaptureHotkey();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Keys, (std::vector<Code>{30, 31, 32, 33}));
  auto ev = em->Named("hotkey:capture");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload.dump(), R"({"keys":[30,31,32,33]})");
}

TEST_F(CaptureTest, ManagerErrorsPassThrough) {
  hk->captureResult = base::Result<Binding>(kErrLeftClickAlone);
  auto c = make();
  EXPECT_TRUE(base::Is(c->CaptureHotkey().error(), kErrLeftClickAlone));
  EXPECT_TRUE(em->Named("hotkey:capture").empty());
}

TEST_F(CaptureTest, NoKeyInTime) {
  auto c = make();
  auto f = std::async(std::launch::async, [&] { return c->CaptureHotkey(); });
  ASSERT_TRUE(hk->WaitCapture());
  // A timer set after the clock has moved would count from the later time and not fire in this
  // test.
  ASSERT_TRUE(clock.BlockUntilTimers(2));  // the tick loop and the capture limit
  clock.Advance(15s);
  auto r = f.get();
  EXPECT_TRUE(base::Is(r.error(), kErrNoKeyInTime));
  EXPECT_EQ(r.error().Message(), "no key pressed in time");
}

TEST_F(CaptureTest, EndingsInTheManagersOwnWords) {
  // However the manager words the end of its context, the time limit is
  // "no key pressed in time" and a cancellation "hotkey capture canceled".
  struct Case {
    const char* name;
    bool timeout;
    base::Error want;
  } cases[] = {
      {"time limit", true, kErrNoKeyInTime},
      {"cancelled", false, kErrCaptureCanceled},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir d;
    base::FakeClock fc;
    auto mgr = std::make_shared<FakeHotkeys>();
    // This error matches neither the deadline nor the cancel error, so the expected answer has to
    // come from the context's own ending, which CaptureHotkey reads before it releases the
    // context.
    mgr->endedError = base::NewError("hotkey: capture ended");
    Options o;
    o.ConfigDir = d.path();
    o.Logger = base::Logger(std::make_shared<base::CaptureHandler>());
    o.clock = &fc;
    o.NewHotkeys = [mgr]() -> base::Result<ManagerPtr> { return ManagerPtr(mgr); };
    auto r = Client::New(std::move(o));
    ASSERT_TRUE(r.ok());
    auto& c = *r;
    auto f = std::async(std::launch::async, [&] { return c->CaptureHotkey(); });
    ASSERT_TRUE(mgr->WaitCapture());
    if (tc.timeout) {
      ASSERT_TRUE(fc.BlockUntilTimers(2));
      fc.Advance(15s);
    } else {
      c->CancelCaptureHotkey();
    }
    EXPECT_TRUE(base::Is(f.get().error(), tc.want)) << tc.want.Message();
  }
}

TEST_F(CaptureTest, AfterShutdownTheManagerIsNotAsked) {
  // With a result ready, a capture that reached the manager would succeed; zero captures shows
  // that the closed check came first.
  hk->captureResult = base::Result<Binding>(Binding{{4}});
  auto c = make();
  c->Shutdown();
  auto r = c->CaptureHotkey();
  EXPECT_TRUE(base::Is(r.error(), kErrShutDown));
  std::lock_guard lk(hk->mu_);
  EXPECT_EQ(hk->captures, 0);
}

TEST_F(CaptureTest, CancelAndReplace) {
  auto c = make();
  auto first = std::async(std::launch::async, [&] { return c->CaptureHotkey(); });
  ASSERT_TRUE(hk->WaitCapture());
  {
    std::lock_guard lk(hk->mu_);
    hk->captureResult = base::Result<Binding>(Binding{{4}});
  }
  // The second call cancels the first and raises the sequence number from 1 to 2; the first, on
  // return, sees that it is no longer the latest and leaves the second's cancel function in place.
  auto second = c->CaptureHotkey();  // replaces the first
  EXPECT_TRUE(base::Is(first.get().error(), kErrCaptureCanceled));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->Keys, std::vector<Code>{4});
}

TEST_F(CaptureTest, CancelCapture) {
  auto c = make();
  auto f = std::async(std::launch::async, [&] { return c->CaptureHotkey(); });
  ASSERT_TRUE(hk->WaitCapture());
  c->CancelCaptureHotkey();
  EXPECT_EQ(f.get().error().Message(), "hotkey capture canceled");
}

TEST_F(CaptureTest, ShutdownEndsACapture) {
  auto c = make();
  auto f = std::async(std::launch::async, [&] { return c->CaptureHotkey(); });
  ASSERT_TRUE(hk->WaitCapture());
  // Shutdown ends the client's context, the parent of the capture's; CaptureHotkey tests the
  // parent first, so the result is the shutdown error and not a cancellation.
  c->Shutdown();
  EXPECT_TRUE(base::Is(f.get().error(), kErrShutDown));
  std::lock_guard lk(hk->mu_);
  EXPECT_EQ(hk->closes, 1);
}

// Lists one monitor and records the thumbnail flag and the forgotten ids; Start refuses, as no
// test here opens a stream.
class FakeScreen final : public screen::Backend, public screen::Forgetter {
 public:
  std::string Name() override { return "linux-x11"; }
  base::Result<std::vector<ScreenSource>> Sources(bool thumbs) override {
    lastThumbs = thumbs;
    ScreenSource s;
    s.ID = "x11:mon:DP-1";
    s.Kind = "monitor";
    s.Name = "DP-1";
    return std::vector<ScreenSource>{s};
  }
  base::Result<screen::StreamPtr> Start(const std::string&, const screen::Options&) override {
    return screen::kErrNotSupported;
  }
  base::Error Forget(const std::string& id) override {
    forgotten.push_back(id);
    return {};
  }
  bool lastThumbs = false;
  std::vector<std::string> forgotten;
};

TEST(ScreenSourcesTest, UnsupportedWithoutABackend) {
  TempDir dir;
  Options o;
  o.ConfigDir = dir.path();
  o.Logger = base::Logger(std::make_shared<base::CaptureHandler>());
  auto r = Client::New(std::move(o));
  ASSERT_TRUE(r.ok());
  auto c = std::move(*r);
  EXPECT_TRUE(base::Is(c->ScreenSources(false).error(), kErrScreenUnsupported));
  EXPECT_EQ(c->ScreenForget("portal:abc").Message(),
            "screen sharing is not supported on this system");
}

TEST(ScreenSourcesTest, ListsAndForgetsThroughTheBackend) {
  TempDir dir;
  auto scr = std::make_shared<FakeScreen>();
  Options o;
  o.ConfigDir = dir.path();
  o.Logger = base::Logger(std::make_shared<base::CaptureHandler>());
  o.NewScreen = [scr] { return screen::BackendPtr(scr); };
  auto r = Client::New(std::move(o));
  ASSERT_TRUE(r.ok());
  auto c = std::move(*r);
  auto list = c->ScreenSources(true);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE(scr->lastThumbs);
  // An id may have 1 to 4096 bytes. The empty one and the one of 4097 are refused before the back
  // end is asked, so it records a single id.
  EXPECT_TRUE(base::Is(c->ScreenForget(""), kErrInvalidSource));
  EXPECT_TRUE(base::Is(c->ScreenForget(std::string(4097, 'x')), kErrInvalidSource));
  EXPECT_FALSE(c->ScreenForget(std::string(4096, 'x')));
  EXPECT_EQ(scr->forgotten.size(), 1u);
}

}  // namespace
}  // namespace voxharbor::core
