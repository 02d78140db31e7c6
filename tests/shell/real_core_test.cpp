// The whole client in a real window: the shell, the application service,
// the bridge, the asset and file schemes and the real core (its
// configuration in a scratch folder) show the embedded web UI, which is
// driven through its DOM as a user would, against the fake server over
// TLS and WebSocket with its file endpoint. What the server receives and
// what the page shows are checked; screenshots land in UI_SHOTS.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "client/core/client.h"
#include "client/core/config/records_json.h"
#include "client/rtc/h264_packetizer.h"
#include "client/rtc/video_peer.h"
#include "client/screen/gst_stream.h"
#include "client/screen/pipeline.h"
#include "client/shell/app_service.h"
#include "client/shell/asset_server.h"
#include "client/shell/bridge.h"
#include "client/shell/event_pump.h"
#include "client/shell/file_scheme.h"
#include "client/shell/shell.h"
#include "client/shell/ui_thread.h"
#include "client/shell/web_window.h"
#include "proto/audio_meta.h"
#include "tests/fakeserver/fakeserver.h"
#include "tests/fakeserver/video_server.h"
#include "tests/fakeserver/voice_server.h"
#include "tests/fixtures/process.h"
#include "tests/fixtures/xvfb.h"
#include "tests/shell/gui_fixture.h"
#include "tests/shell/server_script.h"

namespace voxharbor::shell {
namespace {

using namespace std::chrono_literals;
using testing::PumpFor;
using testing::PumpUntil;
using testing::RunJS;
using testing::ServerScript;

using testing::BarColours;
using testing::Pixels;

// Helpers the page scripts share: typing into an input the way the browser
// reports it to React, finding controls by their accessible names.
constexpr const char* kPageHelpers = R"JS(
const $ = (s, root = document) => root.querySelector(s);
const all = (s, root = document) => [...root.querySelectorAll(s)];
const nameOf = (e) => {
  const by = e.getAttribute('aria-labelledby');
  return (e.getAttribute('aria-label') || (by && document.getElementById(by)?.textContent) || e.textContent || '').trim();
};
const named = (s, name, root = document) => all(s, root).find((e) => nameOf(e) === name);
const button = (name, root = document) => named('button', name, root);
const type = (el, text) => {
  el.focus();
  Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set.call(el, text);
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
const press = (el, key) => el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
const dialog = (name) => named('[role="dialog"], [role="alertdialog"]', name);
)JS";

// A 64 x 48 PNG: red above, blue below.
std::string MakePNG() {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      guchar* p = px + y * stride + x * 3;
      p[0] = y < 24 ? 220 : 30;
      p[1] = 40;
      p[2] = y < 24 ? 30 : 220;
    }
  }
  gchar* buf = nullptr;
  gsize len = 0;
  std::string out;
  if (gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr)) out.assign(buf, len);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The running client: what RunApp wires together, less the single-instance
// check, the tray and the notifications.
class RunningClient {
 public:
  RunningClient(GtkApplication* app, AssetServer& assets, const std::string& configDir)
      : assets_(assets), app_(app) {
    shell_ = Shell::New(log_);
    service_ = std::make_shared<AppService>(shell_);
    pump_ = std::make_shared<EventPump>(log_);
    shell_->SetPump(pump_);
    shell_->SetApp(app_);
    bridge_ = std::make_unique<Bridge>(service_, log_);
    core::Options opts;
    opts.ConfigDir = configDir;
    opts.Emitter = std::shared_ptr<core::Emitter>(shell_, shell_.get());
    opts.VideoOrigins = {std::string(kOrigin)};
    opts.Version = "0.2.0";
    opts.Logger = log_;
    auto c = core::Client::New(std::move(opts));
    if (!c.ok()) {
      ADD_FAILURE() << "core: " << c.error().Message();
      return;
    }
    core_ = std::move(*c);
    shell_->SetCore(core_.get());
    files_ = std::make_unique<FileScheme>(core_->FileHandler(), log_);
    assets_.SetFileHandler(files_->Handler());
    WebWindowOptions wopts;
    wopts.lightTheme = core_->GetSettings().UI.Theme == "light";
    window_.reset(WebWindow::Create(app_, wopts, log_, [&](WebKitWebView* view) {
      bridge_->Attach(webkit_web_view_get_user_content_manager(view));
    }));
    shell_->SetWindow(window_->window());
    pump_->Attach(window_->view());
  }
  ~RunningClient() {
    if (shell_) shell_->Shutdown();  // the core stops: no events after this
    if (window_) gtk_window_destroy(window_->window());
    PumpFor(100ms);
    assets_.SetFileHandler({});
    files_.reset();
    bridge_.reset();
    core_.reset();
  }
  core::Client& core() { return *core_; }
  bool ok() const { return core_ && window_; }
  WebKitWebView* view() const { return window_->view(); }
  GtkWindow* window() const { return window_->window(); }
  // SettingsChanged: the "settings" event the core sends when its settings
  // change from elsewhere than the page.
  void SettingsChanged() {
    auto text = base::json::Marshal(core_->GetSettings());
    ASSERT_TRUE(text.ok());
    shell_->EmitJSON("settings", *text);
  }

  // JS runs a function body after the helpers; its value as JSON text.
  std::string JS(const std::string& body) { return RunJS(view(), std::string(kPageHelpers) + body); }
  // Until waits until the expression is true in the page.
  bool Until(const std::string& expr, std::chrono::milliseconds limit = 20s) {
    return PumpUntil([&] { return JS("return !!(" + expr + ");") == "true"; }, limit);
  }
  // Wait pumps the main loop until cond holds (server-side conditions).
  template <class F>
  bool Wait(F cond, std::chrono::milliseconds limit = 15s) {
    return PumpUntil(cond, limit);
  }
  // AllowMicrophone answers the microphone question the first voice
  // session or level meter asks.
  bool AllowMicrophone() {
    const std::string ask = "dialog('Use your microphone?')";
    if (!Until(ask)) return false;
    JS("button('Allow', " + ask + ").click(); return true;");
    return Until("!" + ask) && Wait([&] { return core().GetSettings().Audio.MicConsent == "granted"; });
  }
  std::string Text(const std::string& selector = "body") {
    return JS("return ($('" + selector + "')?.innerText ?? '(none)').slice(0, 600);");
  }
  void Shot(const std::string& name) {
    if (const char* dir = std::getenv("UI_SHOTS")) {
      PumpFor(300ms);
      EXPECT_TRUE(testing::SavePNG(view(), std::string(dir) + "/" + name));
    }
  }

