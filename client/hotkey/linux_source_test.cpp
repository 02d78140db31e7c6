/*
 * Runs the source over fake devices that replay evemu recordings against a clock the tests advance
 * by hand. rig supplies the dependencies, and its display hook counts calls and returns null,
 * which confines the tests built on it to the evdev route. A typical test plugs in recordings,
 * makes the source, watches some codes and compares what poll and status report, often along with
 * the fake's counts of opens, reads and open descriptors.
 */
#include "client/hotkey/linux_source.h"
#include "client/hotkey/testing/key_codes.h"

#include <cerrno>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/hotkey/manager.h"
#include "client/hotkey/testing/fake_devices.h"

namespace voxharbor::hotkey {
namespace {

using namespace std::chrono_literals;

using namespace testing_codes;
const std::string kDir = "/dev/input";

evemuRecording recording(const std::string& name) {
  // Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
  // function that returns one. A recording that fails to load marks the test as failed and comes
  // back empty.
  auto r = loadEvemu(testdataPath(name));
  EXPECT_TRUE(r.ok()) << name << ": " << r.error().Message();
  return r.ok() ? *r : evemuRecording{};
}

// rig: a key source over fake devices, without an X display unless the
// hook gives one.
struct rig {
  // Declared before os, which is constructed from it; members are initialised in this order.
  base::FakeClock clock;
  fakeDeviceOS os{clock};
  std::map<std::string, std::string> env;
  int displayCalls = 0;

