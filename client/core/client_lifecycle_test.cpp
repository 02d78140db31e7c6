// The client from construction to shutdown: its folder, the hotkey manager,
// the start-up notices, effects outside the lock and nothing after the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "client/core/client_test_fixture.h"

namespace voxharbor::core {
namespace {

// None of the three folder levels exists beforehand, so construction has to make the parents too,
// and the mode of "a" shows that they are as private as the last one. identity.json is written on
// a first start, which gives a file to check against 0600.
TEST_F(ClientTest, MakesTheFolderReadableByTheUserOnly) {
  Options o = options();
  o.ConfigDir = dir.file("a/b/voxharbor");
  auto c = make(std::move(o));
  EXPECT_EQ(ModeOf(dir.file("a/b/voxharbor")), 0700u);
  EXPECT_EQ(ModeOf(dir.file("a")), 0700u);
  EXPECT_EQ(c->Info().ConfigDir, dir.file("a/b/voxharbor"));
  EXPECT_EQ(ModeOf(dir.file("a/b/voxharbor/identity.json")), 0600u);
}

// Two clients start one after the other on the same folder. The first must tighten it and log a
// single record naming every path it changed; the second finds nothing open and must log nothing.
TEST_F(ClientTest, LooseModesAreTightenedAtStartWithOneWarning) {
  // A folder restored from a backup: open to everyone, and so are its files.
  const std::string seed = base::Base64Encode(std::string(32, '\x05'));
  // The seed has to be 32 valid bytes. A damaged identity would be moved aside and add a start-up
  // notice, and the check for empty notes further down would fail.
  WriteText(dir.file("identity.json"), "{\"version\":1,\"seed\":\"" + seed + "\"}");
  WriteText(dir.file("settings.json.20250102-150405.bak"), "{}");
  WriteText(dir.file("known_hosts.json"), "{}");
  WriteText(dir.file("notes.txt"), "not ours");
  // The link's target lies in a second folder. chmod follows symbolic links, so tightening
  // "settings.json" by its name would change this file's mode, which the last case rules out.
  TempDir repo;
  WriteText(repo.file("settings.json"), "{}");
  ASSERT_EQ(symlink(repo.file("settings.json").c_str(), dir.file("settings.json").c_str()), 0);
  struct Case {
    std::string path;
    // For the configuration paths, after is before with the group and other bits cleared and the
    // owner's bits kept: 0666 becomes 0600 and 0444 becomes 0400. The last two cases must not
    // change.
    mode_t before, after;
  } cases[] = {
      {dir.path(), 0755, 0700},
      {dir.file("identity.json"), 0644, 0600},
      {dir.file("settings.json.20250102-150405.bak"), 0666, 0600},
      {dir.file("known_hosts.json"), 0444, 0400},  // read-only stays read-only
      {dir.file("notes.txt"), 0644, 0644},          // not a configuration file
      {repo.file("settings.json"), 0644, 0644},     // a link's target is the user's own
  };
  // The modes are set by chmod once all files exist, because chmod, unlike file creation, is not
  // subject to the umask.
  for (const auto& tc : cases) ASSERT_EQ(chmod(tc.path.c_str(), tc.before), 0) << tc.path;
  auto c = make();
  for (const auto& tc : cases) EXPECT_EQ(ModeOf(tc.path), tc.after) << tc.path;
  std::vector<base::Record> warned;
  for (const auto& r : logs->Records()) {
    if (r.msg == "configuration was open to other users; made private") warned.push_back(r);
  }
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, base::Level::kWarn);
  ASSERT_EQ(warned[0].attrs.size(), 1u);
  EXPECT_EQ(warned[0].attrs[0].key, "paths");
  // The folder first, the files in the folder's own order.
  std::string paths = warned[0].attrs[0].value.Text();
  std::set<std::string> listed;
  // Splits at each ", ". For "a, b" the pieces end at 1 and 4, and at moves from 0 to 3 to 6,
  // which is past the size and ends the loop.
  for (std::size_t at = 0; at <= paths.size();) {
    std::size_t end = paths.find(", ", at);
    if (end == std::string::npos) end = paths.size();
    listed.insert(paths.substr(at, end - at));
    at = end + 2;
  }
  // rfind with position 0 is a prefix test. Only the folder's place is fixed; the files are
  // compared as a set because directory order differs between file systems.
  EXPECT_EQ(paths.rfind(dir.path() + ", ", 0), 0u) << paths;
  EXPECT_EQ(listed, (std::set<std::string>{dir.path(), dir.file("identity.json"),
                                           dir.file("settings.json.20250102-150405.bak"),
                                           dir.file("known_hosts.json")}));
  EXPECT_TRUE(ClientPeer::Notes(*c).empty());
  // The first client is destroyed before the second opens the same folder, and the log is emptied
  // so that the count below covers the second start alone.
  c.reset();
  logs->Clear();
  auto again = make();
  EXPECT_EQ(logs->Count("configuration was open to other users; made private"), 0u);
}

TEST_F(ClientTest, EmptyConfigDirUsesTheXDGFolder) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because setenv may invalidate what getenv returned. Afterwards old serves
  // only to tell an unset variable from an empty one.
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
  Options o = options();
  o.ConfigDir.clear();
  auto c = make(std::move(o));
  EXPECT_EQ(c->Info().ConfigDir, dir.file("xdg/voxharbor"));
  EXPECT_EQ(ModeOf(dir.file("xdg/voxharbor")), 0700u);
  c.reset();

