// The desktop portal client against a stand-in portal on a private
// session bus, and the back end's portal path over it.
#include "client/screen/portal.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "client/screen/linux_backend.h"
#include "client/screen/testing/portal_standin_suite.h"

namespace voxharbor::screen {
namespace {

using namespace std::chrono_literals;
using base::json::Json;
using testing::PortalStandin;

// The wanted values pin two rules. Source types keep only bits 1 and 2, so 7 gives 3, and 4 leaves
// nothing and falls back to 1. With the cursor wanted, mode 2 is preferred and mode 1 is the
// fallback ({0, 1, true} gives 1). Without it only mode 1 will do, so {2, 2, false} gives 0 and no
// mode is sent.
TEST(PortalTest, Names) {
  EXPECT_EQ(PortalSender(":1.42"), "1_42");
  EXPECT_EQ(PortalSender(":1.7"), "1_7");
  struct Case {
    uint32_t types, cursors;
    bool cursor;
    uint32_t wantTypes, wantMode;
  } cases[] = {
      {3, 7, true, 3, 2}, {1, 7, false, 1, 1}, {4, 4, true, 1, 0}, {0, 1, true, 1, 1},
      {2, 2, false, 2, 0}, {7, 0, true, 3, 0},
  };
  for (const auto& c : cases) {
    PortalCaps caps{4, c.types, c.cursors};
    EXPECT_EQ(caps.SourceTypes(), c.wantTypes) << c.types;
    EXPECT_EQ(caps.CursorMode(c.cursor), c.wantMode) << c.cursors << c.cursor;
  }
}

TEST(PortalTest, ParseStreams) {
  EXPECT_TRUE(ParsePortalStreams(nullptr)->empty());
  // g_variant_new_string returns a floating reference. Sinking it makes the test an owner, which
  // the unref further down balances.
  GVariant* wrong = g_variant_ref_sink(g_variant_new_string("x"));
  auto bad = ParsePortalStreams(wrong);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("screen: portal streams: ", 0), 0u);
  g_variant_unref(wrong);

  // The first stream is well formed, with the largest uint64 as its serial, which would not
  // survive a signed or floating-point conversion. The second has a string where the size pair
  // belongs, no position, and a uint32 serial, so one bad or missing property must not cost the
  // whole stream.
  GVariant* v = g_variant_ref_sink(g_variant_new_parsed(
      "[(uint32 42, {'source_type': <uint32 2>, 'size': <(1280, 720)>, 'position': <(10, -20)>,"
      " 'pipewire-serial': <uint64 18446744073709551615>}),"
      " (uint32 7, {'source_type': <uint32 4>, 'size': <'bad'>, 'pipewire-serial': <uint32 9>})]"));
  // The variant is released before the checks, so the parsed streams must not point into it.
  auto got = ParsePortalStreams(v);
  g_variant_unref(v);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 2u);
  const PortalStream& a = (*got)[0];
  EXPECT_EQ(a.node, 42u);
  EXPECT_EQ(a.kind, "window");
  EXPECT_EQ(a.w, 1280);
  EXPECT_EQ(a.h, 720);
  EXPECT_TRUE(a.hasPos);
  EXPECT_EQ(a.y, -20);
  EXPECT_EQ(a.serial, "18446744073709551615");
  const PortalStream& b = (*got)[1];
  EXPECT_EQ(b.kind, "monitor");  // the virtual type counts as a monitor
  EXPECT_EQ(b.w, 0);             // a size that does not read is left out
  EXPECT_FALSE(b.hasPos);
  EXPECT_EQ(b.serial, "9");
}

class PortalSessionTest : public testing::PortalStandinSuite {
 protected:
  // A failed open is recorded with EXPECT and returned as null, because ASSERT cannot be used in a
  // function that returns a value. Callers that go on to use the session assert on the pointer
  // first.
  std::unique_ptr<PortalSession> open() {
    auto s = PortalSession::Open(base::Background());
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? std::move(*s) : nullptr;
  }
  // Gives the first recorded call of that name, or a null Json if there was none, which the tests
  // use to ask whether a call happened. As the first match wins, checks made after a new Configure
  // rely on the earlier calls being gone from the list.
  Json callOf(const std::string& name) {
    for (const Json& c : standin_->Calls()) {
      if (c.value("call", "") == name) return c;
    }
    return Json();
  }
};

// A bare member without the outer braces, so that each test can splice it into its own
// configuration object.
constexpr const char* kOneStream =
    R"("streams": [[57, {"source_type": 1, "size": [2560, 1440], "position": [0, 0], "pipewire-serial": 1234}]])";