  // The source keeps using clock and os, and the hooks capture this, so the rig has to outlive the
  // source and stay where it is. The tests get this by declaring the rig first.
  std::unique_ptr<source> make() {
    sourceDeps d;
    d.os = &os;
    d.dir = kDir;
    d.clock = &clock;
    d.getenv = [this](const char* n) { return env.count(n) ? env[n] : std::string(); };
    d.display = [this]() -> x11Display* {
      displayCalls++;
      return nullptr;
    };
    return newPlatformSource(std::move(d));
  }
  void plug(const std::string& node, const std::string& rec) { os.plug(kDir + "/" + node, recording(rec)); }
};

std::vector<bool> poll(source& s, size_t n) {
  // A fresh vector of false for each call, so that a true left from an earlier poll cannot pass
  // for a new one.
  std::vector<bool> down(n);
  s.poll(down);
  return down;
}

TEST(EvemuTest, ParsesRecordings) {
  evemuRecording kb = recording("keyboard.evemu");
  EXPECT_EQ(kb.name, "Test USB Keyboard");
  // 96 bytes are 768 bits, one for each key code from 0 to 0x2FF.
  EXPECT_EQ(kb.bits[1].size(), 96u);
  EXPECT_EQ(kb.bits[0][0], 0x13);
  ASSERT_EQ(kb.events.size(), 14u);
  EXPECT_EQ(kb.events[1].at, 1s);
  EXPECT_EQ(kb.events[1].code, 0x1D);
  EXPECT_EQ(kb.events[0].value, 458976);
  // Three malformed inputs: an event without its value, a byte with three hex digits, and an
  // unknown line type.
  EXPECT_FALSE(parseEvemu("E: 1.0 0001 001e\n").ok());
  EXPECT_FALSE(parseEvemu("B: 01 1ff\n").ok());
  EXPECT_FALSE(parseEvemu("Q: what\n").ok());
}

// With the display hook returning null, the backend can only be "evdev" or "none". The last column
// tells whether X was tried at all: it is 0 only where the session counts as Wayland and a
// keyboard or mouse is readable.
TEST(LinuxSourceTest, Status) {
  const std::string tail = kHintTail;
  struct Case {
    const char* name;
    std::function<void(rig&)> setup;
    Status want;
    int displayCalls;
  } cases[] = {
      {"devices not permitted",
       [](rig& r) {
         r.plug("event0", "keyboard.evemu");
         r.os.failOpen(kDir + "/event0", EACCES);
         r.plug("event1", "mouse.evemu");
         r.os.failOpen(kDir + "/event1", EPERM);
       },
       {false, "none", true, std::string(kHintDenied) + tail}, 1},
      {"folder not readable",
       [](rig& r) {
         r.os.addDir(kDir);
         r.os.failList(EACCES);
       },
       {false, "none", true, std::string(kHintDenied) + tail}, 1},
      {"no folder, no display", [](rig&) {}, {false, "none", true, std::string(kHintNothing) + tail}, 1},
      {"only useless devices",
       [](rig& r) {
         // A lid switch and a touchscreen count as neither keyboard nor mouse, and nothing was
         // denied, so the hint is the one for nothing found.
         r.plug("event0", "lid.evemu");
         r.plug("event1", "touchscreen.evemu");
         r.os.addFile(kDir + "/event2");
         r.os.addFile(kDir + "/mouse0");
       },
       {false, "none", true, std::string(kHintNothing) + tail}, 1},
      {"keyboard", [](rig& r) { r.plug("event3", "keyboard.evemu"); }, {true, "evdev", false, ""}, 1},
      {"mouse beside a denied device",
       [](rig& r) {
         // One readable device is enough for a good status; the denied one beside it is not
         // mentioned.
         r.plug("event0", "keyboard.evemu");
         r.os.failOpen(kDir + "/event0", EACCES);
         r.plug("event1", "mouse.evemu");
       },
       {true, "evdev", false, ""}, 1},
      // In a Wayland session a readable device is enough: no X connection.
      {"wayland with a keyboard",
       [](rig& r) {
         r.env["WAYLAND_DISPLAY"] = "wayland-0";
         r.plug("event0", "keyboard.evemu");
       },
       {true, "evdev", false, ""}, 0},
      {"session type wayland with a mouse",
       [](rig& r) {
         r.env["XDG_SESSION_TYPE"] = "wayland";
         r.plug("event0", "mouse.evemu");
       },
       {true, "evdev", false, ""}, 0},
      {"session type Wayland is not lower case",
       [](rig& r) {
         r.env["XDG_SESSION_TYPE"] = "Wayland";
         r.plug("event0", "mouse.evemu");
       },
       {true, "evdev", false, ""}, 1},
      {"wayland without devices",
       [](rig& r) { r.env["WAYLAND_DISPLAY"] = "wayland-0"; },
       {false, "none", true, std::string(kHintNothing) + tail}, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    rig r;
    tc.setup(r);
    auto s = r.make();
    EXPECT_EQ(s->status(), tc.want);
    EXPECT_EQ(r.displayCalls, tc.displayCalls);
    EXPECT_EQ(s->close(), base::Error());
    EXPECT_EQ(r.os.openDescriptors(), 0);
  }
}

TEST(LinuxSourceTest, KeysAndButtonsFromRecordings) {
  rig r;
  r.plug("event0", "keyboard.evemu");
  r.plug("event1", "mouse.evemu");
  auto s = r.make();
  // The order here is the order of the results. Mouse(20) has no evdev code and can never read as
  // held.
  s->watch({Ctrl, A, B, Mouse(4), Mouse(1), Mouse(20)});
  struct Step {
    base::Duration at;
    std::vector<bool> want;
  } steps[] = {
      {500ms, {false, false, false, false, false, false}},
      {1050ms, {true, false, false, true, false, false}},   // Ctrl, BTN_SIDE
      {1200ms, {true, true, false, true, false, false}},    // and A
      {2500ms, {true, true, false, false, false, false}},   // side button up
      {3050ms, {true, false, false, true, false, false}},   // A up; BTN_BACK is Mouse 4 too
      {4500ms, {false, false, false, false, false, false}},
  };
  base::Duration t{};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.at.count());
    // The steps give absolute times, so the clock moves by the difference: 500, 550, 150, 1300 ms
    // and so on. The polls at 2.5 s and 4.5 s also rescan, and A staying held at 2.5 s shows that
    // a rescan keeps the open keyboard's state.
    r.clock.Advance(st.at - t);
    t = st.at;
    EXPECT_EQ(poll(*s, 6), st.want);
  }
  EXPECT_EQ(s->status(), (Status{true, "evdev", false, ""}));
}

TEST(LinuxSourceTest, OnlyNeededDevicesAreRead) {
  rig r;
  r.plug("event0", "keyboard.evemu");
  r.plug("event1", "mouse.evemu");
  auto s = r.make();
  s->watch({A});
  poll(*s, 1);
  poll(*s, 1);
  // One read per poll. watch has already resolved and cleared the change flag, so poll does not
  // refresh a second time.
  EXPECT_EQ(r.os.keyReads(kDir + "/event0"), 2);
  EXPECT_EQ(r.os.keyReads(kDir + "/event1"), 0);
  s->watch({A, Mouse(5)});
  poll(*s, 2);
  EXPECT_EQ(r.os.keyReads(kDir + "/event1"), 1);
  s->watch({});
  poll(*s, 0);
  // The third read came from the poll for {A, Mouse(5)}; with nothing watched the keyboard is left
  // alone.
  EXPECT_EQ(r.os.keyReads(kDir + "/event0"), 3);
}

TEST(LinuxSourceTest, EventMaskIsEmpty) {
  rig r;
  r.plug("event0", "keyboard.evemu");
  r.plug("event1", "mouse.evemu");
  r.plug("event2", "lid.evemu");
  auto s = r.make();
  for (const char* node : {"event0", "event1"}) {
    SCOPED_TRACE(node);
    // The source samples key state and has no use for queued events, so each device it keeps gets
    // one mask with no bits set. The lid switch is not kept and gets none.
    auto m = r.os.masks(kDir + "/" + node);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].type, 0u);
    EXPECT_EQ(m[0].mask, std::vector<uint8_t>(8, 0));
  }
  EXPECT_TRUE(r.os.masks(kDir + "/event2").empty());
}