 private:
  AssetServer& assets_;
  GtkApplication* app_;
  base::Logger log_;
  std::shared_ptr<Shell> shell_;
  std::shared_ptr<AppService> service_;
  std::shared_ptr<EventPump> pump_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<core::Client> core_;
  std::unique_ptr<FileScheme> files_;
  std::unique_ptr<WebWindow> window_;
};

class RealCoreWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& env = testing::GuiEnvironment::Get();
    if (!env.ok()) GTEST_FAIL() << env.why();
    ::setenv("VOXHARBOR_AUDIO_BACKEND", "null", 1);
    MarkUIThread();
    server_.SetFileEndpoint(files_);
  }
  // Assets: the embedded bundle's scheme, registered once on the default
  // context (which lives until exit).
  static AssetServer& Assets() {
    static AssetServer* a = [] {
      auto* s = new AssetServer(base::Logger(), UIResourcePrefix());
      s->Register(webkit_web_context_get_default());
      return s;
    }();
    return *a;
  }
  // App: the application the windows belong to, registered once (it
  // lives until exit; one per process, as in the product).
  static GtkApplication* App() {
    static GtkApplication* app = [] {
      GtkApplication* a = gtk_application_new("org.voxharbor.ShellTest", G_APPLICATION_NON_UNIQUE);
      GError* err = nullptr;
      if (!g_application_register(G_APPLICATION(a), nullptr, &err)) {
        ADD_FAILURE() << "the application did not register: " << err->message;
        g_error_free(err);
      }
      return a;
    }();
    return app;
  }
  std::unique_ptr<RunningClient> Start(const std::string& dir) {
    auto c = std::make_unique<RunningClient>(App(), Assets(), dir);
    if (!c->ok()) return nullptr;
    // Booted against the core: the home screen's quick connect is there.
    if (!c->Until("$('#qc-address')", 40s)) {
      ADD_FAILURE() << "the page did not boot: " << c->Text();
      return nullptr;
    }
    return c;
  }

  testing::ScratchDirForCore dir_;
  fakeserver::FakeServer server_;
  std::shared_ptr<fakeserver::FileEndpoint> files_ = std::make_shared<fakeserver::FileEndpoint>();
};

proto::ChatTarget Lobby() {
  proto::ChatTarget t;
  t.Kind = "channel";
  t.ID = 1;
  return t;
}

// The welcome: Lobby (default) and Games, the own user and Bob in the
// Lobby; the own user may manage channels.
proto::Welcome MakeWelcome(const std::string& uid) {
  proto::Welcome w;
  w.Session = 5;
  w.UID = uid;
  w.Role = "admin";
  w.Server.Name = "Harbor Test";
  w.Server.DefaultChannel = 1;
  proto::Channel lobby;
  lobby.ID = 1;
  lobby.Name = "Lobby";
  lobby.Default = true;
  lobby.Permanent = true;
  proto::Channel games;
  games.ID = 2;
  games.Name = "Games";
  games.Permanent = true;
  w.Channels = {lobby, games};
  proto::User me;
  me.Session = 5;
  me.UID = uid;
  me.Nick = "alice";
  me.Channel = 1;
  me.Role = "admin";
  proto::User bob;
  bob.Session = 7;
  bob.UID = "bobuid";
  bob.Nick = "Bob";
  bob.Channel = 1;
  bob.Role = "user";
  w.Users = {me, bob};
  w.Perms.ManageChannels = true;
  w.Perms.CreateTempChannel = true;
  w.Limits.MaxChatLen = 2000;
  w.Limits.MaxUploadBytes = 1 << 20;
  w.Features = {"chatnonce1"};
  return w;
}

// The Lobby's archive: "history 1" to "history 80" from Bob, the newest
// with an image attachment.
std::vector<proto::ChatMessage> MakeArchive(int64_t pngSize) {
  std::vector<proto::ChatMessage> out;
  const int64_t start = 1765000000000;
  for (uint64_t i = 1; i <= 80; ++i) {
    proto::ChatMessage m;
    m.ID = i;
    m.Target = Lobby();
    m.FromUID = "bobuid";
    m.FromNick = "Bob";
    m.FromSession = 7;
    m.Text = "history " + std::to_string(i);
    m.TS = start + static_cast<int64_t>(i) * 60000;
    if (i == 80) {
      proto::Attachment a;
      a.ID = "img1";
      a.Name = "bars.png";
      a.Size = pngSize;
      a.Mime = "image/png";
      a.Width = 64;
      a.Height = 48;
      m.Attachments = {a};
    }
    out.push_back(m);
  }
  return out;
}

