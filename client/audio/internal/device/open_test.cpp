// Choosing the back end by name and from the environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client/audio/internal/device/backend.h"

namespace voxharbor::audio::device {
namespace {

// Sets the variable for one scope, or removes it for a null value. The destructor leaves it unset,
// so no case sees the value of the one before.
struct EnvGuard {
  explicit EnvGuard(const char* value) {
    if (value) {
      setenv(kBackendEnv, value, 1);
    } else {
      unsetenv(kBackendEnv);
    }
  }
  ~EnvGuard() { unsetenv(kBackendEnv); }
};

TEST(Open, ChoosesByNameOrEnvironment) {
  struct Case {
    const char* name;
    const char* arg;
    const char* env;
    std::string wantBackend;  // empty: fails with wantErr
    std::string wantErr;
  };
  // In "argument wins" the variable holds a name that Open would refuse, so success shows it was
  // not read. The bogus name contains a quote to check the escaping in the message.
  const Case cases[] = {
      {"env names null", "", " NULL ", "null", ""},
      {"argument wins", "null", "alsa-ish", "null", ""},
      {"unknown env", "", "bogus\"x", "", "device: unknown audio backend \"bogus\\\"x\""},
      {"unknown argument", "Null", nullptr, "", "device: unknown audio backend \"Null\""},
      {"table name without a back end here", "wasapi", nullptr, "",
       "device: no audio backend available: wasapi: not available on this platform"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before Open, which reads the variable during the call.
    EnvGuard env(c.env);
    auto be = Open(c.arg);
    if (c.wantBackend.empty()) {
      ASSERT_FALSE(be.ok());
      EXPECT_EQ(be.error().Message(), c.wantErr);
    } else {
      ASSERT_TRUE(be.ok()) << be.error().Message();
      EXPECT_EQ((*be)->Name(), c.wantBackend);
      EXPECT_TRUE((*be)->Close().ok());
    }
  }
}

}  // namespace
}  // namespace voxharbor::audio::device
