// The hotkey manager over the Linux key source and a real X server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "client/hotkey/linux_source.h"
#include "client/hotkey/testing/key_codes.h"
#include "client/hotkey/manager.h"
#include "client/hotkey/testing/fake_devices.h"
#include "client/hotkey/x11_display.h"
#include "tests/hotkeys/x11_test_util.h"

namespace voxharbor::hotkey {
namespace {

using namespace std::chrono_literals;

using namespace testing_codes;

// watchingSource forwards to the real source and lets a test wait until
// the manager has sent a watch list of a given size and polled after it.
class watchingSource final : public source {
 public:
  explicit watchingSource(std::unique_ptr<source> s) : s_(std::move(s)) {}
  std::vector<Code> captureCodes() override { return s_->captureCodes(); }
  base::Error close() override { return s_->close(); }
  void poll(std::vector<bool>& down) override {
    s_->poll(down);
    std::lock_guard lk(mu_);
    polled_ = size_;
    cv_.notify_all();
  }
  void requestPermission() override { s_->requestPermission(); }
  Status status() override { return s_->status(); }
  void watch(const std::vector<Code>& codes) override {
    s_->watch(codes);
    std::lock_guard lk(mu_);
    size_ = codes.size();
    polled_ = SIZE_MAX;
  }
  bool waitPolled(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return polled_ == n; });
  }

 private:
  std::unique_ptr<source> s_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t size_ = 0;
  size_t polled_ = SIZE_MAX;
};

struct managerRig {
  base::FakeClock devClock;  // the fake devices' and rescans' clock
  fakeDeviceOS os{devClock};
  watchingSource* src = nullptr;
  std::unique_ptr<Manager> m;

  managerRig() {
    sourceDeps d;
    d.os = &os;
    d.clock = &devClock;
    d.display = [] { return x11Display::open(); };
    auto s = std::make_unique<watchingSource>(newPlatformSource(std::move(d)));
    src = s.get();
    m = newManager(std::move(s));
  }
  base::Result<Event> next(base::Duration within = 5s) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), within);
    auto ev = m->Events().Pop(ctx);
    cancel();
    return ev;
  }
};

using X11ManagerTest = X11Test;

TEST_F(X11ManagerTest, PushToTalkThenTheServerVanishes) {
  managerRig r;
  EXPECT_EQ(r.m->Status().Backend, "x11");
  r.m->SetBindings({{"ptt", {{{Ctrl, A}}}}});
  ASSERT_TRUE(r.src->waitPolled(2));
  xdo({"keydown", "ctrl", "keydown", "a"});
  auto down = r.next();
  ASSERT_TRUE(down.ok());
  EXPECT_EQ(*down, (Event{"ptt", true}));

  // Held while the X server goes: exactly one release, and the process
  // lives on.
  xvfb_->Stop();
  auto up = r.next();
  ASSERT_TRUE(up.ok());
  EXPECT_EQ(*up, (Event{"ptt", false}));
  EXPECT_FALSE(r.next(100ms).ok());
  EXPECT_EQ(r.m->Status(),
            (Status{false, "none", true, std::string(kHintNothing) + kHintTail}));
  EXPECT_EQ(r.m->Close(), base::Error());
}

TEST_F(X11ManagerTest, CaptureCtrlK) {
  managerRig r;
  auto cap = std::async(std::launch::async, [&] {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 15s);
    auto b = r.m->Capture(ctx);
    cancel();
    return b;
  });
  ASSERT_TRUE(r.src->waitPolled(platformKeymap().Codes().size()));
  xdo({"keydown", "ctrl", "keydown", "k"});
  std::this_thread::sleep_for(50ms);  // held across several capture polls
  xdo({"keyup", "k", "keyup", "ctrl"});
  auto b = cap.get();
  ASSERT_TRUE(b.ok()) << b.error().Message();
  EXPECT_EQ(b->Keys, (std::vector<Code>{Ctrl, K}));
  EXPECT_EQ(r.m->Close(), base::Error());
}

}  // namespace
}  // namespace voxharbor::hotkey
