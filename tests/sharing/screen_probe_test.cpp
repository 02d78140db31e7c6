// The capture back end is probed while the client starts, not before it:
// the client (and so the window) never waits for it, and the state's
// "screenSupported" turns on, in a state sent to the page, once the probe
// has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/session/harness.h"
#include "tests/sharing/fake_capture.h"
#include "tests/sharing/sharing_util.h"

namespace voxharbor::core::testing {
namespace {

// sentSupported: a "state" event to the page has carried "screenSupported".
bool sentSupported(const RecordingEmitter& em) {
  for (const auto& e : em.Named("state")) {
    if (e.payload.is_object() && e.payload.value("screenSupported", false)) return true;
  }
  return false;
}

TEST(ScreenProbe, ClientStartsFirstAndTheStateFollowsTheProbe) {
  auto be = std::make_shared<FakeCapture>();
  auto gate = std::make_shared<base::Signal>();
  auto onStartPath = std::make_shared<std::atomic<bool>>(false);
  const std::thread::id starter = std::this_thread::get_id();
  HarnessOptions o;
  o.waitScreen = false;
  // A probe that lasts until the test ends it; run by the thread that
  // makes the client, it would hold that thread (and the window) up.
  o.screen = [=] {
    if (std::this_thread::get_id() == starter) {
      onStartPath->store(true);
    } else {
      gate->Wait();
    }
    return screen::BackendPtr(be);
  };
  Harness h(o);
  EXPECT_FALSE(onStartPath->load()) << "the client was made only after the probe ended";
  EXPECT_FALSE(h.client->ScreenReady().IsClosed());

  SrvSession srv = h.Connected(ScreenWelcome());
  ASSERT_TRUE(srv);
  EXPECT_FALSE(h.St().ScreenSupported) << "supported before the probe has ended";
  EXPECT_FALSE(sentSupported(*h.emitter));

  gate->Close();
  h.client->ScreenReady().Wait();
  EXPECT_TRUE(h.St().ScreenSupported);
  EXPECT_TRUE(WaitUntil([&] { return sentSupported(*h.emitter); })) << "no state told the page";
  EXPECT_TRUE(h.client->ScreenShare(Req("x11:mon:A")).ok());
}

}  // namespace
}  // namespace voxharbor::core::testing