  setenv("XDG_CONFIG_HOME", "relative/path", 1);
  Options o2 = options();
  o2.ConfigDir.clear();
  // Client::New is called directly, since make() would record the expected failure as a test
  // failure.
  auto r = Client::New(std::move(o2));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "config dir: path in $XDG_CONFIG_HOME is relative");
  if (old) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

TEST_F(ClientTest, FolderThatCannotBeMadeFails) {
  // A regular file stands where a parent folder is needed, so making the folder fails whatever
  // rights the test runs with, even as root.
  WriteText(dir.file("file"), "x");
  Options o = options();
  o.ConfigDir = dir.file("file/sub");
  auto r = Client::New(std::move(o));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("config dir: ", 0), 0u) << r.error().Message();
}

TEST_F(ClientTest, HotkeyFactoryFailureGivesTheFallbackInfo) {
  Options o = options();
  // A failing factory does not fail construction. Its own text, "no display", does not reach the
  // info; the hint is the fixed fallback text.
  o.NewHotkeys = []() -> base::Result<ManagerPtr> { return base::NewError("no display"); };
  o.Version = "0.2.0";
  o.Commit = "079e0aa";
  auto c = make(std::move(o));
  AppInfo info = c->Info();
  EXPECT_EQ(info.Hotkeys, (HotkeyStatus{false, "none", false, "global hotkeys unavailable"}));
  EXPECT_FALSE(ClientPeer::HasHotkeys(*c));
  EXPECT_EQ(logs->Count("global hotkeys unavailable"), 1u);
  auto j = base::json::Marshal(info);
  ASSERT_TRUE(j.ok());
  // The whole text is compared, which fixes the key names, their order and the platform string.
  // The folder path is inserted unescaped, so it must hold no character that JSON escapes.
  EXPECT_EQ(*j, "{\"version\":\"0.2.0\",\"commit\":\"079e0aa\",\"platform\":\"linux/amd64\","
                "\"configDir\":\"" + dir.path() +
                    "\",\"hotkeys\":{\"supported\":false,\"backend\":\"none\","
                    "\"needsPermission\":false,\"hint\":\"global hotkeys unavailable\"}}");
}

TEST_F(ClientTest, DefaultHotkeysAreTheLinuxKeySource) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto c = make(options());
  ASSERT_TRUE(ClientPeer::HasHotkeys(*c));
  HotkeyStatus st = c->Info().Hotkeys;
  // With input devices present the result depends on the user's rights to them, so the other
  // branch only checks that the hint is not the one given when no manager could be made.
  if (access("/dev/input", F_OK) != 0) {
    // This machine: no input devices and no display.
    EXPECT_EQ(st, (HotkeyStatus{false, "none", true,
                                "No X11 display and no readable input devices. Add your user to "
                                "the \"input\" group (sudo usermod -aG input $USER) and log in "
                                "again to enable global hotkeys everywhere."}));
  } else {
    EXPECT_NE(st.Hint, "global hotkeys unavailable");
  }
  EXPECT_EQ(c->HotkeyName(0x04), "A");
  // Covers a modifier, a mouse button and a code without a name, which is shown in hexadecimal.
  EXPECT_EQ(c->HotkeyNames({0xE0, 0x1004, 0x95}),
            (std::vector<std::string>{"Left Ctrl", "Mouse 4 (Back)", "Key 0x95"}));
  // Without support the capture must fail with this very error; with a supported backend either
  // outcome passes.
  EXPECT_TRUE(base::Is(c->CaptureHotkey().error(), hotkey::kErrHotkeysUnsupported) ||
              st.Supported);
  c->Shutdown();
}