TEST_F(RealCoreWindow, ConnectChatAndCreateAChannel) {
  const std::string png = MakePNG();
  ASSERT_FALSE(png.empty());
  files_->Put("img1", {png, "image/png", ""});
  auto app = Start(dir_.path);
  ASSERT_TRUE(app);
  const std::string uid = app->core().Identity().UID;
  ServerScript srv(server_, files_, MakeWelcome(uid), MakeArchive(static_cast<int64_t>(png.size())));

  // Quick connect by address: the channel tree shows the server's
  // channels and users.
  app->JS("type($('#qc-address'), '" + server_.Address() + "'); type($('#qc-nick'), 'alice');"
          "button('Connect').click(); return true;");
  const std::string hello = srv.WaitFor("hello");
  ASSERT_NE(hello, "") << app->Text();
  EXPECT_NE(hello.find(R"("nick":"alice")"), std::string::npos) << hello;
  ASSERT_TRUE(app->Until("named('[role=\"tree\"]', 'Channels')")) << app->Text();
  ASSERT_TRUE(app->Until("named('[role=\"treeitem\"]', 'Games') && all('[role=\"treeitem\"]').some((e) => e.textContent.includes('Bob'))"))
      << app->Text("[role=\"tree\"]");
  EXPECT_EQ(app->JS("return nameOf($('[role=\"treeitem\"][aria-selected=\"true\"]'));"), R"("Lobby")");
  EXPECT_NE(app->Text().find("Harbor Test"), std::string::npos);
  // Voice starts with the session: the microphone is asked for first.
  ASSERT_TRUE(app->AllowMicrophone()) << app->Text();

  // The Lobby's chat: the newest history page, with Bob's image served by
  // the file endpoint through "/srvfile/" and the core's file token.
  ASSERT_TRUE(app->Until("all('.msg-scroll .msg').some((e) => e.textContent.includes('history 80'))")) << app->Text("main");
  ASSERT_TRUE(app->Until("$('.att-image img')?.complete && $('.att-image img').naturalWidth === 64"))
      << app->JS("const i = $('.att-image img'); return i ? [i.src, i.complete, i.naturalWidth] : 'no image';");
  EXPECT_EQ(app->JS("return new URL($('.att-image img').src).pathname;"), R"("/srvfile/img1")");
  bool fetched = false;
  for (const auto& r : files_->Requests()) {
    if (r.method == "GET" && r.target == "/api/files/img1") fetched = r.Header("authorization").starts_with("Bearer tok");
  }
  EXPECT_TRUE(fetched) << "the image was not fetched with a file token";
  const std::string first = srv.WaitFor("chat.history");
  EXPECT_NE(first.find(R"("target":{"kind":"channel","id":1})"), std::string::npos) << first;
  app->Shot("shell-real-core-connected.png");

  // Sending: the server gets the text for the Lobby, its echo shows.
  app->JS("const c = $('textarea.composer-input'); type(c, 'hello from the window'); press(c, 'Enter'); return true;");
  const std::string sent = srv.WaitFor("chat.send");
  EXPECT_NE(sent.find(R"("text":"hello from the window")"), std::string::npos) << sent;
  EXPECT_NE(sent.find(R"("target":{"kind":"channel","id":1})"), std::string::npos) << sent;
  ASSERT_TRUE(app->Until("all('.msg-scroll .msg:not(.pending)').some((e) => e.textContent.includes('hello from the window'))"))
      << app->Text("main");

  // Reacting to the own message: the server gets it, its update shows.
  const std::string ownRow = "all('.msg-scroll .msg').find((e) => e.textContent.includes('hello from the window'))";
  app->JS(ownRow + ".dispatchEvent(new MouseEvent('mouseover', { bubbles: true, relatedTarget: document.body })); return true;");
  ASSERT_TRUE(app->Until("button('Add reaction', " + ownRow + ")")) << app->JS("return " + ownRow + ".outerHTML.slice(0, 400);");
  app->JS("button('Add reaction', " + ownRow + ").click(); return true;");
  ASSERT_TRUE(app->Until("$('.emoji-quick [aria-label=\"fire\"]')")) << app->Text("main");
  app->JS("$('.emoji-quick [aria-label=\"fire\"]').click(); return true;");
  const std::string react = srv.WaitFor("chat.react");
  EXPECT_EQ(react, R"({"id":1000,"emoji":"🔥","on":true})");
  ASSERT_TRUE(app->Until(ownRow + "?.querySelector('.reaction.mine')?.textContent.includes('🔥')"))
      << app->Text("main");
  app->Shot("shell-real-core-chat.png");

  // Wheeling up to the top loads the older page (each try moves the list,
  // so that the page sees a scroll).
  ASSERT_TRUE(app->Wait([&] {
    app->JS("const l = $('.msg-scroll'); l.dispatchEvent(new WheelEvent('wheel', { bubbles: true, deltaY: -2000 })); l.scrollTop = l.scrollTop === 0 ? 40 : 0; return true;");
    return !srv.WaitFor("chat.history", 2, 200ms).empty();
  }));
  EXPECT_NE(srv.WaitFor("chat.history", 2).find(R"("before":31)"), std::string::npos) << srv.WaitFor("chat.history", 2);
  ASSERT_TRUE(app->Wait([&] {
    app->JS("const l = $('.msg-scroll'); l.dispatchEvent(new WheelEvent('wheel', { bubbles: true, deltaY: -2000 })); l.scrollTop = l.scrollTop === 0 ? 40 : 0; return true;");
    return app->JS("return all('.msg-scroll .msg').some((e) => /history 1\\b/.test(e.textContent));") == "true";
  })) << app->Text("main");
  EXPECT_EQ(srv.Requests("chat.history").size(), 2u) << "no page asked for past the oldest";

  // A channel created in the dialog reaches the server and shows in the tree.
  app->JS("const r = named('[role=\"treeitem\"]', 'Lobby').getBoundingClientRect();"
          "named('[role=\"treeitem\"]', 'Lobby').dispatchEvent(new MouseEvent('contextmenu',"
          " { bubbles: true, cancelable: true, button: 2, clientX: r.x + 20, clientY: r.y + 8 })); return true;");
  ASSERT_TRUE(app->Until("named('[role=\"menuitem\"]', 'Create subchannel')")) << app->Text();
  app->JS("named('[role=\"menuitem\"]', 'Create subchannel').click(); return true;");
  ASSERT_TRUE(app->Until("dialog('Create a subchannel in Lobby') && $('#ch-name')")) << app->Text();
  app->JS("type($('#ch-name'), 'Raid night'); type($('#ch-topic'), 'Tuesdays'); return true;");
  app->Shot("shell-real-core-create-channel.png");
  app->JS("button('Create', dialog('Create a subchannel in Lobby')).click(); return true;");
  const std::string created = srv.WaitFor("ch.create");
  EXPECT_NE(created.find(R"("parent":1)"), std::string::npos) << created;
  EXPECT_NE(created.find(R"("name":"Raid night")"), std::string::npos) << created;
  EXPECT_NE(created.find(R"("topic":"Tuesdays")"), std::string::npos) << created;
  ASSERT_TRUE(app->Until("!dialog('Create a subchannel in Lobby') && named('[role=\"treeitem\"]', 'Raid night')"))
      << app->Text("[role=\"tree\"]");
  app->Shot("shell-real-core-channel-created.png");
}