TEST(LinuxSourceTest, UselessDevicesAreOpenedOnce) {
  rig r;
  r.plug("event0", "lid.evemu");
  r.plug("event1", "touchscreen.evemu");
  r.plug("event2", "keyboard.evemu");
  auto s = r.make();
  s->watch({A});
  // Each step is a full interval, so all four polls list the folder again.
  for (int i = 0; i < 4; i++) {
    r.clock.Advance(kRescanInterval);
    poll(*s, 1);
  }
  EXPECT_EQ(r.os.opens(kDir + "/event0"), 1);
  EXPECT_EQ(r.os.opens(kDir + "/event1"), 1);
  EXPECT_EQ(r.os.opens(kDir + "/event2"), 1);
  EXPECT_EQ(r.os.openDescriptors(), 1);  // only the keyboard stays open

  // A new inode (the device was replugged) is opened again, once.
  r.os.renumber(kDir + "/event0");
  r.clock.Advance(kRescanInterval);
  poll(*s, 1);
  // The second rescan shows that the new inode is remembered too: the count stays at 2.
  r.clock.Advance(kRescanInterval);
  poll(*s, 1);
  EXPECT_EQ(r.os.opens(kDir + "/event0"), 2);
  EXPECT_EQ(r.os.opens(kDir + "/event1"), 1);
}

TEST(LinuxSourceTest, RescansAtMostEveryTwoSeconds) {
  rig r;
  r.os.addDir(kDir);
  auto s = r.make();
  s->watch({A});
  r.plug("event0", "keyboard.evemu");  // hot-plugged
  // A is already held at 1.1 s of the recording, so false here means that the keyboard has not
  // been found yet.
  r.clock.Advance(1100ms);
  EXPECT_EQ(poll(*s, 1), std::vector<bool>{false});
  EXPECT_EQ(r.os.opens(kDir + "/event0"), 0);
  EXPECT_EQ(s->status().Backend, "none");
  // 1100 + 900 = 2000 ms meets the limit exactly, and the comparison in poll is >=.
  r.clock.Advance(900ms);  // 2 s after the last scan; A is held from 1.1 s of its recording
  EXPECT_EQ(poll(*s, 1), std::vector<bool>{true});
  EXPECT_EQ(r.os.opens(kDir + "/event0"), 1);
  EXPECT_EQ(s->status().Backend, "evdev");
}

TEST(LinuxSourceTest, UnpluggedWhileHeldReadsReleased) {
  rig r;
  r.plug("event0", "keyboard.evemu");
  auto s = r.make();
  s->watch({Ctrl, A});
  r.clock.Advance(1500ms);
  EXPECT_EQ(poll(*s, 2), (std::vector<bool>{true, true}));
  // The clock stays at 1.5 s, before the next rescan is due, so the loss has to be noticed while
  // reading the device.
  r.os.unplug(kDir + "/event0");
  EXPECT_EQ(poll(*s, 2), (std::vector<bool>{false, false}));
  EXPECT_EQ(r.os.openDescriptors(), 0);
  EXPECT_EQ(s->status().Backend, "none");
  EXPECT_EQ(poll(*s, 2), (std::vector<bool>{false, false}));
}

TEST(LinuxSourceTest, CloseReleasesEveryDevice) {
  rig r;
  r.plug("event0", "keyboard.evemu");
  r.plug("event1", "mouse.evemu");
  auto s = r.make();
  EXPECT_EQ(r.os.openDescriptors(), 2);
  EXPECT_EQ(s->close(), base::Error());
  EXPECT_EQ(r.os.openDescriptors(), 0);
  // The capture set comes from the keymap and not from the devices, so closing does not change it.
  EXPECT_EQ(s->captureCodes(), platformKeymap().Codes());
  s->requestPermission();  // nothing on Linux
}

TEST(LinuxSourceTest, CodesWithoutDeviceOrDisplayAreNeverHeld) {
  rig r;
  r.plug("event0", "mouse.evemu");
  auto s = r.make();
  // Four ways to read as released: A has no keyboard to serve it, Mouse(1) is served but not
  // pressed at 1.5 s, and Mouse(30) and 0x2000 have no evdev code.
  s->watch({A, Mouse(1), Mouse(30), 0x2000});
  r.clock.Advance(1500ms);
  EXPECT_EQ(poll(*s, 4), (std::vector<bool>{false, false, false, false}));
}

TEST(LinuxSourceTest, WaylandSession) {
  struct Case {
    std::map<std::string, std::string> env;
    bool want;
  } cases[] = {
      {{}, false},
      {{{"WAYLAND_DISPLAY", "wayland-1"}}, true},
      {{{"XDG_SESSION_TYPE", "wayland"}}, true},
      {{{"XDG_SESSION_TYPE", "x11"}}, false},
      {{{"XDG_SESSION_TYPE", "WAYLAND"}}, false},
  };
  // Not const, because the hook reads the map with operator[].
  for (auto& tc : cases) {
    EXPECT_EQ(waylandSession([&](const char* n) { return tc.env.count(n) ? tc.env[n] : ""; }), tc.want);
  }
}

TEST(LinuxSourceTest, NewNeverFails) {
  // Runs on the real devices and environment, so it checks only what holds on any machine; the
  // backend may well be "none".
  auto m = New();
  ASSERT_TRUE(m.ok());
  EXPECT_FALSE((*m)->Status().Backend.empty());
  EXPECT_EQ((*m)->Close(), base::Error());
}

}  // namespace
}  // namespace voxharbor::hotkey