TEST_F(PortalSessionTest, ProbeAndSelectOptions) {
  // The version decides on tokens: from 4 on, persist_mode is sent, and restore_token too unless
  // the token is empty; version 3 gets neither, even with a token at hand. A cursor mode of 0
  // leaves the cursor_mode key out altogether, as in the case that offers only mode 4.
  struct Case {
    const char* name;
    std::string config;
    std::string token;
    bool cursor;
    Json want;  // the SelectSources options besides handle_token
  } cases[] = {
      {"version 4 sends the token back", R"({"version": 4, "types": 3, "cursors": 7, )" + std::string(kOneStream) + "}",
       "old-token", true,
       Json::parse(R"({"types": 3, "multiple": false, "cursor_mode": 2, "persist_mode": 2, "restore_token": "old-token"})")},
      {"version 3 knows no tokens", R"({"version": 3, "types": 1, "cursors": 1, )" + std::string(kOneStream) + "}",
       "old-token", false, Json::parse(R"({"types": 1, "multiple": false, "cursor_mode": 1})")},
      {"virtual only, metadata cursor", R"({"version": 4, "types": 4, "cursors": 4, )" + std::string(kOneStream) + "}",
       "", true, Json::parse(R"({"types": 1, "multiple": false, "persist_mode": 2})")},
      {"no types, response before the reply",
       R"({"version": 5, "types": 0, "cursors": 0, "response_first": true, )" + std::string(kOneStream) + "}", "",
       false, Json::parse(R"({"types": 1, "multiple": false, "persist_mode": 2})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin_->Configure(c.config);
    auto caps = ProbePortal(base::Background());
    ASSERT_TRUE(caps.ok()) << caps.error().Message();
    auto s = open();
    ASSERT_TRUE(s);
    auto r = s->SelectAndStart(base::Background(), c.token, c.cursor);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->first, "");  // the stand-in returned no new token
    EXPECT_EQ(r->second.node, 57u);
    EXPECT_EQ(r->second.serial, "1234");
    EXPECT_EQ(r->second.w, 2560);
    Json opts = callOf("SelectSources")["options"];
    // If the call was not recorded, the options are null, and stopping here keeps the string reads
    // below from throwing.
    ASSERT_TRUE(opts.is_object());
    EXPECT_EQ(opts["handle_token"].get<std::string>().rfind("voxharbor", 0), 0u);
    // The prefix "voxharbor" has 9 characters and 16 more follow, 25 in all. The token has no
    // fixed value to compare, so its form is checked here and it is taken out before the options
    // are compared as a whole.
    EXPECT_EQ(opts["handle_token"].get<std::string>().size(), 9u + 16u);
    opts.erase("handle_token");
    EXPECT_EQ(opts, c.want);
    auto fd = s->OpenRemote(base::Background());
    ASSERT_TRUE(fd.ok()) << fd.error().Message();
    EXPECT_GE(*fd, 0);
    EXPECT_NE(fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0);
    close(*fd);
    s->Close();
    // The second Close must do nothing, neither fail nor hang.
    s->Close();
    EXPECT_FALSE(callOf("Session.Close").is_null());
  }
}

// Response code 1 is reported as a cancel, while 2 and 3 become a refusal that names the method
// and the code. The empty configuration succeeds in both steps but brings no stream, which is an
// error of its own.
TEST_F(PortalSessionTest, Responses) {
  struct Case {
    std::string config;
    std::string err;
  } cases[] = {
      {R"({"start_code": 1})", "screen: canceled"},
      {R"({"start_code": 2})", "screen: the portal refused the request (Start, response 2)"},
      {R"({"select_code": 3})", "screen: the portal refused the request (SelectSources, response 3)"},
      {R"({})", "screen: the portal returned no stream"},
  };
  for (const auto& c : cases) {
    standin_->Configure(c.config);
    auto s = open();
    ASSERT_TRUE(s);
    auto r = s->SelectAndStart(base::Background(), "", false);
    ASSERT_FALSE(r.ok()) << c.config;
    EXPECT_EQ(r.error().Message(), c.err);
  }
  // The loop compares only the text; callers tell a refusal apart by the error value, which has to
  // be found in the chain as well.
  standin_->Configure(R"({"start_code": 2})");
  EXPECT_TRUE(base::Is(open()->SelectAndStart(base::Background(), "", false).error(),
                       kErrPortalRefused));
}

TEST_F(PortalSessionTest, DesktopClosesTheSession) {
  standin_->Configure(R"({"close_after_ms": 100, "restore_token": "new-token", )" + std::string(kOneStream) + "}");
  auto s = open();
  ASSERT_TRUE(s);
  auto r = s->SelectAndStart(base::Background(), "", false);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->first, "new-token");
  EXPECT_TRUE(s->Closed().WaitFor(5s));
  // A request after the end fails at once.
  auto again = s->SelectAndStart(base::Background(), "", false);
  EXPECT_TRUE(base::Is(again.error(), kErrDesktopEnded));
}