// A page that stops taking events (its event function does not return)
// while the server sends 2,000 chat messages and every snapshot is large:
// once it takes events again, every message and the newest state reach it.
TEST_F(RealCoreWindow, AStalledPageGetsEveryMessageOfABurst) {
  auto app = Start(dir_.path);
  ASSERT_TRUE(app);
  proto::Welcome w = MakeWelcome(app->core().Identity().UID);
  // Large snapshots: 1,500 more users in the Games channel.
  for (int i = 0; i < 1500; ++i) {
    proto::User u;
    u.Session = 100 + static_cast<uint32_t>(i);
    u.UID = "listener" + std::to_string(i);
    u.Nick = "Listener number " + std::to_string(i);
    u.Channel = 2;
    u.Role = "user";
    w.Users.push_back(u);
  }
  ServerScript srv(server_, files_, w, {});
  app->JS("type($('#qc-address'), '" + server_.Address() + "'); type($('#qc-nick'), 'alice');"
          "button('Connect').click(); return true;");
  ASSERT_NE(srv.WaitFor("hello"), "") << app->Text();
  ASSERT_TRUE(app->AllowMicrophone()) << app->Text();
  ASSERT_TRUE(app->Until("named('[role=\"tab\"]', 'Server')")) << app->Text();

  // The page stalls: each event call waits until released, counted.
  app->JS(R"(
    const deliver = window.voxharborEvent;
    window.__got = {};
    window.__held = [];
    window.__stalled = true;
    window.voxharborEvent = (name, data) => {
      window.__got[name] = (window.__got[name] ?? 0) + 1;
      if (!window.__stalled) return deliver(name, data);
      return new Promise((done) => window.__held.push(() => { deliver(name, data); done(); }));
    };
    window.__release = () => { window.__stalled = false; window.__held.splice(0).forEach((f) => f()); };
    return true;)");
  constexpr int kBurst = 2000;
  const int64_t start = 1766000000000;
  for (int i = 1; i <= kBurst; ++i) {
    proto::ChatMessage m;
    m.ID = 5000 + static_cast<uint64_t>(i);
    m.Target.Kind = "server";
    m.FromUID = "bobuid";
    m.FromNick = "Bob";
    m.FromSession = 7;
    m.Text = "burst " + std::to_string(i) + " " + std::string(200, 'x');
    m.TS = start + i;
    auto text = base::json::Marshal(m);
    ASSERT_TRUE(text.ok());
    srv.Event("chat.msg", *text);
  }
  ASSERT_TRUE(app->Wait([&] { return app->core().GetState().Unread["server"] >= kBurst; }, 60s))
      << "unread: " << app->core().GetState().Unread["server"];
  ASSERT_TRUE(app->Until("window.__held.length === " + std::to_string(EventPump::kMaxInFlight)))
      << "the page did not stall: " << app->JS("return window.__held.length;");

  app->JS("window.__release(); return true;");
  EXPECT_TRUE(app->Until("(window.__got['chat:message'] ?? 0) >= " + std::to_string(kBurst), 60s))
      << app->JS("return window.__got;");
  EXPECT_EQ(app->JS("return window.__got['chat:message'];"), std::to_string(kBurst));
  // The snapshots waited as one, the newest: the page's count is the core's.
  EXPECT_TRUE(app->Until("named('[role=\"tab\"]', 'Server')?.textContent.includes('99+')"))
      << app->Text("[role=\"tablist\"]");
  app->JS("named('[role=\"tab\"]', 'Server').click(); return true;");
  ASSERT_TRUE(app->Until("all('.msg-scroll .msg').some((e) => e.textContent.includes('burst 2000 '))")) << app->Text("main");
  std::cerr << "events the page got: " << app->JS("return window.__got;") << "\n";
  app->Shot("shell-real-core-burst.png");
}

// The identity page on the real core: export shows the core's text, an
// import replaces the identity, and a settings edit and the imported
// identity survive a restart on the same folder.
TEST_F(RealCoreWindow, IdentityAndSettingsSurviveARestart) {
  // The identity to import: another client's export.
  std::string otherText, otherUID;
  {
    testing::ScratchDirForCore other;
    core::Options o;
    o.ConfigDir = other.path;
    auto c = core::Client::New(std::move(o));
    ASSERT_TRUE(c.ok());
    auto t = (*c)->ExportIdentity();
    ASSERT_TRUE(t.ok());
    otherText = *t;
    otherUID = (*c)->Identity().UID;
    (*c)->Shutdown();
  }

  auto app = Start(dir_.path);
  ASSERT_TRUE(app);
  auto own = app->core().ExportIdentity();
  ASSERT_TRUE(own.ok());
  EXPECT_TRUE(std::regex_match(*own, std::regex("voxharbor-id1:[A-Za-z0-9+/]{43}="))) << *own;

  app->JS("button('Settings').click(); return true;");
  // Settings open on voice and audio, whose level meter asks for the microphone.
  ASSERT_TRUE(app->AllowMicrophone()) << app->Text();
  ASSERT_TRUE(app->Until("button('Identity', named('[role=\"region\"]', 'Settings'))")) << app->Text();
  app->JS("button('Identity', named('[role=\"region\"]', 'Settings')).click(); return true;");
  ASSERT_TRUE(app->Until("button('Export')")) << app->Text();
  EXPECT_EQ(app->JS("return $('code.settings-mono').textContent;"), "\"" + app->core().Identity().UID + "\"");

  // Export asks first, then shows the core's text.
  app->JS("button('Export').click(); return true;");
  ASSERT_TRUE(app->Until("dialog('Export identity')")) << app->Text();
  app->JS("button('Reveal', dialog('Export identity')).click(); return true;");
  ASSERT_TRUE(app->Until("named('textarea', 'Secret key')")) << app->Text("main");
  EXPECT_EQ(app->JS("return named('textarea', 'Secret key').value;"), "\"" + *own + "\"");

  // Import replaces it after the confirmation.
  app->JS("type(named('textarea', 'Import'), '  " + otherText + "\\n'); return true;");
  ASSERT_TRUE(app->Until("!all('button').filter((b) => nameOf(b) === 'Import').some((b) => b.disabled)"));
  app->JS("all('button').filter((b) => nameOf(b) === 'Import').pop().click(); return true;");
  ASSERT_TRUE(app->Until("dialog('Import identity?')")) << app->Text();
  app->JS("button('Import', dialog('Import identity?')).click(); return true;");
  ASSERT_TRUE(app->Until("$('code.settings-mono')?.textContent === '" + otherUID + "'")) << app->Text("main");
  EXPECT_EQ(app->core().Identity().UID, otherUID);
  EXPECT_EQ(app->JS("return !named('textarea', 'Secret key');"), "true") << "the replaced identity's secret is still shown";

  // A settings edit: the default nickname, committed with Enter.
  app->JS("const f = named('input', 'Default nickname'); type(f, 'Marlin'); press(f, 'Enter'); return true;");
  ASSERT_TRUE(app->Wait([&] { return app->core().GetSettings().Nick == "Marlin"; }))
      << app->JS("return [named('input', 'Default nickname')?.value, document.activeElement?.outerHTML.slice(0, 200)];");
  app->Shot("shell-real-core-identity.png");

  // A second client on the same folder: same identity, same nickname, in
  // the core and on the page.
  app.reset();
  app = Start(dir_.path);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->core().Identity().UID, otherUID);
  EXPECT_EQ(app->core().GetSettings().Nick, "Marlin");
  EXPECT_NE(ReadFile(dir_.path + "/settings.json").find("Marlin"), std::string::npos);
  EXPECT_TRUE(app->Until("document.body.innerText.includes('Your id: " + otherUID.substr(0, 10) + "')")) << app->Text();
  app->JS("button('Settings').click(); return true;");
  ASSERT_TRUE(app->Until("button('Identity', named('[role=\"region\"]', 'Settings'))")) << app->Text();
  app->JS("button('Identity', named('[role=\"region\"]', 'Settings')).click(); return true;");
  EXPECT_TRUE(app->Until("named('input', 'Default nickname')?.value === 'Marlin' && $('code.settings-mono')?.textContent === '" + otherUID + "'"))
      << app->Text();
  app->Shot("shell-real-core-restarted.png");
}

