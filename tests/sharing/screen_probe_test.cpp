// The capture back end is probed while the client starts, not before it:
// the client (and so the window) never waits for it, and the state's
// "screenSupported" turns on, in a state sent to the page, once the probe
// has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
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

// ClosingRelay: a relay that only tells when it was closed (which shutdown
// does just before it waits for the probe's thread).
class ClosingRelay final : public VideoRelay {
 public:
  explicit ClosingRelay(std::shared_ptr<base::Signal> closed) : closed_(std::move(closed)) {}
  base::Result<IPCInfo> Info() override { return kErrShutDown; }
  base::Error Receive(uint32_t, video::Source&) override { return kErrShutDown; }
  void Close() override { closed_->Close(); }

 private:
  std::shared_ptr<base::Signal> closed_;
};

// What the probe made, written on its thread.
struct Made {
  std::mutex mu;
  bool any = false;
  std::weak_ptr<FakeCapture> backend;
};

TEST(ScreenProbe, ShutdownWaitsForTheProbesThread) {
  auto gate = std::make_shared<base::Signal>();
  auto entered = std::make_shared<base::Signal>();
  auto relayClosed = std::make_shared<base::Signal>();
  auto made = std::make_shared<Made>();
  HarnessOptions o;
  o.waitScreen = false;
  o.screen = [=] {
    entered->Close();
    gate->Wait();
    auto be = std::make_shared<FakeCapture>();
    std::lock_guard lk(made->mu);
    made->any = true;
    made->backend = be;
    return screen::BackendPtr(be);
  };
  o.relay = [=](const RelayConfig&) { return std::make_shared<ClosingRelay>(relayClosed); };
  Harness h(o);
  entered->Wait();
  auto shut = std::async(std::launch::async, [&] { h.client->Shutdown(); });
  // Shutdown has let go of the probe's result and closed the relay; the
  // probe is still held, so the shutdown cannot have ended.
  relayClosed->Wait();
  EXPECT_FALSE(h.client->ScreenReady().IsClosed());
  gate->Close();
  shut.get();
  // The thread has ended: the probe closed its signal, and the back end it
  // made, which the client no longer took, was dropped with the thread.
  EXPECT_TRUE(h.client->ScreenReady().IsClosed());
  std::lock_guard lk(made->mu);
  EXPECT_TRUE(made->any);
  EXPECT_TRUE(made->backend.expired());
}

}  // namespace
}  // namespace voxharbor::core::testing
