// The Linux key source against a real X server. This kernel has no
// /dev/input, so the devices are fakes replaying recordings.
#include <dlfcn.h>
#include <signal.h>

#include <gtest/gtest.h>

#include "client/hotkey/key_names.h"
#include "client/hotkey/testing/key_codes.h"
#include "client/hotkey/linux_source.h"
#include "client/hotkey/testing/fake_devices.h"
#include "client/hotkey/x11_display.h"
#include "tests/hotkeys/x11_test_util.h"

namespace voxharbor::hotkey {
namespace {

using namespace std::chrono_literals;

using namespace testing_codes;
const std::string kDir = "/dev/input";

struct rig {
  base::FakeClock clock;
  fakeDeviceOS os{clock};
  std::map<std::string, std::string> env;

  std::unique_ptr<source> make(x11Options opts = {}) {
    sourceDeps d;
    d.os = &os;
    d.dir = kDir;
    d.clock = &clock;
    d.getenv = [this](const char* n) { return env.count(n) ? env[n] : std::string(); };
    d.display = [opts] { return x11Display::open(opts); };
    return newPlatformSource(std::move(d));
  }
  void plug(const std::string& node, const std::string& name) {
    auto r = loadEvemu(testdataPath(name));
    ASSERT_TRUE(r.ok());
    os.plug(kDir + "/" + node, *r);
  }
};

using X11SourceTest = X11Test;

TEST_F(X11SourceTest, KeysFromTheKeymap) {
  rig r;
  auto s = r.make();
  EXPECT_EQ(s->status(), (Status{true, "x11", false, ""}));
  s->watch({Ctrl, A, K});
  EXPECT_EQ(pollUntil(*s, {false, false, false}), (std::vector<bool>{false, false, false}));
  xdo({"keydown", "ctrl", "keydown", "a"});
  EXPECT_EQ(pollUntil(*s, {true, true, false}), (std::vector<bool>{true, true, false}));
  xdo({"keyup", "a", "keyup", "ctrl", "keydown", "46"});  // X key code 46: evdev KEY_L
  s->watch({Ctrl, A, 0x0F});
  EXPECT_EQ(pollUntil(*s, {false, false, true}), (std::vector<bool>{false, false, true}));
  xdo({"keyup", "46"});
  EXPECT_EQ(pollUntil(*s, {false, false, false}), (std::vector<bool>{false, false, false}));
}

TEST_F(X11SourceTest, Buttons) {
  rig r;
  auto s = r.make();
  // X buttons 1, 3 and 2 are Mouse 1, 2 and 3; 8 and 9 are Mouse 4 and 5.
  s->watch({Mouse(1), Mouse(2), Mouse(3), Mouse(4), Mouse(5), Mouse(6)});
  struct Case {
    const char* button;
    std::vector<bool> want;
  } cases[] = {
      {"1", {true, false, false, false, false, false}},
      {"3", {false, true, false, false, false, false}},
      {"2", {false, false, true, false, false, false}},
      {"8", {false, false, false, true, false, false}},
      {"9", {false, false, false, false, true, false}},
  };
  const std::vector<bool> none(6, false);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.button);
    xdo({"mousedown", tc.button});
    EXPECT_EQ(pollUntil(*s, tc.want), tc.want);
    xdo({"mouseup", tc.button});
    EXPECT_EQ(pollUntil(*s, none), none);
  }
}

TEST_F(X11SourceTest, WithoutLibXi) {
  rig r;
  x11Options opts;
  opts.xi = "libXi.so.0-missing";
  auto s = r.make(opts);
  EXPECT_EQ(s->status(),
            (Status{true, "x11", false, std::string(kHintNoXI) + kHintTail}));
  s->watch({Mouse(1), Mouse(4)});
  xdo({"mousedown", "8", "mousedown", "1"});
  EXPECT_EQ(pollUntil(*s, {true, false}), (std::vector<bool>{true, false}));
  // Mouse 4 stays unread however long it is held.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pollUntil(*s, {true, true}), (std::vector<bool>{true, false}));
  xdo({"mouseup", "8", "mouseup", "1"});
}

TEST_F(X11SourceTest, MissingPointerDeviceFailsOnlyTheCall) {
  // XIQueryPointer on a device that does not exist is an X error
  // (BadDevice), which Xlib's default handler answers with exit(1).
  rig r;
  x11Options opts;
  opts.xiDevice = 250;
  auto s = r.make(opts);
  s->watch({Mouse(1), Ctrl});
  xdo({"mousedown", "1", "keydown", "ctrl"});
  EXPECT_EQ(pollUntil(*s, {false, true}), (std::vector<bool>{false, true}));
  xdo({"mouseup", "1", "keyup", "ctrl"});
  EXPECT_EQ(s->status().Backend, "x11");
}