TEST_F(PortalSessionTest, CancelDuringStartClosesTheRequest) {
  standin_->Configure(R"({"start_hangs": true})");
  auto s = open();
  ASSERT_TRUE(s);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // SelectAndStart blocks this thread because Start never gets its response, so the cancel has to
  // come from another one. The 200 ms give the call time to reach that wait.
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(200ms);
    c();
  });
  auto r = s->SelectAndStart(ctx, "", false);
  // Join before the first ASSERT: a failed one returns from the test, and destroying a thread that
  // is still joinable terminates the process.
  t.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), base::kErrCanceled)) << r.error().Message();
  s->Close();
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = !callOf("Request.Close").is_null();
    if (!closed) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_NE(callOf("Request.Close")["path"].get<std::string>().find("/org/freedesktop/portal/desktop/request/"),
            std::string::npos);
}

TEST(PortalProbeTest, NoBus) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  auto caps = ProbePortal(base::Background());
  ASSERT_FALSE(caps.ok());
  EXPECT_TRUE(base::Is(caps.error(), kErrNotSupported));
  // Only the text up to the opening bracket is compared; what follows is the cause, whose wording
  // is not fixed here.
  EXPECT_EQ(caps.error().Message().rfind("screen: sharing is not supported on this system: "
                                         "xdg-desktop-portal ScreenCast is not available (",
                                         0),
            0u)
      << caps.error().Message();
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // With the address variable gone, the lookup falls back to $XDG_RUNTIME_DIR/bus. That path does
  // not exist either, so the result is empty.
  setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  EXPECT_EQ(SessionBusAddress(), "");
}

// ---- the back end on Wayland ----

Getenv waylandEnv(std::string tokenDir) {
  // The directory is captured by value, since the returned function outlives this call. Any other
  // variable reads as empty, so what the back end looks up here does not depend on the machine
  // running the test.
  return [tokenDir](const char* name) -> std::string {
    std::string n = name;
    if (n == "WAYLAND_DISPLAY") return "wayland-0";
    if (n == "VOXHARBOR_CONFIG_DIR") return tokenDir;
    if (n == kEncoderEnv) return "x264enc";
    return "";
  };
}

class PortalBackendTest : public PortalSessionTest {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vh-tokens-XXXXXX";
    dir_ = mkdtemp(tmpl);
    LinuxDeps d;
    d.env = waylandEnv(dir_);
    d.log = base::Logger(log);
    // The PipeWire capture is replaced by a test picture; everything
    // around it is real.
    d.newStream = [this](const std::string& desc, const std::vector<EncProp>& props, int fps,
                         base::Logger l, const EncoderSpec& enc, Info info) {
      // Recorded before the swap, so that a test can check the pipewiresrc description the back
      // end really built.
      descs.push_back(desc);
      std::string text = desc;
      if (desc.rfind("pipewiresrc", 0) == 0) {
        text = "videotestsrc is-live=true ! video/x-raw,format=I420,width=320,height=180,"
               "framerate=30/1 ! x264enc name=enc tune=zerolatency ! h264parse ! "
               "video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=sink";
      }
      return NewGstStream(text, props, fps, std::move(l), enc, std::move(info));
    };
    auto b = NewLinuxBackend(d);
    ASSERT_TRUE(b.ok()) << b.error().Message();
    backend = *b;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    [[maybe_unused]] int rc = std::system(cmd.c_str());
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    auto list = backend->Sources(false);
    EXPECT_TRUE(list.ok()) << list.error().Message();
    if (list.ok()) {
      for (const auto& s : *list) out.push_back(s.ID + "=" + s.Name);
    }
    return out;
  }

  std::string dir_;
  std::shared_ptr<base::CaptureHandler> log = std::make_shared<base::CaptureHandler>();
  std::shared_ptr<LinuxBackend> backend;
  std::vector<std::string> descs;
};

