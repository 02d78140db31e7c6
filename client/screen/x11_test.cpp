// X11 sources: the pure tables, and monitors, windows and thumbnails on a
// real Xvfb.
#include "client/screen/x11.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/codec.h"
#include "client/screen/testing/x11_windows.h"
#include "tests/fixtures/process.h"
#include "tests/fixtures/xvfb.h"

namespace voxharbor::screen {
namespace {

using testing::WindowSpec;
using testing::X11WindowMaker;

// The first two rows show the rule: 2200 × 1125 is 2,475,000 pixels a frame, and 74,250,000
// divided by that is 30. Flag 16 halves the line count, so the same timing gives 60 in the first
// row. The last two rows hold the guard against dividing by a zero total.
TEST(ModeRefreshTest, Table) {
  struct Case {
    uint32_t dot, h, v, flags;
    int fps;
  } cases[] = {
      {74250000, 2200, 1125, 16, 60},   // 1080i
      {74250000, 2200, 1125, 0, 30},
      {148350000, 2200, 1125, 0, 60},   // 59.94
      {148500000, 2200, 1125, 0, 60},
      {25175000, 800, 525, 0, 60},      // 59.94 VGA
      {13500000, 858, 262, 32, 30},     // double scan: 30.03
      {0, 2200, 1125, 0, 0},            // Xvfb's dot clock
      {148500000, 0, 1125, 0, 0},
      {148500000, 2200, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModeRefresh(c.dot, c.h, c.v, c.flags), c.fps) << c.dot << " " << c.flags;
  }
}

// Builds a block in which the given offsets hold a name descriptor: three zero bytes, the tag
// 0xFC, a zero and 13 text bytes. Header and checksum stay filler, so the expected names rely on
// EdidName checking neither. The highest offset, 108, ends at byte 125 and so still fits the
// 127-byte case.
std::vector<uint8_t> edidWith(std::initializer_list<std::pair<size_t, std::string>> names,
                              size_t size = 128) {
  std::vector<uint8_t> e(size, 0x11);
  for (size_t off : {54, 72, 90, 108}) e[off] = 1;  // detailed timings, not descriptors
  for (const auto& [off, text] : names) {
    e[off] = e[off + 1] = e[off + 2] = 0;
    e[off + 3] = 0xFC;
    e[off + 4] = 0;
    // Text shorter than 13 bytes is filled up with spaces after its line feed, so a reader that
    // ignored the line feed would return it and the padding. Longer text is cut at 13.
    for (size_t i = 0; i < 13; ++i) e[off + 5 + i] = i < text.size() ? uint8_t(text[i]) : ' ';
  }
  return e;
}

// The 13-character name at offset 54 has no terminator, and the next descriptor follows directly,
// so the reader must stop by count. The short block holds its whole name at bytes 72 to 89 and
// still yields "", because a block under 128 bytes is refused as a whole.
TEST(EdidNameTest, Table) {
  struct Case {
    const char* name;
    std::vector<uint8_t> edid;
    std::string want;
  } cases[] = {
      {"product name", edidWith({{72, "DELL U2720Q\n"}}), "DELL U2720Q"},
      {"first of two", edidWith({{90, "First\n"}, {108, "Second\n"}}), "First"},
      {"13 characters, no line feed", edidWith({{54, "ABCDEFGHIJKLM"}}), "ABCDEFGHIJKLM"},
      {"surrounding space", edidWith({{54, "  LG  \n"}}), "LG"},
      {"invalid UTF-8 dropped", edidWith({{54, "A\xff" "B\n"}}), "AB"},
      {"no name descriptor", edidWith({}), ""},
      {"short block", edidWith({{72, "DELL\n"}}, 127), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EdidName(c.edid), c.want) << c.name;
  // Another descriptor type (0xFF serial number) is passed over.
  auto e = edidWith({{72, "Name\n"}});
  e[54] = e[55] = e[56] = 0;
  e[57] = 0xFF;
  EXPECT_EQ(EdidName(e), "Name");
}

TEST(WindowTitleTest, Table) {
  EXPECT_EQ(WindowTitle("Über – Editor", "x"), "Über – Editor");
  // A lone 0xE9 before a space is not valid UTF-8, so the whole string is read as Latin-1. The
  // "ok" case below differs: a bad byte in the first argument is dropped, not reread as Latin-1.
  EXPECT_EQ(WindowTitle("", "caf\xe9 cr\xe8me"), "café crème");  // Latin-1
  EXPECT_EQ(WindowTitle("", "  plain  "), "plain");
  // The literal is split before "e" because a hex escape takes every hex digit that follows, and
  // "\x9fe" would be one escape.
  EXPECT_EQ(WindowTitle("", "Gr\xc3\xbc\xc3\x9f" "e"), "Grüße");  // valid UTF-8 stays
  EXPECT_EQ(WindowTitle(" \t", ""), "");
  EXPECT_EQ(WindowTitle("ok\xff", ""), "ok");
}

TEST(ThumbTest, PixelsAverageTheirBlock) {
  // 4×2 source into 2×1: each output pixel averages a 2×2 block.
  std::vector<uint8_t> src = {
      // row 0: BGRX
      10, 20, 30, 0, 30, 40, 50, 0, 200, 200, 200, 0, 0, 0, 0, 0,
      // row 1
      10, 20, 30, 0, 30, 40, 50, 0, 100, 100, 100, 0, 100, 100, 100, 0};
  // The left block holds blue 10 and 30 in both rows, which average to 20; green gives 30 and red
  // 40. The output is RGB, so the order turns round to 40, 30, 20. The right block is (200 + 0 +
  // 100 + 100) / 4 = 100.
  auto px = ThumbPixels(src.data(), 4, 2, 2, 1);
  std::vector<uint8_t> want = {40, 30, 20, 100, 100, 100};
  EXPECT_EQ(px, want);

  std::vector<uint8_t> big(size_t(1920) * 1080 * 4, 0x80);
  std::string url = ThumbJPEG(big.data(), 1920, 1080);
  ASSERT_EQ(url.rfind("data:image/jpeg;base64,", 0), 0u);
  auto jpg = base::Base64Decode(url.substr(23));
  ASSERT_TRUE(jpg.ok());
  ASSERT_GT(jpg->size(), 4u);
  // 0xFF 0xD8 is the marker that starts a JPEG stream.
  EXPECT_EQ((*jpg)[0], 0xFF);
  EXPECT_EQ((*jpg)[1], 0xD8);
  EXPECT_EQ(url.size() % 4, 3u + 0u);  // 23-character prefix + padded Base64
  EXPECT_EQ(ThumbJPEG(big.data(), 0, 10), "");
}

// The tests of this suite share one X server, so monitors and client lists set by one test are
// visible to the next and have to be taken back. Depth 24 is needed for the thumbnails;
// X11DepthTest shows that 16 gives none.
class X11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto x = fixtures::Xvfb::Start(std::chrono::seconds(20), "1920x1080x24");
    ASSERT_TRUE(x.ok()) << x.error().Message();
    xvfb_ = std::move(*x).release();
  }
  static void TearDownTestSuite() {
    // The suite owns the server through this raw pointer. Deleting null does nothing, so this also
    // holds when the start failed.
    delete xvfb_;
    xvfb_ = nullptr;
  }
  // Opens a new connection on each call. A failure is recorded and gives null, so a caller has to
  // test the pointer before using it.
  std::unique_ptr<X11Conn> open() {
    auto c = X11Conn::Open(xvfb_->Display());
    EXPECT_TRUE(c.ok()) << c.error().Message();
    return c.ok() ? std::move(*c) : nullptr;
  }
  static fixtures::Xvfb* xvfb_;
};
fixtures::Xvfb* X11Test::xvfb_ = nullptr;

TEST_F(X11Test, OpenErrors) {
  auto c = X11Conn::Open(":9999");
  ASSERT_FALSE(c.ok());
  // The check covers the prefix alone, since the rest is the reason the connection failed.
  EXPECT_EQ(c.error().Message().rfind("screen: X11: ", 0), 0u) << c.error().Message();
}

TEST_F(X11Test, MonitorsFromRandR) {
  auto x = open();
  ASSERT_TRUE(x);
  // Xvfb offers one monitor "screen", not marked primary, with a dot clock of 0.
  auto mons = x->Monitors();
  ASSERT_EQ(mons.size(), 1u);
  // The rate is 0 because the dot clock is 0, and primary is true because a single monitor counts
  // as primary even when RandR does not mark it.
  EXPECT_EQ(mons[0], (X11Monitor{.name = "screen", .label = "screen", .x = 0, .y = 0, .w = 1920,
                                 .h = 1080, .fps = 0, .primary = true}));
  std::string thumb = x->MonitorThumb(mons[0]);
  EXPECT_EQ(thumb.rfind("data:image/jpeg;base64,", 0), 0u);

  // Two more monitors of our own; they list in RandR's order, none primary.
  std::string d = xvfb_->Display();
  // The geometry is width in pixels/millimetres by height in pixels/millimetres, then the offset.
  // "none" ties no output to the monitor, so there is no EDID to read and the label falls back to
  // the name.
  ASSERT_EQ(fixtures::Run({"xrandr", "-d", d, "--setmonitor", "LEFT", "960/254x1080/286+0+0", "none"}),
            base::Error());
  ASSERT_EQ(fixtures::Run({"xrandr", "-d", d, "--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"}),
            base::Error());
  mons = open()->Monitors();
  std::vector<std::string> names;
  for (const auto& m : mons) names.push_back(m.name);
  ASSERT_EQ(mons.size(), 3u) << ::testing::PrintToString(names);
  for (const auto& m : mons) {
    if (m.name == "RIGHT") {
      EXPECT_EQ(m.x, 960);
      EXPECT_EQ(m.w, 960);
      EXPECT_EQ(m.label, "RIGHT");
      EXPECT_FALSE(m.primary);
    }
  }
  // Leaves the shared server with its one monitor again, which the first half of this test counts
  // on.
  ASSERT_EQ(fixtures::Run({"xrandr", "-d", d, "--delmonitor", "LEFT"}), base::Error());
  ASSERT_EQ(fixtures::Run({"xrandr", "-d", d, "--delmonitor", "RIGHT"}), base::Error());
}

TEST_F(X11Test, WindowsAreFiltered) {
  X11WindowMaker mk(xvfb_->Display());
  ASSERT_TRUE(mk.ok());
  // The length 14 is given because WM_CLASS is two strings, each ended by a zero byte; without it
  // the std::string would stop after "editor". The second part becomes the app name.
  uint32_t editor = mk.Make({.title = "Editor – notes", .wmClass = std::string("editor\0Editor\0", 14),
                             .x = 100, .y = 100, .w = 400, .h = 300});
  // Each window from here to the unmapped one either breaks one rule of the filter or comes close
  // to it: 15 is one pixel under the minimum width, the foreign process id just has to differ from
  // ours, and the blank title is empty once trimmed.
  uint32_t narrow = mk.Make({.title = "Narrow", .w = 15, .h = 300});
  uint32_t dock = mk.Make({.title = "Panel", .type = "_NET_WM_WINDOW_TYPE_DOCK", .w = 800, .h = 30});
  uint32_t own = mk.Make({.title = "Our own", .pid = getpid()});
  uint32_t other = mk.Make({.title = "Other process", .pid = getpid() + 1});
  uint32_t untitled = mk.Make({.title = " "});
  uint32_t latin = mk.Make({.wmName = "Caf\xe9"});
  uint32_t hidden = mk.Make({.title = "Hidden", .map = false});
  uint32_t normalType = mk.Make({.title = "Normal", .type = "_NET_WM_WINDOW_TYPE_NORMAL"});
  // The last id belongs to no window, as when a window closes while the list is read. The expected
  // result keeps the order of this list.
  mk.SetClientList({editor, narrow, dock, own, other, untitled, latin, hidden, normalType, 0x7777777});

  auto x = open();
  ASSERT_TRUE(x);
  auto wins = x->Windows(getpid());
  std::vector<X11Window> want = {
      {.xid = editor, .title = "Editor – notes", .app = "Editor", .w = 400, .h = 300},
      {.xid = other, .title = "Other process", .w = 200, .h = 150},
      {.xid = latin, .title = "Café", .w = 200, .h = 150},
      {.xid = normalType, .title = "Normal", .w = 200, .h = 150},
  };
  EXPECT_EQ(wins, want);

  EXPECT_TRUE(x->Exists(editor));
  EXPECT_TRUE(x->Exists(hidden));
  EXPECT_FALSE(x->Exists(0x7777777));
  auto size = x->Window(editor);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, std::make_pair(400, 300));
  // The id is known only at run time, so the expected text is formatted here. "0x", eight digits
  // and the zero byte take 11 of the 16 characters.
  EXPECT_EQ(x->Window(hidden).error().Message(),
            "screen: window " + ([&] { char b[16]; snprintf(b, 16, "%#x", hidden); return std::string(b); })() +
                " is not visible (minimized?)");
  EXPECT_EQ(x->Window(0x7777777).error().Message(), "screen: window 0x7777777 is gone");

