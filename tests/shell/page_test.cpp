// The page side of the shell in a real web view: the asset scheme with its
// policy, the bridge's answers, events to the page and the lock-down.
#include <atomic>
#include <thread>

#include "client/shell/asset_server.h"
#include "client/shell/bridge.h"
#include "client/shell/event_pump.h"
#include "client/shell/op_args.h"
#include "client/shell/ui_thread.h"
#include "client/shell/web_window.h"
#include "proto/messages.h"
#include "tests/shell/gui_fixture.h"

namespace voxharbor::shell {
namespace {

using base::json::Json;
using testing::PumpFor;
using testing::PumpUntil;
using testing::RunJS;

// The test's own operations behind the bridge.
class TestOps final : public Operations {
 public:
  // The handlers' parameter types are what the bridge tests probe: arguments that do not fit them
  // must come back as an error answer, not reach the lambda.
  TestOps() {
    table_.Add<uint32_t, std::string>("Echo", [](uint32_t n, std::string s) -> OpResult {
      return Json{{"n", n}, {"s", s}};
    });
    table_.Add<>("Fail", []() -> OpResult { return proto::NewError("forbidden", "no", 1500); });
    table_.Add<>("OnMainThread", []() -> OpResult { return Json(OnUIThread()); });
    table_.Add<std::string>("Size", [](std::string s) -> OpResult { return Json(s.size()); });
    // Counts itself in, raises the recorded peak if it is higher, then stays busy for 40 ms so
    // that calls sent together overlap. The handlers run off the main thread and beside each
    // other, hence the atomics.
    table_.Add<>("Slow", [this]() -> OpResult {
      int now = ++running_;
      int seen = max_.load();
      // A failed exchange reloads seen, so a higher peak is not overwritten. With now = 5 and a
      // peak of 3, 5 is stored; if another call stored 6 first, seen becomes 6 and the loop ends.
      while (now > seen && !max_.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      --running_;
      return Null();
    });
  }
  OpResult Call(const std::string& op, const Json& args) override { return table_.Call(op, args); }
  int MaxRunning() const { return max_.load(); }

 private:
  OpTable table_;
  std::atomic<int> running_{0}, max_{0};
};

class PageTest : public ::testing::Test {
 protected:
  // Runs before each test and gives it a new view, bridge and pump. A failed check here makes
  // GoogleTest skip the test body but still call TearDown.
  void SetUp() override {
    auto& env = testing::GuiEnvironment::Get();
    if (!env.ok()) GTEST_FAIL() << env.why();
    MarkUIThread();
    // Registered once per process: the default web context is shared by the tests, so the server
    // behind its scheme must outlive each of them and is not deleted.
    static AssetServer* assets = [] {
      auto* a = new AssetServer(base::Logger(), "/voxharbor/test");
      a->Register(webkit_web_context_get_default());
      return a;
    }();
    (void)assets;
    ops_ = std::make_shared<TestOps>();
    bridge_ = std::make_unique<Bridge>(ops_, base::Logger());
    pump_ = std::make_shared<EventPump>(base::Logger());
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window_, 800, 500);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    LockDownView(view_, nullptr);
    // Done before the load starts, so that the page's scripts find the message handler when they
    // run.
    bridge_->Attach(webkit_web_view_get_user_content_manager(view_));
    gtk_window_set_child(window_, GTK_WIDGET(view_));
    gtk_window_present(window_);
    webkit_web_view_load_uri(view_, "voxharbor://app/");
    pump_->Attach(view_);
    // RunJS pumps the main loop itself, so the page goes on loading while this asks again. The
    // comparison is with JSON text, which is why true is the string "true".
    ASSERT_TRUE(PumpUntil([&] { return RunJS(view_, "return window.moduleRan === true;") == "true"; }))
        << webkit_web_view_get_uri(view_);
  }
  void TearDown() override {
    // Null when SetUp stopped before creating the window, for example without a display.
    if (window_) gtk_window_destroy(window_);
    PumpFor(std::chrono::milliseconds(50));
  }
  // The name is quoted as a JSON string, but args is pasted in as JavaScript source and evaluated
  // in the page. That lets a test pass an expression such as "x".repeat(1 << 20).
  std::string call(const std::string& op, const std::string& args) {
    return RunJS(view_, "return await window.call(" + Json(op).dump() + ", " + args + ");");
  }