// LocalStorageHolds: whether the local storage files of the view's network
// session, under its data folder, hold the text (local storage keeps its
// values as UTF-16). Those files are what a restarted program reads; an
// ephemeral session has none.
bool LocalStorageHolds(WebKitWebView* view, const std::string& text) {
  WebKitNetworkSession* session = webkit_web_view_get_network_session(view);
  if (webkit_network_session_is_ephemeral(session)) return false;
  const char* base = webkit_website_data_manager_get_base_data_directory(
      webkit_network_session_get_website_data_manager(session));
  if (!base) return false;
  std::string wide;
  for (char c : text) wide += {c, '\0'};
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(std::filesystem::path(base) / "storage", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().filename().string().starts_with("localstorage.sqlite3") &&
        ReadFile(it->path().string()).find(wide) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The server's welcome text on the real core: "Got it" hides it for this
// server through a reconnect and a restart on the same folder, in the
// web view's persistent storage; a new text shows again.
TEST_F(RealCoreWindow, WelcomeDismissalSurvivesAReconnectAndARestart) {
  auto app = Start(dir_.path);
  ASSERT_TRUE(app);
  proto::Welcome w = MakeWelcome(app->core().Identity().UID);
  w.Server.WelcomeMessage = "Be kind in the **Lobby**.";
  const std::string banner = "named('section.welcome-banner', 'A message from Harbor Test')";
  // Connected when the tree shows the server's channels.
  const std::string connected = "named('[role=\"treeitem\"]', 'Games') && !$('.reconnect-banner')";
  {
    ServerScript srv(server_, files_, w, {});
    app->JS("type($('#qc-address'), '" + server_.Address() + "'); type($('#qc-nick'), 'alice');"
            "button('Connect').click(); return true;");
    ASSERT_NE(srv.WaitFor("hello"), "") << app->Text();
    ASSERT_TRUE(app->AllowMicrophone()) << app->Text();
    ASSERT_TRUE(app->Until(banner + "?.textContent.includes('Be kind in the Lobby.')")) << app->Text("main");
    app->Shot("shell-real-core-welcome.png");
    app->JS("button('Got it', " + banner + ").click(); return true;");
    ASSERT_TRUE(app->Until("!" + banner)) << app->Text("main");
    EXPECT_EQ(app->JS("return Object.keys(JSON.parse(localStorage.getItem('voxharbor.welcomeSeen')));"),
              "[\"" + server_.Address() + "\"]");
    srv.Drop();
    ASSERT_TRUE(app->Until("$('.reconnect-banner')")) << app->Text();
  }
  {
    ServerScript srv(server_, files_, w, {});
    ASSERT_NE(srv.WaitFor("hello"), "") << app->Text();
    ASSERT_TRUE(app->Until(connected)) << app->Text();
    EXPECT_EQ(app->JS("return !" + banner + ";"), "true") << "shown again after the reconnect";
  }
  // The dismissal reaches the files that outlive the program (written
  // when the web process gets to it).
  EXPECT_TRUE(app->Wait([&] { return LocalStorageHolds(app->view(), "\"" + server_.Address() + "\":"); }, 30s))
      << "the dismissal is not in the web view's stored local storage";

  app.reset();
  app = Start(dir_.path);
  ASSERT_TRUE(app);
  ServerScript srv(server_, files_, w, {});
  app->JS("type($('#qc-address'), '" + server_.Address() + "'); type($('#qc-nick'), 'alice');"
          "button('Connect').click(); return true;");
  ASSERT_NE(srv.WaitFor("hello"), "") << app->Text();
  ASSERT_TRUE(app->Until(connected)) << app->Text();
  EXPECT_EQ(app->JS("return !" + banner + ";"), "true") << "shown again after the restart";
  app->Shot("shell-real-core-welcome-dismissed.png");
  // Another text is another message: it shows.
  proto::ServerInfo changed = w.Server;
  changed.WelcomeMessage = "Maintenance tonight.";
  auto text = base::json::Marshal(changed);
  ASSERT_TRUE(text.ok());
  srv.Event("server.update", *text);
  EXPECT_TRUE(app->Until(banner + "?.textContent.includes('Maintenance tonight.')")) << app->Text("main");
}

// ServerShare: a screen the test server itself sends on its watch
// connection: a live x264 picture of videotestsrc's SMPTE bars at
// 1280 x 720, packetized as a publisher's would be; the watchers' keyframe
// requests reach the encoder.
class ServerShare {
 public:
  ServerShare(fakeserver::VideoServer& vs, uint32_t id) : vs_(vs), id_(id) {}
  ~ServerShare() {
    if (stream_) stream_->Close();  // ends the pump's Pop
    if (pump_.joinable()) pump_.join();
  }
  base::Error Start() {
    if (base::Error err = screen::GstInit()) return err;
    screen::EncoderSpec enc;
    for (const auto& e : screen::EncoderTable()) {
      if (e.factory == "x264enc") enc = e;
    }
    auto desc = screen::TestPatternDesc(enc.format, 1280, 720, 30, enc.factory);
    if (!desc.ok()) return desc.error();
    std::string live = *desc;
    live.replace(live.find("num-buffers=3"), 13, "is-live=true");
    screen::Info info{1280, 720, 30, 4000, "gst:x264enc", false, "Slides", "window"};
    auto s = screen::NewGstStream(live, enc.props(4000, 30, screen::GopFrames(30)), 0, base::Logger{}, enc, info);
    if (!s.ok()) return s.error();
    stream_ = *s;
    vs_.OnKeyframeRequest([st = stream_](uint32_t) { st->RequestKeyframe(); });
    pump_ = std::thread([this] {
      rtc::H264Packetizer pkz(rtc::kH264PayloadType, 0x5eed, 100, 90000);
      while (auto au = stream_->Frames().Pop()) {
        sent_.fetch_add(1);
        // Written before the watch connection is up, packets are dropped.
        for (const auto& p : pkz.Packetize(au->Data, 3000)) base::IgnoreError(vs_.SendDown(id_, p));
      }
    });
    return {};
  }
  uint64_t Sent() const { return sent_.load(); }

 private:
  fakeserver::VideoServer& vs_;
  const uint32_t id_;
  screen::GstStreamPtr stream_;
  std::thread pump_;
  std::atomic<uint64_t> sent_{0};
};

// A screen of Bob's, watched from the streams popover on the real core:
// "screen.watch", the server's watch offer answered by the core's video
// peer, the track relayed by the core's hub to the page's decoder worker
// (through the VideoIPC address), the bars drawn in the tile.
TEST_F(RealCoreWindow, WatchedScreenShowsInTheStreamsView) {
  ASSERT_FALSE(screen::GstInit());
  ASSERT_TRUE(screen::GstHave("avdec_h264")) << "gstreamer1.0-libav is missing: run scripts/install-deps";
  auto app = Start(dir_.path);
  ASSERT_TRUE(app);
  constexpr uint32_t kShare = 9;
  fakeserver::VideoServer vs;
  ServerShare share(vs, kShare);
  ASSERT_FALSE(share.Start());

  proto::Welcome w = MakeWelcome(app->core().Identity().UID);
  w.Limits.Screen = proto::ScreenLimits{2, 0};
  w.Features.push_back("screen1");
  proto::ScreenSource bobs;
  ASSERT_FALSE(base::json::Unmarshal(R"({"id":9,"sid":7,"kind":"window","name":"Slides","w":1280,"h":720,)"
                                     R"("fps":30,"viewers":0,"started":1765000000000})",
                                     bobs));
  w.Screens = {bobs};
  ServerScript srv(server_, files_, w, {}, [&vs](fakeserver::Session& s, const fakeserver::Envelope& e) {
    if (e.t == "screen.watch") {
      s.Reply(e.id);
      if (e.d.find("9") == std::string::npos) return true;
      auto offer = vs.OfferDown({kShare});
      if (offer.ok()) s.Event("video.down.offer", *offer);
      return true;
    }
    if (e.t == "video.down.answer") {
      if (vs.AcceptDown(e.d)) {
        s.ReplyError(e.id, "invalid", "stale answer");
      } else {
        s.Reply(e.id);
      }
      return true;
    }
    return false;
  });

  app->JS("type($('#qc-address'), '" + server_.Address() + "'); type($('#qc-nick'), 'alice');"
          "button('Connect').click(); return true;");
  ASSERT_NE(srv.WaitFor("hello"), "") << app->Text();
  ASSERT_TRUE(app->AllowMicrophone()) << app->Text();

  // The chat header's streams button lists Bob's screen; Watch.
  ASSERT_TRUE(app->Until("$('.streams-trigger')")) << app->Text("main");
  app->JS("$('.streams-trigger').click(); return true;");
  ASSERT_TRUE(app->Until("button('Watch', $('.streams-popover'))")) << app->Text();
  EXPECT_NE(app->Text(".streams-popover").find("Slides"), std::string::npos) << app->Text(".streams-popover");
  app->JS("button('Watch', $('.streams-popover')).click(); return true;");
  EXPECT_EQ(srv.WaitFor("screen.watch"), R"({"ids":[9]})");
  EXPECT_NE(srv.WaitFor("video.down.answer"), "");
  ASSERT_TRUE(vs.WaitDownConnected());

  // The tile goes live with the stream's size in its bar.
  const std::string live = "$('[data-stream-tile]') && !$('[data-stream-tile] [role=\"status\"]')";
  ASSERT_TRUE(app->Until(live, 40s)) << app->Text("main") << " units sent: " << share.Sent();
  ASSERT_TRUE(app->Until("$('[data-stream-tile]').textContent.includes('1280×720')", 20s)) << app->Text("[data-stream-tile]");
  PumpFor(1000ms);
  app->Shot("shell-real-core-stream.png");

  // The SMPTE bars are in the tile's pixels.
  const std::string rect = app->JS(
      "const r = $('[data-stream-tile] canvas').getBoundingClientRect(); return [r.x, r.y, r.right, r.bottom].map(Math.round).join(' ');");
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  ASSERT_EQ(std::sscanf(rect.c_str(), "\"%d %d %d %d\"", &x0, &y0, &x1, &y1), 4) << rect;
  std::vector<uint8_t> rgba;
  int pw = 0, ph = 0;
  ASSERT_TRUE(Pixels(app->view(), &rgba, &pw, &ph));
  EXPECT_EQ(BarColours(rgba, pw, std::max(0, x0), std::max(0, y0), std::min(pw, x1), std::min(ph, y1)), 7)
      << "canvas " << rect << " in a " << pw << "x" << ph << " view";
  EXPECT_GT(vs.KeyframeRequests(kShare), 0) << "the hub asked the server for a keyframe";
}

// A whisper list made on the hotkeys page, Bob and the Games channel
// chosen in its selects: the core sends the server that list's targets.
// Its key, held on the X server, whispers to that list: the server's voice
// end receives the spurt marked as a whisper on list 0, and the window
// shows the own user talking until the key is released.
TEST_F(RealCoreWindow, WhisperListMadeOnThePageIsHeldByItsKey) {
  auto app = Start(dir_.path);
  ASSERT_TRUE(app);
  fakeserver::VoiceServer voice;
  ServerScript srv(server_, files_, MakeWelcome(app->core().Identity().UID), {},
                   [&voice](fakeserver::Session& s, const fakeserver::Envelope& e) {
                     if (e.t != "rtc.answer") return false;
                     if (base::Error err = voice.Answer(e.d)) {
                       s.ReplyError(e.id, "invalid", err.Message());
                     } else {
                       s.Reply(e.id);
                     }
                     return true;
                   });
  app->JS("type($('#qc-address'), '" + server_.Address() + "'); type($('#qc-nick'), 'alice');"
          "button('Connect').click(); return true;");
  ASSERT_NE(srv.WaitFor("hello"), "") << app->Text();
  ASSERT_TRUE(app->AllowMicrophone()) << app->Text();
  // The server's voice side: its offer answered by the core, the link up.
  ASSERT_TRUE(app->Wait([&] { return srv.LoggedIn(); }));
  srv.Event("rtc.offer", voice.OfferJSON());
  ASSERT_TRUE(app->Wait([&] { return voice.WaitConnected(10ms); })) << "the voice link did not come up";
  ASSERT_TRUE(app->Until("named('[role=\"treeitem\"]', 'Games')")) << app->Text();

  const std::string region = "named('[role=\"region\"]', 'Settings')";
  app->JS("button('Settings').click(); return true;");
  ASSERT_TRUE(app->Until("button('Hotkeys', " + region + ")")) << app->Text();
  app->JS("button('Hotkeys', " + region + ").click(); return true;");
  ASSERT_TRUE(app->Until("button('Add whisper list')")) << app->Text("main");
  app->JS("button('Add whisper list').click(); return true;");
  ASSERT_TRUE(app->Until("$('#wl-0-channels')")) << app->Text("main");
  // Each select opens from the keyboard; the item is clicked; Escape closes.
  for (const auto& [select, item] : {std::pair{"#wl-0-channels", "Games"}, std::pair{"#wl-0-users", "Bob"}}) {
    app->JS(std::string("press($('") + select + "'), 'Enter'); return true;");
    const std::string it = std::string("all('[role=\"menuitemcheckbox\"]').find((e) => e.textContent === '") + item + "')";
    ASSERT_TRUE(app->Until(it)) << select << ": " << app->JS("return all('[role=\"menuitemcheckbox\"]').map((e) => e.textContent);");
    app->JS(it + ".click(); return true;");
    ASSERT_TRUE(app->Until(std::string("$('") + select + "').textContent === '" + item + "'")) << app->Text("main");
    app->JS("press(document.activeElement, 'Escape'); return true;");
    ASSERT_TRUE(app->Until("!$('[role=\"menuitemcheckbox\"]')"));
  }
  // The scope is the kit's select: its button shows the chosen server.
  EXPECT_TRUE(app->Until("$('#wl-0-scope .kit-select-value')?.textContent === '" + server_.Address() + "'"))
      << app->JS("return $('#wl-0-scope')?.textContent;");
  app->Shot("shell-real-core-whisper-list.png");

  // The core resolves Bob's uid to his session and sends list 0.
  const std::string want = R"({"list":0,"sessions":[7],"channels":[2]})";
  EXPECT_TRUE(app->Wait([&] {
    for (const auto& d : srv.Requests("whisper.set")) {
      if (d == want) return true;
    }
    return false;
  })) << "whisper.set payloads: " << ::testing::PrintToString(srv.Requests("whisper.set"));
  auto saved = app->core().GetSettings().Hotkeys.Whispers;
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].Server, server_.Address());

  // The list's key: Right Ctrl, bound in the core (a capture's timing
  // cannot be followed from outside); the page reads it again and shows it.
  constexpr hotkey::Code kRightCtrl = 0xE4;
  core::Settings s = app->core().GetSettings();
  s.Hotkeys.Whispers[0].Binding = core::Binding{{kRightCtrl}};
  ASSERT_FALSE(app->core().UpdateSettings(s));
  app->SettingsChanged();
  ASSERT_TRUE(app->Until("$('button[title=\"Change key\"] kbd')?.textContent === 'Right Ctrl'"))
      << app->JS("return all('.settings-row').map((r) => r.textContent);");
  // Back to the session, where the own user's row and panel are.
  app->JS("$('.settings-close').click(); return true;");
  ASSERT_TRUE(app->Until("!" + region)) << app->Text();
  // The "talking" events the page gets, in order.
  app->JS(R"(
    const deliver = window.voxharborEvent;
    window.__talking = [];
    window.voxharborEvent = (name, data) => {
      if (name === 'talking') window.__talking.push(typeof data === 'string' ? JSON.parse(data) : data);
      return deliver(name, data);
    };
    return true;)");
  const std::string selfRow = "$('[role=\"treeitem\"].user-row.self')";
  ASSERT_TRUE(app->Until(selfRow + " && !" + selfRow + ".classList.contains('talking')")) << app->Text("[role=\"tree\"]");
  EXPECT_TRUE(voice.Received().empty()) << "voice went out before the key was held";

  // Held: a whisper spurt on list 0 reaches the server; the own row and the
  // self panel's avatar show the own user talking.
  const auto whisperFrom = [&](size_t from, uint8_t flag) {
    const std::vector<fakeserver::UpPacket> up = voice.Received();
    for (size_t i = from; i < up.size(); ++i) {
      if (up[i].hasMeta && (up[i].flags & flag)) return i + 1;
    }
    return size_t{0};
  };
  struct Release {  // a failed check leaves no key held for the next test
    ~Release() { base::IgnoreError(fixtures::Run({"xdotool", "keyup", "Control_R"})); }
  } release;
  ASSERT_EQ(fixtures::Run({"xdotool", "keydown", "Control_R"}), base::Error());
  size_t start = 0;
  EXPECT_TRUE(app->Wait([&] { return (start = whisperFrom(0, proto::kMetaTalkStart)) != 0; }))
      << "no spurt reached the server while the key was held: " << voice.Received().size() << " packets";
  ASSERT_TRUE(app->Until(selfRow + ".classList.contains('talking') && $('.self-main .avatar.talk-ring')"))
      << app->JS("return [" + selfRow + "?.className, window.__talking];");
  EXPECT_EQ(app->JS("return window.__talking.at(-1);"), R"({"sessions":[5],"whisper":[],"selfWhisper":true})");
  app->Shot("shell-real-core-whisper-held.png");

  // Released: the spurt ends on the server and in the window.
  ASSERT_EQ(fixtures::Run({"xdotool", "keyup", "Control_R"}), base::Error());
  size_t end = 0;
  EXPECT_TRUE(app->Wait([&] { return (end = whisperFrom(start, proto::kMetaTalkEnd)) != 0; }))
      << "no talk end after the release";
  ASSERT_TRUE(app->Until("!" + selfRow + ".classList.contains('talking') && !$('.self-main .avatar.talk-ring')"))
      << app->JS("return [" + selfRow + "?.className, window.__talking];");
  EXPECT_EQ(app->JS("return window.__talking.at(-1);"), R"({"sessions":[],"whisper":[],"selfWhisper":false})");
  // Every packet of the spurt, from its start to its end, went to list 0 as a whisper.
  const std::vector<fakeserver::UpPacket> up = voice.Received();
  ASSERT_GE(end, start);
  for (size_t i = start - 1; i < end; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(up[i].hasMeta && (up[i].flags & proto::kMetaWhisper)) << int(up[i].flags);
    EXPECT_EQ(up[i].whisperList, 0);
  }
  app->Shot("shell-real-core-whisper-released.png");
}