TEST_F(ClientTest, HotkeyManagerGetsBindingsLoopAndClose) {
  WriteText(dir.file("settings.json"),
            R"({"hotkeys":{"pushToTalk":[{"keys":[44]}],"screenStop":[{"keys":[41]}],
                "whispers":[{"id":"w1","binding":{"keys":[30]}},{"id":"w2"}]}})");
  // The test keeps its own reference to the fake, so it can still read the record after the client
  // has closed the manager.
  auto hk = std::make_shared<FakeHotkeys>();
  Options o = options();
  o.NewHotkeys = [hk]() -> base::Result<ManagerPtr> { return ManagerPtr(hk); };
  auto c = make(std::move(o));
  EXPECT_EQ(c->Info().Hotkeys.Backend, "x11");
  ASSERT_TRUE(hk->WaitLoop());
  {
    std::lock_guard lk(hk->mu_);
    // Construction hands over the bindings once, as one map. An action without keys is there with
    // an empty list, like "mute", while a whisper without a binding has no entry at all.
    ASSERT_EQ(hk->bindings.size(), 1u);
    auto& m = hk->bindings[0];
    EXPECT_EQ(m.at("ptt"), (std::vector<Binding>{Binding{{44}}}));
    EXPECT_EQ(m.at("screen_stop"), (std::vector<Binding>{Binding{{41}}}));
    EXPECT_EQ(m.at("whisper:w1"), (std::vector<Binding>{Binding{{30}}}));
    EXPECT_EQ(m.count("whisper:w2"), 0u);  // no codes
    EXPECT_TRUE(m.at("mute").empty());
  }
  // The loop takes the manager's events.
  ASSERT_EQ(hk->events.TryPush(HotkeyEvent{"mute", true}), base::PushResult::kOk);
  ASSERT_EQ(hk->events.TryPush(HotkeyEvent{"mute", false}), base::PushResult::kOk);
  // Polled until both are logged; the 60 s only end a wait on a hung loop.
  for (auto end = std::chrono::steady_clock::now() + 60s;
       logs->Count("hotkey event") < 2 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(5ms);
  }
  // The press and the release are logged separately, and the empty queue shows that the loop took
  // both.
  EXPECT_EQ(logs->Count("hotkey event"), 2u);
  EXPECT_EQ(hk->events.Size(), 0u);
  c->Shutdown();
  // A second Shutdown must do nothing more: the manager is still closed only once.
  c->Shutdown();
  // lk is declared after c and so released before the client's destructor runs.
  std::lock_guard lk(hk->mu_);
  EXPECT_EQ(hk->closes, 1);
}

TEST_F(ClientTest, StartupNoticesComeLaterInOrder) {
  // Both files are cut-off JSON, so each counts as damaged and raises a notice.
  WriteText(dir.file("settings.json"), "{");
  WriteText(dir.file("bookmarks.json"), "[");
  auto c = make();
  // The fake clock has not moved yet, so the delay cannot have passed.
  EXPECT_TRUE(em->Named("notify").empty());
  deliverNotices();
  // The notices are sent from another thread, so the test waits for both before it looks at their
  // order: settings first, then bookmarks.
  ASSERT_TRUE(em->WaitFor("notify", 2));
  auto n = notices();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].Params.at("file"), dir.file("settings.json"));
  EXPECT_EQ(n[1].Params.at("file"), dir.file("bookmarks.json"));
}

TEST_F(ClientTest, ShutdownWithinTheDelaySuppressesNotices) {
  WriteText(dir.file("settings.json"), "{");
  auto c = make();
  // Waits until the delay has really begun; otherwise the shutdown might come before the notice
  // sender had set its timer.
  ASSERT_TRUE(clock.BlockUntilTimers(2));
  c->Shutdown();
  clock.Advance(3s);
  EXPECT_TRUE(em->Named("notify").empty());
  // No background task is left, so the sender ended with the shutdown and not with the later clock
  // step.
  EXPECT_EQ(ClientPeer::Tasks(*c), 0u);
}