TEST_F(PortalBackendTest, RememberedChoices) {
  EXPECT_EQ(backend->Name(), "linux-portal");
  // The first entry opens the picker and stays in the list; remembered choices follow it. Every
  // size checked below therefore counts one more than the choices.
  EXPECT_EQ(ids(), (std::vector<std::string>{"portal=Monitor oder Fenster wählen…"}));
  EXPECT_EQ(backend->Start("x11:mon:screen", {}).error().Message(),
            "screen: unknown source \"x11:mon:screen\"");
  EXPECT_EQ(backend->Start("portal:000000000000", {}).error().Message(),
            "screen: unknown source \"portal:000000000000\"");

  // Two choices of the same size at different places: both remembered.
  for (int x : {0, 2560}) {
    standin_->Configure(R"({"restore_token": "tok)" + std::to_string(x) +
                        R"(", "streams": [[57, {"source_type": 1, "size": [2560, 1440], "position": [)" +
                        std::to_string(x) + R"(, 0]}]]})");
    auto s = backend->Start("portal", {.Cursor = true});
    ASSERT_TRUE(s.ok()) << s.error().Message();
    EXPECT_EQ((*s)->Info().Name, "Monitor 2560×1440");
    EXPECT_EQ((*s)->Info().Kind, "monitor");
    EXPECT_EQ((*s)->Info().FPS, 60);  // the portal gives no rate
    (*s)->Close();
    std::this_thread::sleep_for(5ms);  // distinct last-use times
  }
  auto list = ids();
  ASSERT_EQ(list.size(), 3u);
  // The list runs from the newest choice to the oldest: entry 1 is the one at x = 2560, as its
  // token shows further down. The older one of the same name gets the "(2)".
  EXPECT_EQ(list[1].substr(list[1].find('=')), "=Monitor 2560×1440");
  EXPECT_EQ(list[2].substr(list[2].find('=')), "=Monitor 2560×1440 (2)");
  ASSERT_FALSE(descs.empty());
  EXPECT_EQ(descs.back().rfind("pipewiresrc fd=", 0), 0u) << descs.back();

  // The newer choice, restored: its token goes back to the portal; a
  // cancel forgets it.
  std::string newer = list[1].substr(0, list[1].find('='));
  standin_->Configure(R"({"start_code": 1})");
  auto s = backend->Start(newer, {});
  EXPECT_TRUE(base::Is(s.error(), kErrCanceled));
  EXPECT_EQ(callOf("SelectSources")["options"]["restore_token"], "tok2560");
  EXPECT_EQ(ids().size(), 2u);
  // Cancelling a new choice forgets nothing.
  s = backend->Start("portal", {});
  EXPECT_TRUE(base::Is(s.error(), kErrCanceled));
  EXPECT_EQ(ids().size(), 2u);
  // A restored choice that brings no token back is forgotten too.
  list = ids();
  standin_->Configure(std::string("{") + kOneStream + "}");
  s = backend->Start(list[1].substr(0, list[1].find('=')), {});
  ASSERT_TRUE(s.ok()) << s.error().Message();
  (*s)->Close();
  EXPECT_EQ(ids().size(), 1u);
  // Nothing is remembered at this point, and forgetting is still not an error.
  EXPECT_EQ(backend->Forget("portal:"), base::Error());
}

TEST_F(PortalBackendTest, DesktopEndsTheShare) {
  standin_->Configure(R"({"close_after_ms": 300, )" + std::string(kOneStream) + "}");
  auto s = backend->Start("portal", {});
  ASSERT_TRUE(s.ok()) << s.error().Message();
  auto& gs = dynamic_cast<GstStream&>(**s);
  // Wait for Done before reading Err, as the end arrives about 300 ms after the start. The one
  // error must match both the specific cause and the general "source ended".
  ASSERT_TRUE(gs.Done().WaitFor(5s));
  EXPECT_TRUE(base::Is((*s)->Err(), kErrDesktopEnded));
  EXPECT_TRUE(base::Is((*s)->Err(), kErrSourceEnded));
  (*s)->Close();
  EXPECT_EQ(log->Count("screen: portal share started"), 1u);
}

// A portal that answers only after the limit is slow, not missing: the
// probe's error says the time ran out, and the back end is still built
// (its probe at construction has 5 s).
TEST_F(PortalSessionTest, PortalAnsweringAfterTheLimit) {
  // The 8 s delay is longer than both the 300 ms given to the probe here and the 5 s the back end
  // allows itself, so both run out of time.
  standin_->Configure(R"({"get_delay_ms": 8000})");
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 300ms);
  auto caps = ProbePortal(ctx);
  cancel();
  ASSERT_FALSE(caps.ok());
  EXPECT_TRUE(base::Is(caps.error(), base::kErrDeadlineExceeded)) << caps.error().Message();
  EXPECT_TRUE(base::Is(caps.error(), kErrNotSupported)) << caps.error().Message();

  char tmpl[] = "/tmp/vh-tokens-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  LinuxDeps d;
  d.env = waylandEnv(dir);
  auto b = NewLinuxBackend(d);
  EXPECT_TRUE(b.ok()) << b.error().Message();
  standin_->Configure("{}");
  std::string cmd = "rm -rf '" + dir + "'";
  [[maybe_unused]] int rc = std::system(cmd.c_str());
}

}  // namespace
}  // namespace voxharbor::screen