// Tab and Shift+Tab pressed on the X server walk the home screen's
// controls in a loop: past the last control the first one has the focus
// again, Shift+Tab from the first goes to the last, and the keyboard focus
// stays in the web view throughout; without a window manager (the focus
// follows the pointer) and under openbox (the manager hands it out).
TEST_F(RealCoreWindow, TabCyclesInsideTheWindow) {
  struct Case {
    const char* name;
    std::vector<std::string> manager;  // none: no window manager
  };
  const Case cases[] = {
      {"no window manager", {}},
      // Openbox runs its --startup command once it manages the screen: a
      // window it takes in before then (during its own start) is kept
      // without the focus, as a window that was already there would be.
      {"openbox",
       {"openbox", "--sm-disable", "--startup", "xprop -root -f _VH_TEST_WM_READY 32c -set _VH_TEST_WM_READY 1"}},
  };
  const auto xdo = [](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return fixtures::Run(args);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::Process manager;
    if (!c.manager.empty()) {
      ASSERT_TRUE(manager.Spawn(c.manager)) << manager.Log();
      // Ready once its startup command has marked the root window; its
      // check window on the root comes earlier, while it still starts.
      ASSERT_TRUE(PumpUntil([&] {
        auto r = fixtures::RunCommand({"xprop", "-root", "_VH_TEST_WM_READY"}, {});
        return r.ok() && r->output.find("= 1") != std::string::npos;
      })) << manager.Log();
    }
    auto app = Start(dir_.path);
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->Until("button('Connect')")) << app->Text();
    // The window has the keyboard: the pointer rests on it (without a
    // manager, X gives the keys to the window under the pointer).
    ASSERT_EQ(xdo({"mousemove", "200", "200"}), base::Error());
    ASSERT_TRUE(PumpUntil([&] { return gtk_window_is_active(app->window()); })) << "the window never got the keyboard";
    ASSERT_TRUE(app->Until("document.hasFocus()"));

    // Key releases reaching the page, counted: each press is taken in
    // before its release arrives.
    app->JS("window.__keyups = 0; window.addEventListener('keyup', (e) => e.key === 'Tab' && window.__keyups++, true); return true;");
    int presses = 0;
    const auto press = [&](const char* key) -> std::string {
      if (base::Error err = xdo({"key", key})) return "xdotool: " + err.Message();
      ++presses;
      const std::string n = std::to_string(presses);
      // Either the page saw the key, or the focus went out of the web view.
      if (!PumpUntil([&] {
            return !gtk_widget_has_focus(GTK_WIDGET(app->view())) || app->JS("return window.__keyups >= " + n + ";") == "true";
          })) {
        return "(key never arrived)";
      }
      if (!gtk_widget_has_focus(GTK_WIDGET(app->view()))) return "(out of the web view)";
      const std::string at = app->JS(
          "const a = document.activeElement;"
          "return !a || a === document.body ? '(page)' : nameOf(a) || a.id || a.tagName;");
      return at.size() >= 2 && at.front() == '"' ? at.substr(1, at.size() - 2) : at;
    };
    const std::string first = press("Tab");
    ASSERT_NE(first.front(), '(') << first;
    std::vector<std::string> seen{first};
    std::string now;
    for (int i = 0; i < 200; ++i) {
      now = press("Tab");
      if (now == first || now.front() == '(') break;
      seen.push_back(now);
    }
    EXPECT_EQ(now, first) << "walked: " << ::testing::PrintToString(seen);
    ASSERT_GE(seen.size(), 3u) << ::testing::PrintToString(seen);
    EXPECT_EQ(press("shift+Tab"), seen.back());
    EXPECT_EQ(press("shift+Tab"), seen[seen.size() - 2]);
    EXPECT_EQ(press("Tab"), seen.back());
    EXPECT_EQ(press("Tab"), first);
    EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(app->view())));
    app->Shot(std::string("shell-real-core-focus-") + (c.manager.empty() ? "no-wm" : c.manager[0]) + ".png");
    app.reset();
  }
}

