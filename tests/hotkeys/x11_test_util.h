// Shared pieces of the X11 hotkey tests: a fixture that starts Xvfb and
// points DISPLAY at it, xdotool, and polling until a state shows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/hotkey/source.h"
#include "tests/fixtures/xvfb.h"

namespace voxharbor::hotkey {

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = fixtures::Xvfb::Start();
    ASSERT_TRUE(x.ok()) << x.error().Message();
    xvfb_ = std::move(*x);
    setenv("DISPLAY", xvfb_->Display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
  }
  void TearDown() override {
    if (HasFailure() && xvfb_) xvfb_->KeepLog();
    xvfb_.reset();
  }

  // xdo runs xdotool with the arguments.
  static void xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(fixtures::Run(args), base::Error()) << args[1];
  }
  static void run(std::vector<std::string> args) { ASSERT_EQ(fixtures::Run(args), base::Error()) << args[0]; }

  // pollUntil polls until the flags equal want, for at most 5 s; returns
  // the last flags.
  static std::vector<bool> pollUntil(source& s, const std::vector<bool>& want) {
    std::vector<bool> down(want.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      s.poll(down);
      if (down == want || std::chrono::steady_clock::now() > deadline) return down;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::unique_ptr<fixtures::Xvfb> xvfb_;
};

}  // namespace voxharbor::hotkey
