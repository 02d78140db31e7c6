// The microphone permission wrapper over the null back end.
#include "client/audio/permission.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "client/audio/internal/device/library_error.h"
#include "client/audio/internal/device/null.h"

namespace voxharbor::audio {
namespace {

using device::Kind;

device::Config cfgOf(int channels) {
  return {.ID = "", .Channels = channels, .SampleRate = 48000, .PeriodFrames = 480, .Periods = 2,
          .StreamName = "s"};
}

TEST(Permission, CaptureOpensAskFirstAndMarkDenials) {
  // The test keeps its own handle on the null system to inject errors and inspect streams behind
  // the wrapper.
  auto sys = std::make_shared<device::NullSystem>(device::NullSystem::Pacing::kManual);
  bool denied = true;
  int asked = 0;
  // Captured by reference: flipping `denied` later changes the next answer, and `asked` counts the
  // queries.
  auto be = WithPermission(device::OpenNull(sys).value(), [&] {
    ++asked;
    return std::pair<bool, std::string>(denied, "blocked in settings");
  });
  const device::Callbacks cb{.Data = [](std::span<float>) {}};

  auto s = be->Open(Kind::Capture, cfgOf(1), cb);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(),
            "audio: microphone access denied by the operating system: blocked in settings");
  EXPECT_TRUE(base::Is(s.error(), device::ErrMicrophoneAccessDenied));
  // The refusal came before the inner back end was reached, so no capture stream exists.
  EXPECT_TRUE(sys->Streams(Kind::Capture).empty());

  // Playback never asks.
  ASSERT_TRUE(be->Open(Kind::Playback, cfgOf(2), cb).ok());
  // Still 1, from the capture open above.
  EXPECT_EQ(asked, 1);

  denied = false;
  // A denial reported by the sound library itself, which the wrapper must recognise even though
  // the query now allows access.
  const base::Error libDenied =
      base::MakeError<device::LibraryError>("libpulse", 1, "Access denied", true);
  struct Case {
    const char* name;
    // Tells whether the error is injected into Start or into Open.
    bool atStart;
    base::Error err;
    std::string want;
    bool wrapped;
  };
  const Case cases[] = {
      {"open denied", false, libDenied,
       "audio: microphone access denied by the operating system: device: open capture device: "
       "libpulse: Access denied",
       true},
      {"start denied", true, libDenied,
       "audio: microphone access denied by the operating system: device: start capture device: "
       "libpulse: Access denied",
       true},
      {"busy stays", false, base::NewError("null: busy"),
       "device: open capture device: null: busy", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.atStart) {
      sys->SetStartError(Kind::Capture, "", c.err);
    } else {
      sys->SetOpenError(Kind::Capture, "", c.err);
    }
    auto st = be->Open(Kind::Capture, cfgOf(1), cb);
    // For "start denied" the open succeeds and the error appears only here, which exercises the
    // stream wrapper; the other cases fail in Open.
    base::Error err = st.ok() ? (*st)->Start() : st.error();
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_EQ(base::Is(err, device::ErrMicrophoneAccessDenied), c.wrapped);
    // Wrapped or not, the injected error must remain findable in the chain.
    EXPECT_TRUE(base::Is(err, c.err));
    // Both are cleared so that one case's error cannot leak into the next.
    sys->SetStartError(Kind::Capture, "", {});
    sys->SetOpenError(Kind::Capture, "", {});
  }
  EXPECT_EQ(permissionError({}), base::Error());
  const base::Error once = permissionError(libDenied);
  // Marking twice changes nothing, so the prefix cannot pile up when an error passes through more
  // than once.
  EXPECT_EQ(permissionError(once), once);
}

// The platform factory leaves the null back end unwrapped: a library
// access denial on it is not turned into the operating system's denial.
TEST(Permission, PlatformNullBackendIsNotWrapped) {
  setenv(device::kBackendEnv, "null", 1);
  const base::Error libDenied =
      base::MakeError<device::LibraryError>("null", 1, "Access denied", true);
  std::shared_ptr<device::NullSystem> sys = device::SharedNullSystem();
  // Set on the shared system, which the back end opened through the factory is expected to use.
  sys->SetOpenError(Kind::Capture, "", libDenied);
  base::Result<std::unique_ptr<device::Backend>> be = openPlatformBackend();
  // Unset before the first ASSERT, which would leave the function on failure and let the variable
  // affect later tests.
  unsetenv(device::kBackendEnv);
  ASSERT_TRUE(be.ok()) << be.error().Message();
  EXPECT_EQ((*be)->Name(), "null");
  auto s = (*be)->Open(Kind::Capture, cfgOf(1), {.Data = [](std::span<float>) {}});
  // The shared system outlives this test, so the error is removed before an ASSERT can return
  // early.
  sys->SetOpenError(Kind::Capture, "", {});
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(device::AccessDenied(s.error()));
  // Access is denied, yet the operating system's marker is absent: together with the line above
  // this shows that no wrapper is in place.
  EXPECT_FALSE(base::Is(s.error(), device::ErrMicrophoneAccessDenied)) << s.error().Message();
  EXPECT_FALSE((*be)->Close());
}

}  // namespace
}  // namespace voxharbor::audio