  std::shared_ptr<TestOps> ops_;
  std::unique_ptr<Bridge> bridge_;
  std::shared_ptr<EventPump> pump_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(PageTest, BridgeAnswersResultsErrorsAndBadArguments) {
  // The U+2028 bytes stand in a literal of their own: a hex escape takes in as many hex digits as
  // follow, so a "b" straight after \xA8 would become part of it.
  EXPECT_EQ(call("Echo", "[7, \"a</script>\\u2028b\"]"), R"({"ok":{"n":7,"s":"a</script>)"
                                                        "\xE2\x80\xA8" R"(b"}})");
  EXPECT_EQ(call("Fail", "[]"), R"({"err":{"code":"forbidden","msg":"no","retryAfterMs":1500}})");
  // Each breaks one rule of (uint32_t, string): negative, fractional, 2^32 (one past the largest
  // uint32_t), too few arguments, and a boolean for the number.
  for (const char* bad : {"[-1, \"x\"]", "[1.5, \"x\"]", "[4294967296, \"x\"]", "[1]", "[true, \"x\"]"}) {
    EXPECT_EQ(call("Echo", bad), R"({"err":{"code":"error","msg":"bad arguments for Echo"}})") << bad;
  }
  EXPECT_EQ(call("OnMainThread", "[]"), R"({"ok":false})");
  EXPECT_EQ(call("Size", "[\"x\".repeat(1 << 20)]"), R"({"ok":1048576})");
  // Goes round window.call to post an object where the bridge expects JSON text.
  std::string nonString = RunJS(view_, "return JSON.parse(await window.webkit.messageHandlers."
                                       "voxharbor.postMessage({op: 'Echo'}));");
  EXPECT_EQ(nonString, R"({"err":{"code":"error","msg":"bad message"}})");
}

TEST_F(PageTest, CallsRunAtMostSixtyFourAtOnceAndEachIsAnsweredOnce) {
  std::string got = RunJS(view_,
                          "const all = []; for (let i = 0; i < 100; i++) all.push(window.call('Slow', []));"
                          "const r = await Promise.all(all); return r.filter(x => 'ok' in x).length;",
                          std::chrono::seconds(30));
  EXPECT_EQ(got, "100");
  EXPECT_LE(ops_->MaxRunning(), CallRunner::kMaxRunning);
  // Without this, a runner that took one call at a time would also pass the upper limit.
  EXPECT_GT(ops_->MaxRunning(), 1);
}

TEST_F(PageTest, EventsReachThePageAsArguments) {
  // Text that would end a script element or a line if it were pasted into script source; it has to
  // arrive unchanged as data.
  std::string tricky = R"({"text":"</script><script>window.pwned=1</script>)" "\xE2\x80\xA8" R"("})";
  pump_->Send("chat:message", tricky);
  std::string big = "{\"blob\":\"" + std::string(4'000'000, 'z') + "\"}";
  pump_->Send("state", big);
  ASSERT_TRUE(PumpUntil([&] { return RunJS(view_, "return window.events.length;") == "2"; }));
  EXPECT_EQ(RunJS(view_, "return window.events[0];"),
            Json::array({"chat:message", tricky}).dump());
  // Only the length is returned, not the 4 MB text. The text is ASCII, so JavaScript's length
  // equals the byte count: 4,000,000 plus 11 for the JSON around it.
  EXPECT_EQ(RunJS(view_, "return [window.events[1][0], window.events[1][1].length];"),
            "[\"state\"," + std::to_string(big.size()) + "]");
  EXPECT_EQ(RunJS(view_, "return window.pwned === undefined;"), "true");
  EXPECT_EQ(pump_->InFlight(), 0);
}

