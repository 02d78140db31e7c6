/*
 * Checks the screen-sharing rules, and the cleaning of a screen record by SanitizeScreen, with
 * fixed inputs and exact expected values. The tests need no client, server or capture back end:
 * they fill plain structs, call one function and compare fields. They share no state, so their
 * order does not matter. Expected texts and codes are mostly spelled out as literals instead of
 * taken from the constants, so changing a constant's value shows up here as a failure.
 */
#include "client/core/screen/screen_rules.h"

#include <gtest/gtest.h>

#include "client/core/session/screen_source.h"
#include "client/rtc/voice_peer.h"

namespace voxharbor::core {
namespace {

using namespace std::chrono_literals;

// Walks the fallback chain of preset, rate and bitrate one row at a time; the cursor flag is
// checked separately at the end.
TEST(ScreenOptions, PresetFpsKbpsAndServerLimit) {
  struct Row {
    const char* name;
    ScreenShareRequest req;
    ScreenSettings st;
    int64_t maxKbps;
    int w, h, fps, kbps;
  };
  // The source id is filled in for completeness; ScreenOptions does not read it.
  auto req = [](std::string preset, int fps, int kbps) {
    ScreenShareRequest r;
    r.SourceID = "x11:mon:A";
    r.Preset = std::move(preset);
    r.Fps = fps;
    r.Kbps = kbps;
    return r;
  };
  auto st = [](std::string preset, int fps, int kbps) {
    ScreenSettings s;
    s.Preset = std::move(preset);
    s.Fps = fps;
    s.Kbps = kbps;
    return s;
  };
  // Fields are positional: after the settings come the server limit and then the expected width,
  // height, fps and kbps. A 0 in a request or in settings means unset, and a limit of 0 means
  // none. "nope" and "also-nope" stand for names missing from the preset table, which lands on the
  // 2560x1440 at 60 of "auto".
  const Row rows[] = {
      {"fps capped", req("1080p30", 500, 0), st("auto", 0, 0), 0, 1920, 1080, 360, 0},
      {"source preset rate", req("source", 0, 0), st("auto", 0, 0), 0, 0, 0, 0, 0},
      {"settings fps", req("720p30", 0, 0), st("auto", 24, 0), 0, 1280, 720, 24, 0},
      {"settings preset", req("nope", 0, 0), st("1080p60", 0, 0), 0, 1920, 1080, 60, 0},
      {"unknown presets", req("nope", 0, 0), st("also-nope", 0, 0), 0, 2560, 1440, 60, 0},
      {"kbps raised", req("auto", 0, 50), st("auto", 0, 0), 0, 2560, 1440, 60, 100},
      {"kbps lowered", req("auto", 0, 600000), st("auto", 0, 0), 0, 2560, 1440, 60, 500000},
      {"automatic under a limit", req("auto", 0, 0), st("auto", 0, 0), 4000, 2560, 1440, 60, 4000},
      {"above the limit", req("auto", 0, 8000), st("auto", 0, 0), 4000, 2560, 1440, 60, 4000},
      {"no limit", req("auto", 0, 8000), st("auto", 0, 0), 0, 2560, 1440, 60, 8000},
      {"settings kbps", req("auto", 0, 0), st("auto", 0, 3000), 0, 2560, 1440, 60, 3000},
  };
  for (const Row& r : rows) {
    // Adds the row's name to a failure message, since the expectations below are the same lines
    // for every row.
    SCOPED_TRACE(r.name);
    proto::ScreenLimits lim;
    lim.MaxKbps = r.maxKbps;
    screen::Options o = ScreenOptions(r.req, lim, r.st);
    EXPECT_EQ(o.MaxW, r.w);
    EXPECT_EQ(o.MaxH, r.h);
    EXPECT_EQ(o.FPS, r.fps);
    EXPECT_EQ(o.Kbps, r.kbps);
  }
  ScreenShareRequest c = req("auto", 0, 0);
  c.Cursor = true;
  ScreenSettings noCursor = st("auto", 0, 0);
  // The settings say no and the request says yes, so a result of true can come only from the
  // request.
  noCursor.Cursor = false;
  EXPECT_TRUE(ScreenOptions(c, {}, noCursor).Cursor);  // the request's flag only
}

// Covers both ends of each clamp: tiny falls below the least side, and big exceeds the largest
// side and the rate cap.
TEST(ScreenPublish, ClampsSidesRateAndBitrate) {
  screen::Info tiny;
  tiny.W = 1;
  tiny.H = 1;
  // 9000 is above the 6000 passed as maxKbps, so the record carries 6000.
  tiny.Kbps = 9000;
  screen::Options opts;
  proto::ScreenPublish p = PublishRequest(3, "window", "Editor", tiny, opts, 6000);
  EXPECT_EQ(p.Local, 3u);
  EXPECT_EQ(p.Kind, "window");
  EXPECT_EQ(p.Name, "Editor");
  EXPECT_EQ(p.W, 2);
  EXPECT_EQ(p.H, 2);
  EXPECT_EQ(p.FPS, 30);
  EXPECT_EQ(p.Kbps, 6000);
  // tiny reports no rate of its own, so the options' 24 now replaces the default of 30.
  opts.FPS = 24;
  EXPECT_EQ(PublishRequest(1, "monitor", "", tiny, opts, 0).FPS, 24);
  screen::Info big;
  big.W = 40000;
  big.H = 20000;
  big.FPS = 500;
  // A negative bitrate is raised to 0, and the maxKbps of 0 in the call below sets no limit.
  big.Kbps = -4;
  p = PublishRequest(1, "monitor", "", big, opts, 0);
  EXPECT_EQ(p.W, 16384);
  EXPECT_EQ(p.H, 16384);
  EXPECT_EQ(p.FPS, 360);
  EXPECT_EQ(p.Kbps, 0);
}

TEST(ScreenAUDuration, FirstAndLaterUnits) {
  EXPECT_EQ(FirstAUDuration(0), 1s);
  // 1000000000 / 30 is cut to a whole number of nanoseconds.
  EXPECT_EQ(FirstAUDuration(30), std::chrono::nanoseconds(33333333));
  EXPECT_EQ(NextAUDuration(10ms, 20ms), 1ms);  // went backwards
  EXPECT_EQ(NextAUDuration(4s, 1s), 1s);       // a 3 s gap
  EXPECT_EQ(NextAUDuration(50ms, 10ms), 40ms);
}

TEST(ScreenSanitize, BoundsEveryField) {
  proto::ScreenSource s;
  s.ID = 4;
  s.Session = 9;
  // The kind is matched exactly: with a capital W it is not the known "window" and becomes
  // "monitor".
  s.Kind = "Window";
  // The leading spaces, the direction override U+202E and the control byte are dropped, which
  // leaves "ab" and 300 x. The cut at 128 characters then keeps 126 of them.
  s.Name = "  a\u202Eb\x01" + std::string(300, 'x');
  s.W = -5;
  s.H = 99999;
  s.FPS = 5000;
  s.Viewers = -1;
  // The start time is passed through even when it is negative, unlike the sizes and the viewer
  // count.
  s.Started = -77;
  proto::ScreenSource c = SanitizeScreen(s);
  EXPECT_EQ(c.ID, 4u);
  EXPECT_EQ(c.Session, 9u);
  EXPECT_EQ(c.Kind, "monitor");
  EXPECT_EQ(c.Name, "ab" + std::string(126, 'x'));
  EXPECT_EQ(c.W, 0);
  EXPECT_EQ(c.H, 16384);
  EXPECT_EQ(c.FPS, 1000);
  EXPECT_EQ(c.Viewers, 0);
  EXPECT_EQ(c.Started, -77);
  s.Kind = "window";
  EXPECT_EQ(SanitizeScreen(s).Kind, "window");
}

TEST(ScreenKeys, SuffixesSkipTakenTexts) {
  std::map<uint32_t, proto::User> users;
  users[5].UID = "u1";
  users[6].UID = "u2";
  std::map<uint32_t, proto::ScreenSource> screens;
  auto add = [&](uint32_t id, uint32_t sid, std::string name) {
    screens[id].ID = id;
    screens[id].Session = sid;
    screens[id].Name = std::move(name);
  };
  // Id 7 is added before id 4 to show that the lowest id gets the plain key, not the first one
  // added.
  add(7, 5, "name");
  add(4, 5, "name");
  add(2, 6, "name");  // another user: its own base key
  add(3, 99, "gone");  // unknown session: empty uid
  auto keys = ScreenKeys(screens, users);
  EXPECT_EQ(keys[4], "u1:name");
  EXPECT_EQ(keys[7], "u1:name#2");
  EXPECT_EQ(keys[2], "u2:name");
  EXPECT_EQ(keys[3], ":gone");
  // A screen whose real name looks like a suffixed key claims that text, so id 7 moves from "#2"
  // to "#3" although its own record did not change.
  add(9, 5, "name#2");
  keys = ScreenKeys(screens, users);
  EXPECT_EQ(keys[9], "u1:name#2");
  EXPECT_EQ(keys[4], "u1:name");
  EXPECT_EQ(keys[7], "u1:name#3");
}

TEST(ScreenErrors, DetailCodeAndRemoval) {
  const base::Error peer = base::NewError("screen: rtc: peer closed");
  EXPECT_EQ(ErrorDetail(peer), "peer closed");
  EXPECT_EQ(ErrorDetail(base::NewError("core: x")), "x");
  EXPECT_EQ(ErrorDetail(base::NewError("rtc: signal: core: screen: y")), "y");
  EXPECT_EQ(ErrorDetail(base::NewError("plain text")), "plain text");
  // "video: " is not one of the known layer prefixes, so it stays in the text.
  EXPECT_EQ(ErrorDetail(base::NewError("video: z")), "video: z");
  // The code is found through a wrapping error, not just on the bare one.
  EXPECT_EQ(ShareErrorCode(base::Wrap("capture", screen::kErrSourceGone)), "source_gone");
  EXPECT_EQ(ShareErrorCode(screen::kErrPortalRefused), "capture");
  EXPECT_EQ(ShareFallbackName("window"), "App");
  EXPECT_EQ(ShareFallbackName("monitor"), "Monitor");
  EXPECT_EQ(ShareFallbackName(""), "Monitor");
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(RemovalFailure("no_media"), P("no_media", "no video reached the server"));
  EXPECT_EQ(RemovalFailure("upstream_lost"), P("upstream_lost", "the video connection to the server broke"));
  EXPECT_EQ(RemovalFailure(""), P("server_ended", "ended by the server"));
  // The newline is dropped and the rest is cut to 32 characters: "kicked" takes 6, which leaves
  // room for 26 of the 40 k.
  EXPECT_EQ(RemovalFailure("kicked\n" + std::string(40, 'k')),
            P("server_ended", "ended by the server (kicked" + std::string(26, 'k') + ")"));
}

TEST(ScreenNotes, TitlesBodiesAndParams) {
  // With an empty name the window fallback "App" has to appear in the title and in the params.
  Notification n = ShareErrorNote("", "window", false, "capture", "boom");
  EXPECT_EQ(n.Code, "screen_error");
  EXPECT_EQ(n.Kind, "error");
  EXPECT_EQ(n.Level, "error");
  EXPECT_EQ(n.Title, "Couldn't start sharing App");
  EXPECT_EQ(n.Body, "boom");
  EXPECT_EQ(n.Params, (std::map<std::string, std::string>{
                          {"detail", "boom"}, {"name", "App"}, {"code", "capture"}, {"phase", "start"}, {"kind", "window"}}));
  n = ShareErrorNote("Desk", "monitor", true, "upstream_lost", "d");
  // The three bytes are the UTF-8 form of the dash U+2013 that the titles use.
  EXPECT_EQ(n.Title, "Screen sharing stopped \xE2\x80\x93 Desk");
  EXPECT_EQ(n.Params["phase"], "live");

  n = SourceEndedNote("", "window", "gone");
  EXPECT_EQ(n.Title, "Window closed \xE2\x80\x93 sharing stopped");
  EXPECT_EQ(n.Level, "info");
  EXPECT_EQ(n.Body, "");
  EXPECT_EQ(n.Params, (std::map<std::string, std::string>{
                          {"reason", "source"}, {"name", ""}, {"kind", "window"}, {"detail", "gone"}}));
  EXPECT_EQ(SourceEndedNote("M", "monitor", "").Title, "Monitor disconnected \xE2\x80\x93 sharing stopped");

  n = ConnectionLostNote({"A", "B"});
  EXPECT_EQ(n.Title, "Connection lost \xE2\x80\x93 sharing stopped");
  EXPECT_EQ(n.Level, "warn");
  EXPECT_EQ(n.Kind, "info");
  EXPECT_EQ(n.Body, "A, B");
  EXPECT_EQ(n.Params, (std::map<std::string, std::string>{{"reason", "connection"}, {"name", "A, B"}, {"count", "2"}}));

  // Positional again: source id, preset, fps, kbps, cursor.
  ScreenShareRequest r{"x11:win:0x2a", "720p30", 24, 900, true};
  n = ResumeNote("Editor", "window", r);
  EXPECT_EQ(n.Title, "Share again?");
  EXPECT_EQ(n.Code, "screen_resume");
  EXPECT_EQ(n.Params, (std::map<std::string, std::string>{{"name", "Editor"},
                                                          {"kind", "window"},
                                                          {"sourceId", "x11:win:0x2a"},
                                                          {"preset", "720p30"},
                                                          {"fps", "24"},
                                                          {"kbps", "900"},
                                                          {"cursor", "true"}}));
  // A resume note belongs to no session and no chat, so both fields keep their defaults.
  EXPECT_EQ(n.Session, 0u);
  EXPECT_EQ(n.ChatKey, "");

  proto::ScreenSource s;
  s.ID = 12;
  s.Session = 8;
  s.Name = "Slides";
  n = ScreenStartedNote("bob", s);
  EXPECT_EQ(n.Kind, "screen_started");
  EXPECT_EQ(n.Title, "bob started sharing");
  EXPECT_EQ(n.Body, "Slides");
  EXPECT_EQ(n.Session, 8u);
  EXPECT_EQ(n.Params, (std::map<std::string, std::string>{{"nick", "bob"}, {"name", "Slides"}, {"id", "12"}}));
}

}  // namespace
}  // namespace voxharbor::core