TEST_F(X11SourceTest, DevicesFirstThenX) {
  rig r;
  r.plug("event0", "keyboard.evemu");
  auto s = r.make();
  EXPECT_EQ(s->status(), (Status{true, "x11+evdev", false, ""}));
  // A and Ctrl come from the device's recording, Mouse 4 from X.
  s->watch({Ctrl, A, Mouse(4)});
  xdo({"keydown", "ctrl", "mousedown", "8"});
  EXPECT_EQ(pollUntil(*s, {false, false, true}), (std::vector<bool>{false, false, true}));
  r.clock.Advance(1200ms);
  EXPECT_EQ(pollUntil(*s, {true, true, true}), (std::vector<bool>{true, true, true}));
  xdo({"mouseup", "8", "keyup", "ctrl"});
  EXPECT_EQ(pollUntil(*s, {true, true, false}), (std::vector<bool>{true, true, false}));
  // The keyboard unplugged: its codes fall back to X from the next poll.
  r.os.unplug(kDir + "/event0");
  xdo({"keydown", "a"});
  EXPECT_EQ(pollUntil(*s, {false, true, false}), (std::vector<bool>{false, true, false}));
  xdo({"keyup", "a"});
  EXPECT_EQ(s->status(), (Status{true, "x11", false, ""}));
}

TEST_F(X11SourceTest, WaylandWithoutDevicesUsesXWayland) {
  rig r;
  r.env["WAYLAND_DISPLAY"] = "wayland-0";
  auto s = r.make();
  EXPECT_EQ(s->status(),
            (Status{true, "x11", false, std::string(kHintWayland) + kHintTail}));
  s->watch({K});
  xdo({"keydown", "k"});
  EXPECT_EQ(pollUntil(*s, {true}), std::vector<bool>{true});
  xdo({"keyup", "k"});
}

TEST_F(X11SourceTest, LayoutNames) {
  x11Display* x = x11Shared();
  ASSERT_NE(x, nullptr);
  ASSERT_TRUE(x->hasKeysymAPI());
  EXPECT_EQ(Name(0x1C), "Y");
  run({"setxkbmap", "de"});
  // One connection follows the layout changes.
  EXPECT_EQ(Name(0x1C), "Z");    // X 29
  EXPECT_EQ(Name(0x2E), "´");    // X 21, dead acute
  EXPECT_EQ(Name(0x2D), "ß");    // X 20, not upper-cased
  EXPECT_EQ(Name(0xE0), "Left Ctrl");
  EXPECT_EQ(String(Binding{{0xE0, 0x1C}}, Name), "Left Ctrl + Z");
  run({"setxkbmap", "fr"});
  EXPECT_EQ(Name(0x04), "Q");    // X 38
  EXPECT_EQ(Name(0x1E), "&");

  // A second group whose symbols are legacy Cyrillic keysyms (0x6C6 on
  // X 38) gives the English names.
  run({"setxkbmap", "-layout", "us,ru"});
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr);
  using OpenFn = void* (*)(const char*);
  using LockFn = int (*)(void*, unsigned, unsigned);
  using SyncFn = int (*)(void*, int);
  using CloseFn = int (*)(void*);
  auto open = reinterpret_cast<OpenFn>(dlsym(lib, "XOpenDisplay"));
  auto closeDisplay = reinterpret_cast<CloseFn>(dlsym(lib, "XCloseDisplay"));
  auto lock = reinterpret_cast<LockFn>(dlsym(lib, "XkbLockGroup"));
  auto sync = reinterpret_cast<SyncFn>(dlsym(lib, "XSync"));
  ASSERT_TRUE(open && lock && sync && closeDisplay);
  void* other = open(nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Name(0x04), "A");
  ASSERT_TRUE(lock(other, xlib::kXkbUseCoreKbd, 1));
  sync(other, 0);
  EXPECT_EQ(x->keysym(38), 0x6C6u);
  EXPECT_EQ(Name(0x04), "A");
  EXPECT_EQ(Name(0x1E), "1");
  closeDisplay(other);
}

TEST_F(X11SourceTest, LostServer) {
  rig r;
  auto s = r.make();
  x11Display* x = x11Shared();  // the names' display, lost with it
  ASSERT_NE(x, nullptr);
  s->watch({Ctrl, Mouse(1)});
  xdo({"keydown", "ctrl", "mousedown", "1"});
  EXPECT_EQ(pollUntil(*s, {true, true}), (std::vector<bool>{true, true}));
  run({"setxkbmap", "de"});
  EXPECT_EQ(Name(0x1C), "Z");

  // Xlib ends the process when the server goes ("X connection to :N
  // broken") unless all three handlers are in place.
  xvfb_->Stop();
  std::vector<bool> down(2, true);
  for (int i = 0; i < 3; i++) {
    s->poll(down);
    EXPECT_EQ(down, (std::vector<bool>{false, false}));
  }
  EXPECT_EQ(s->status(), (Status{false, "none", true, std::string(kHintNothing) + kHintTail}));
  EXPECT_EQ(Name(0x1C), "Y");
  EXPECT_TRUE(x->lost());
  std::array<uint8_t, 32> keys;
  keys.fill(0xFF);
  x->queryKeymap(keys);
  EXPECT_EQ(keys, (std::array<uint8_t, 32>{}));
  EXPECT_EQ(x->buttons(), 0u);
  EXPECT_EQ(s->close(), base::Error());
}

}  // namespace
}  // namespace voxharbor::hotkey