  EXPECT_EQ(x->WindowThumb(wins[0]).rfind("data:image/jpeg;base64,", 0), 0u);
  mk.Destroy(editor);
  EXPECT_FALSE(x->Exists(editor));
  EXPECT_EQ(x->WindowThumb(wins[0]), "");  // gone, and nothing else broke
  // The same connection goes on after the failed capture: four windows were listed before, and one
  // is destroyed.
  EXPECT_EQ(x->Windows(getpid()).size(), 3u);
}

TEST_F(X11Test, OffScreenWindowThumbFromRoot) {
  X11WindowMaker mk(xvfb_->Display());
  // On the 1920×1080 screen 120×80 pixels of this window are visible. X refuses to read the image
  // of a window that reaches past the screen, so the thumbnail has to come from the visible part
  // of the root window.
  uint32_t w = mk.Make({.title = "Half off", .x = 1800, .y = 1000, .w = 400, .h = 300, .color = 0xff0000});
  mk.SetClientList({w});
  auto x = open();
  auto wins = x->Windows(getpid());
  ASSERT_EQ(wins.size(), 1u);
  std::string t = x->WindowThumb(wins[0]);
  ASSERT_EQ(t.rfind("data:image/jpeg;base64,", 0), 0u);
  mk.SetClientList({});
}

TEST(X11DepthTest, SixteenBitsListsWithoutThumbnails) {
  // The depth is fixed when a server starts, so this test needs its own. Being declared first, it
  // is destroyed after the window maker and the connection that use it.
  auto xv = fixtures::Xvfb::Start(std::chrono::seconds(20), "640x480x16");
  ASSERT_TRUE(xv.ok()) << xv.error().Message();
  X11WindowMaker mk((*xv)->Display());
  uint32_t w = mk.Make({.title = "Shallow"});
  mk.SetClientList({w});
  auto x = X11Conn::Open((*xv)->Display());
  ASSERT_TRUE(x.ok());
  auto mons = (*x)->Monitors();
  ASSERT_EQ(mons.size(), 1u);
  // Thumbnails are made from four-byte pixels, which this depth does not deliver. The monitor and
  // the window must be listed all the same.
  EXPECT_EQ((*x)->MonitorThumb(mons[0]), "");
  auto wins = (*x)->Windows(getpid());
  ASSERT_EQ(wins.size(), 1u);
  EXPECT_EQ((*x)->WindowThumb(wins[0]), "");
}

}  // namespace
}  // namespace voxharbor::screen