TEST_F(ClientTest, StuckTaskIsLeftBehindAndConfigStillWritten) {
  WriteText(dir.file("settings.json"), "{");  // gives a start-up notice
  base::Signal entered, release;
  em->hook = [&](const std::string&, const base::json::Json&) {
    entered.Close();
    release.Wait();
  };
  Options o = options();
  // Shutdown has to use up this wait in full here, so it is kept far below the fixture's 5 s.
  o.shutdownWait = 50ms;
  auto c = make(std::move(o));
  deliverNotices();
  ASSERT_TRUE(entered.WaitFor(10s));  // the notice sender now blocks in Emit
  // A change whose deferred save never fires before the shutdown.
  ASSERT_TRUE(c->SetUserVolume("someone", 0.5f).ok());
  c->Shutdown();
  EXPECT_EQ(logs->Count(
                "shutdown: background work still busy (event emitter blocked?); not waiting"),
            1u);
  // The damaged settings.json was moved aside at the start and the clock has not moved since the
  // change, so this file can only come from the write at shutdown.
  EXPECT_NE(ReadText(dir.file("settings.json")).find("\"someone\""), std::string::npos);
  release.Close();
}

TEST_F(ClientTest, EffectsRunWithTheLockReleased) {
  // The state loop may emit before make() returns (the screen probe ends
  // on its own thread), so the hook finds the client through an atomic.
  std::atomic<Client*> raw{nullptr};
  std::atomic<int> calls{0};
  em->hook = [&](const std::string& name, const base::json::Json&) {
    // Would deadlock if the client lock were held while emitting.
    if (Client* c = raw.load()) (void)c->GetSettings();
    if (name != "state") ++calls;  // the state loop runs on its own
  };
  auto c = make();
  raw.store(c.get());
  Settings s = c->GetSettings();
  // 40 characters are over the limit for a nick, so the settings are changed by normalising, and
  // that is what makes the update emit "settings".
  s.Nick = std::string(40, 'x');
  ASSERT_TRUE(c->UpdateSettings(s).ok());
  EXPECT_EQ(em->Named("settings").size(), 1u);

  Effects fx;
  fx.emit("a", base::json::Json{{"x", 1}});
  fx.notes.push_back(Notification{"error", "c", {}, "t", "b", 0, "", "error"});
  bool deferredRan = false;
  fx.deferred.push_back([&] {
    (void)raw.load()->GetSettings();
    deferredRan = true;
  });
  ClientPeer::Run(*c, std::move(fx));
  EXPECT_TRUE(deferredRan);
  auto ev = em->Events();
  // "state" events come at times the test does not control, so they are dropped before counting.
  std::erase_if(ev, [](const RecordingEmitter::Event& e) { return e.name == "state"; });
  // The three are "settings" from the update, then "a" and "notify" from fx: events go out before
  // notifications, whatever their number.
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[1].name, "a");
  EXPECT_EQ(ev[2].name, "notify");
  EXPECT_EQ(calls.load(), 3);
}

TEST_F(ClientTest, NothingIsEmittedOrStartedAfterShutdown) {
  auto c = make();
  c->Shutdown();
  Effects fx;
  fx.emit("a", nullptr);
  fx.notes.push_back(Notification{});
  ClientPeer::Run(*c, std::move(fx));
  EXPECT_TRUE(em->Events().empty());
  bool ran = false;
  // false tells the caller that the function was not started and will not run later.
  EXPECT_FALSE(ClientPeer::GoLoop(*c, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  // The refusal comes even though the settings passed in are unchanged.
  EXPECT_TRUE(base::Is(c->UpdateSettings(c->GetSettings()), kErrShutDown));
  EXPECT_EQ(c->UpdateSettings(c->GetSettings()).Message(), "client is shut down");
  // Readers keep working.
  EXPECT_EQ(c->GetSettings().Nick, "Speaker");
  EXPECT_FALSE(c->Info().Platform.empty());
}

}  // namespace
}  // namespace voxharbor::core