// Events reach the page in the order they were sent, small and large
// mixed (the page applies "talking" and other newest-value events as they
// come, so one run after a later one would show a stale value).
TEST_F(PageTest, EventsReachThePageInTheOrderSent) {
  constexpr int kEvents = 3000;
  const std::string pad(300'000, 'p');
  for (int i = 0; i < kEvents; ++i) {
    std::string json = "{\"i\":" + std::to_string(i);
    // Pads events 0, 97, 194 and so on up to 2910: 31 large ones, each with small ones right
    // behind it that could overtake it.
    if (i % 97 == 0) json += ",\"pad\":\"" + pad + "\"";
    pump_->Send("chat:message", json + "}");
  }
  ASSERT_TRUE(PumpUntil([&] { return RunJS(view_, "return window.events.length;") == std::to_string(kEvents); },
                        std::chrono::seconds(120)))
      << RunJS(view_, "return window.events.length;");
  // Lists the places where the number sent differs from the position received, ten at most to keep
  // a failure readable. With the count already right, an empty list also rules out gaps and
  // duplicates.
  EXPECT_EQ(RunJS(view_, "const out = []; window.events.forEach(([, d], k) => {"
                         " const i = JSON.parse(d).i; if (i !== k) out.push([k, i]); });"
                         " return out.slice(0, 10);"),
            "[]");
}

TEST_F(PageTest, PolicyOnEveryAnswerAndScriptsBlocked) {
  EXPECT_EQ(RunJS(view_, "return window.inlineRan === undefined;"), "true");
  EXPECT_EQ(RunJS(view_, "return window.evalRan;"), "false");
  std::string csp(kContentSecurityPolicy);
  // Pins the policy's length, so an edit to the policy fails here until this number is changed
  // too.
  EXPECT_EQ(csp.size(), 288u);
  EXPECT_EQ(RunJS(view_, "const r = await fetch('/page.js'); return [r.status, "
                         "r.headers.get('content-type'), r.headers.get('content-security-policy')];"),
            Json::array({200, "text/javascript; charset=utf-8", csp}).dump());
  EXPECT_EQ(RunJS(view_, "const r = await fetch('/missing.css'); return [r.status, "
                         "r.headers.get('content-security-policy'), await r.text()];"),
            Json::array({404, csp, "404 page not found\n"}).dump());
  // This fixture sets no file handler, so a file path answers 404, still with the policy.
  EXPECT_EQ(RunJS(view_, "const r = await fetch('/srvfile/abc'); return [r.status, "
                         "r.headers.get('content-security-policy')];"),
            Json::array({404, csp}).dump());
  EXPECT_EQ(RunJS(view_, "return location.origin;"), "\"voxharbor://app\"");
  ASSERT_TRUE(testing::SavePNG(view_, "shell_page.png"));
}

TEST_F(PageTest, NavigationAndNewWindowsRefused) {
  EXPECT_EQ(RunJS(view_, "return window.open('voxharbor://app/') === null;"), "true");
  RunJS(view_, "location.href = 'https://example.org/'; return 0;");
  // A refused navigation gives nothing to wait for, so the test allows it some time and then
  // checks that the address has not moved.
  PumpFor(std::chrono::milliseconds(500));
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view_)), "voxharbor://app/");
  RunJS(view_, "location.href = 'file:///etc/passwd'; return 0;");
  PumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view_)), "voxharbor://app/");
  // The counterpart to the refusals: an address within the app's own origin still loads.
  RunJS(view_, "location.href = '/?mock'; return 0;");
  ASSERT_TRUE(PumpUntil([&] { return std::string(webkit_web_view_get_uri(view_)) == "voxharbor://app/?mock"; }));
  EXPECT_TRUE(AllowedNavigation("voxharbor://app/index.html"));
  EXPECT_FALSE(AllowedNavigation("voxharbor://apps/"));
  EXPECT_FALSE(AllowedNavigation("voxharbor://app"));
}

}  // namespace
}  // namespace voxharbor::shell
