/*
 * Checks what callers of the back end interface rely on: the error values, the error that
 * Unsupported builds, and the JSON form of a Source. Errors are compared both by text and by
 * base::Is, because a changed text would still unwrap correctly. The values are built in place, so
 * the tests need no display or capture session.
 */
#include "client/screen/backend.h"

#include <gtest/gtest.h>

namespace voxharbor::screen {
namespace {

TEST(BackendTest, ErrorTexts) {
  struct Case {
    base::Error err;
    const char* text;
    // True where base::Is must find kErrSourceEnded in err; kErrSourceGone stays false, as it does
    // not report a normal end.
    bool ended;
  } cases[] = {
      {kErrNotSupported, "screen: sharing is not supported on this system", false},
      {kErrCanceled, "screen: canceled", false},
      {kErrPortalRefused, "screen: the portal refused the request", false},
      {kErrSourceEnded, "screen: the shared source ended", true},
      {kErrWindowClosed, "screen: the shared window was closed", true},
      {kErrDesktopEnded, "screen: the desktop ended the screen share", true},
      {kErrSourceGone, "screen: the source is gone (closed or disconnected)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.Message(), c.text);
    EXPECT_EQ(base::Is(c.err, kErrSourceEnded), c.ended) << c.text;
  }
  base::Error own = base::MakeError<SourceEnded>("screen: gone away");
  EXPECT_EQ(own.Message(), "screen: gone away");
  EXPECT_TRUE(base::Is(own, kErrSourceEnded));
}

TEST(BackendTest, Unsupported) {
  base::Error cause = base::NewError("no Wayland or X11 session");
  BackendPtr b = Unsupported(cause);
  EXPECT_EQ(b->Name(), "none");
  auto list = b->Sources(true);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().Message(),
            "screen: sharing is not supported on this system\nno Wayland or X11 session");
  EXPECT_TRUE(base::Is(list.error(), kErrNotSupported));
  EXPECT_TRUE(base::Is(list.error(), cause));
  auto s = b->Start("x11:mon:screen", {});
  ASSERT_FALSE(s.ok());
  // Both calls return the one error stored at construction, so the two compare equal.
  EXPECT_EQ(s.error(), list.error());
  EXPECT_EQ(dynamic_cast<ContextStarter*>(b.get()), nullptr);
  EXPECT_EQ(dynamic_cast<Forgetter*>(b.get()), nullptr);

  // An error that already wraps it is kept as it is; none is the value itself.
  base::Error wrapped = base::Wrap("screen: setup", kErrNotSupported);
  EXPECT_EQ(Unsupported(wrapped)->Sources(false).error(), wrapped);
  EXPECT_EQ(Unsupported({})->Sources(false).error(), kErrNotSupported);

  EXPECT_FALSE(Supported(nullptr));
  EXPECT_FALSE(Supported(b));
}

TEST(BackendTest, SourceJSON) {
  Source s;
  s.ID = "x11:win:1a00003";
  s.Kind = "window";
  s.Name = "Terminal";
  s.W = 800;
  s.H = 600;
  auto text = base::json::Marshal(s);
  ASSERT_TRUE(text.ok());
  // The empty app and thumb and the false primary are left out, but fps is written even at 0.
  EXPECT_EQ(*text, R"({"id":"x11:win:1a00003","kind":"window","name":"Terminal","w":800,"h":600,"fps":0})");
  s.App = "xterm";
  s.Primary = true;
  s.Thumb = "data:image/jpeg;base64,AA==";
  // With the three omittable fields now filled, the round trip shows that they are read back as
  // well as written.
  Source back;
  ASSERT_EQ(base::json::Unmarshal(*base::json::Marshal(s), back), base::Error());
  EXPECT_EQ(back, s);
}

}  // namespace
}  // namespace voxharbor::screen
