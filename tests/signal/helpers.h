// Shared pieces of the signaling integration tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/context.h"
#include "base/log.h"
#include "client/signal/conn.h"
#include "tests/fakeserver/fakeserver.h"

namespace voxharbor::signal::testing {

using namespace std::chrono_literals;

// fastConfig: a config for the fake server with limits short enough for
// tests, logging into a capture handler.
inline Config fastConfig(const fakeserver::FakeServer& server,
                         std::shared_ptr<base::CaptureHandler> capture = nullptr) {
  Config cfg;
  cfg.Address = server.Address();
  cfg.UserAgent = "voxharbor-desktop/test";
  cfg.RequestTimeout = 1s;
  cfg.PingInterval = 1h;  // keep-alive tests set their own
  cfg.ConnectTimeout = 2s;
  cfg.TLSTimeout = 2s;
  cfg.CloseTimeout = 500ms;
  if (!capture) capture = std::make_shared<base::CaptureHandler>();
  cfg.Logger = base::Logger(capture);
  return cfg;
}

// timeout gives a context that ends after d.
inline base::CancelableContext timeout(base::Duration d) { return base::WithTimeout(base::Background(), d); }

// dial dials and fails the test when that does not work.
inline std::shared_ptr<Conn> mustDial(const Config& cfg) {
  auto [ctx, cancel] = timeout(10s);
  auto r = Conn::Dial(ctx, cfg);
  cancel();
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : nullptr;
}

}  // namespace voxharbor::signal::testing
