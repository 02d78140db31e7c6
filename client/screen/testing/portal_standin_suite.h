// PortalStandinSuite: a test suite sharing one portal stand-in, started
// before the suite's first test and made this process's session bus.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "client/screen/testing/portal_standin.h"

namespace voxharbor::screen::testing {

class PortalStandinSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto p = PortalStandin::Start();
    ASSERT_TRUE(p.ok()) << p.error().Message();
    standin_ = std::move(*p).release();
    setenv("DBUS_SESSION_BUS_ADDRESS", standin_->Address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  inline static PortalStandin* standin_ = nullptr;
};

}  // namespace voxharbor::screen::testing