// Key names come from the keyboard layout: with a German layout the key
// an English keyboard labels Y is shown as Z, through the bridge and on
// the hotkeys page.
TEST_F(RealCoreWindow, KeyNamesFollowTheKeyboardLayout) {
  ASSERT_EQ(fixtures::Run({"setxkbmap", "de"}), base::Error());
  constexpr hotkey::Code kY = 0x1C, kZ = 0x1D, kLeftCtrl = 0xE0;
  {
    // Push to talk on Left Ctrl and the key an English keyboard labels Y,
    // stored before the window starts.
    core::Options o;
    o.ConfigDir = dir_.path;
    auto c = core::Client::New(std::move(o));
    ASSERT_TRUE(c.ok());
    core::Settings s = (*c)->GetSettings();
    s.Hotkeys.PushToTalk = {core::Binding{{kLeftCtrl, kY}}};
    ASSERT_FALSE((*c)->UpdateSettings(s));
    (*c)->Shutdown();
  }
  auto app = Start(dir_.path);
  ASSERT_TRUE(app);

  const std::string bridge = "const ask = async (op, args) => JSON.parse(await window.webkit.messageHandlers.voxharbor.postMessage(JSON.stringify({ op, args })));";
  EXPECT_EQ(app->JS(bridge + "return [await ask('HotkeyName', [" + std::to_string(kY) + "]), await ask('HotkeyNames', [[" +
                    std::to_string(kY) + ", " + std::to_string(kZ) + ", " + std::to_string(kLeftCtrl) + "]])];"),
            R"([{"ok":"Z"},{"ok":["Z","Y","Left Ctrl"]}])");

  const std::string region = "named('[role=\"region\"]', 'Settings')";
  app->JS("button('Settings').click(); return true;");
  ASSERT_TRUE(app->AllowMicrophone()) << app->Text();
  ASSERT_TRUE(app->Until("button('Hotkeys', " + region + ")")) << app->Text();
  app->JS("button('Hotkeys', " + region + ").click(); return true;");
  ASSERT_TRUE(app->Until("all('.settings-row').some((r) => r.textContent.startsWith('Push to talk') && r.querySelector('kbd')?.textContent === 'Left Ctrl+Z')"))
      << app->JS("return all('.settings-row kbd').map((k) => k.textContent);");
  app->Shot("shell-real-core-key-names-de.png");
}

}  // namespace
}  // namespace voxharbor::shell
