/*
 * Runs a real client against a temporary folder and checks what it leaves in memory, on disk, in
 * the log and at the emitter. The fixture replaces time, file reads, write failures and the
 * emitter: a test prepares files and faults, builds the client through make(), then moves the fake
 * clock to fire deferred saves and start-up notices. Files are read during construction, so
 * whatever should affect loading has to be set up before make(). Internal state is reached through
 * ClientPeer, and calls ending in Locked need its mutex held.
 */
#include <unistd.h>

#include "client/core/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/files.h"
#include "client/core/core_test_util.h"
#include "client/signal/address.h"
#include "client/signal/auth.h"

namespace voxharbor::core {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh fixture with its own folder, clock, emitter and log. The options point
// back into the fixture, and clients live in the test bodies, so they are destroyed before the
// members they refer to.
class ClientTest : public ::testing::Test {
 protected:
  // Gives a new set of options each time, which a test may change before passing it to make().
  Options options() {
    Options o;
    o.ConfigDir = dir.path();
    o.Emitter = em;
    o.Logger = base::Logger(logs);
    o.clock = &clock;
    // Two entries mean two retries after the first try, three reads in all, and zero delays keep
    // them from waiting on the clock.
    o.readRetries = std::vector<base::Duration>{0ns, 0ns};
    o.readFile = [this](const std::string& p) -> base::Result<base::Bytes> {
      {
        std::lock_guard lk(readMu);
        // Counted before the failure lookup, so reads that are made to fail count as well.
        ++reads[p];
        auto it = readFail.find(p);
        if (it != readFail.end()) return it->second;
      }
      return base::ReadRegularFile(p);
    };
    // Called at the steps of an atomic write; a value other than 0 is the errno to fail with. The
    // condition groups as (failWrite && kWrite) ? EIO : 0. Renames put finished files in place, so
    // counting them counts completed writes.
    o.writeInject = [this](base::AtomicWriteStep step) {
      if (step == base::AtomicWriteStep::kRename) ++renames;
      return failWrite.load() && step == base::AtomicWriteStep::kWrite ? EIO : 0;
    };
    o.shutdownWait = 5s;
    return o;
  }

  std::unique_ptr<Client> make(Options o) {
    auto r = Client::New(std::move(o));
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a
    // failure the caller gets nullptr; tests that want construction to fail call Client::New
    // themselves.
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? std::move(*r) : nullptr;
  }
  std::unique_ptr<Client> make() { return make(options()); }

  void failRead(const std::string& name) { failPath(dir.file(name)); }
  // Makes each later read of the path fail as an open without permission would. It has no effect
  // on a client that has already loaded its files.
  void failPath(const std::string& path) {
    std::lock_guard lk(readMu);
    readFail[path] = base::MakePathError("open", path, EACCES);
  }
  int readsOf(const std::string& path) {
    std::lock_guard lk(readMu);
    // A path never read gives 0, as the lookup makes the entry.
    return reads[path];
  }

  // takeAllBackupNames makes every backup name MoveAside would try for
  // `name` at the fake clock's time.
  void takeAllBackupNames(const std::string& name) {
    // Takes base.bak and then base-2.bak to base-100.bak, 100 names in all. The base holds the
    // fake clock's time, so the clock must not move between this call and make().
    std::string b = BackupBase(dir.file(name), clock.WallNow());
    WriteText(b + ".bak", "x");
    for (int i = 2; i <= 100; ++i) WriteText(b + "-" + std::to_string(i) + ".bak", "x");
  }

  // deliverNotices lets the start-up notice delay pass.
  void deliverNotices() {
    // Both timers must be set before the clock moves, since a timer set after the step would count
    // from the later time. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(clock.BlockUntilTimers(2));  // the tick loop and the notice sender
    clock.Advance(3s);
  }

  std::vector<Notification> notices(const std::string& code = "") {
    std::vector<Notification> out;
    for (auto& e : em->Named("notify")) {
      Notification n;
      // Decode returns an error, so false means success. An empty code selects every notification.
      EXPECT_FALSE(base::json::Decode(e.payload, n));
      if (code.empty() || n.Code == code) out.push_back(n);
    }
    return out;
  }

  TempDir dir;
  base::FakeClock clock;
  std::shared_ptr<RecordingEmitter> em = std::make_shared<RecordingEmitter>();
  std::shared_ptr<base::CaptureHandler> logs = std::make_shared<base::CaptureHandler>();
  // Guards readFail and reads, which the reader callback uses on whichever thread the client reads
  // from.
  std::mutex readMu;
  std::map<std::string, base::Error> readFail;
  std::map<std::string, int> reads;
  // Atomic because deferred saves and shutdown may write from a thread other than the test's.
  std::atomic<int> renames{0};
  std::atomic<bool> failWrite{false};
};

// ---------------------------------------------------------------------------
// Construction and shutdown

TEST_F(ClientTest, MakesTheFolderReadableByTheUserOnly) {
  Options o = options();
  // Two parent levels are absent as well, so the test also covers the modes of folders made on the
  // way.
  o.ConfigDir = dir.file("a/b/voxharbor");
  auto c = make(std::move(o));
  EXPECT_EQ(ModeOf(dir.file("a/b/voxharbor")), 0700u);
  EXPECT_EQ(ModeOf(dir.file("a")), 0700u);
  EXPECT_EQ(c->Info().ConfigDir, dir.file("a/b/voxharbor"));
  EXPECT_EQ(ModeOf(dir.file("a/b/voxharbor/identity.json")), 0600u);
}

// The first start repairs the modes and says so once in the log, without a notice to the user; a
// second start on the repaired folder stays silent.
TEST_F(ClientTest, LooseModesAreTightenedAtStartWithOneWarning) {
  // A folder restored from a backup: open to everyone, and so are its files.
  const std::string seed = base::Base64Encode(std::string(32, '\x05'));
  // The identity must be loadable, or it would be moved aside and leave a notice that this test
  // does not expect.
  WriteText(dir.file("identity.json"), "{\"version\":1,\"seed\":\"" + seed + "\"}");
  WriteText(dir.file("settings.json.20250102-150405.bak"), "{}");
  WriteText(dir.file("known_hosts.json"), "{}");
  WriteText(dir.file("notes.txt"), "not ours");
  TempDir repo;
  WriteText(repo.file("settings.json"), "{}");
  ASSERT_EQ(symlink(repo.file("settings.json").c_str(), dir.file("settings.json").c_str()), 0);
  struct Case {
    std::string path;
    // Expected modes keep the owner's bits only, so 0755 gives 0700 and 0444 gives 0400. A file
    // that is not the client's, or that lies behind a link, keeps its mode.
    mode_t before, after;
  } cases[] = {
      {dir.path(), 0755, 0700},
      {dir.file("identity.json"), 0644, 0600},
      {dir.file("settings.json.20250102-150405.bak"), 0666, 0600},
      {dir.file("known_hosts.json"), 0444, 0400},  // read-only stays read-only
      {dir.file("notes.txt"), 0644, 0644},          // not a configuration file
      {repo.file("settings.json"), 0644, 0644},     // a link's target is the user's own
  };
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
  // Cuts the list at ", ". After the last piece end is the full size, and at becomes size + 2,
  // which ends the loop.
  for (std::size_t at = 0; at <= paths.size();) {
    std::size_t end = paths.find(", ", at);
    if (end == std::string::npos) end = paths.size();
    listed.insert(paths.substr(at, end - at));
    at = end + 2;
  }
  // Tests for a prefix: the folder must come first. The order of the files depends on the file
  // system, so they are compared as a set.
  EXPECT_EQ(paths.rfind(dir.path() + ", ", 0), 0u) << paths;
  EXPECT_EQ(listed, (std::set<std::string>{dir.path(), dir.file("identity.json"),
                                           dir.file("settings.json.20250102-150405.bak"),
                                           dir.file("known_hosts.json")}));
  EXPECT_TRUE(ClientPeer::Notes(*c).empty());
  // Closes the first client and empties the log, so that only the second start is counted.
  c.reset();
  logs->Clear();
  auto again = make();
  EXPECT_EQ(logs->Count("configuration was open to other users; made private"), 0u);
}

TEST_F(ClientTest, EmptyConfigDirUsesTheXDGFolder) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // A copy, because the setenv below may invalidate the pointer. old is later only compared with
  // null, to choose between restoring and unsetting.
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
  Options o = options();
  o.ConfigDir.clear();
  auto c = make(std::move(o));
  EXPECT_EQ(c->Info().ConfigDir, dir.file("xdg/voxharbor"));
  EXPECT_EQ(ModeOf(dir.file("xdg/voxharbor")), 0700u);
  c.reset();

  // The XDG rules allow only absolute paths here, so a relative one is an error and not a folder
  // under the current directory.
  setenv("XDG_CONFIG_HOME", "relative/path", 1);
  Options o2 = options();
  o2.ConfigDir.clear();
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
  // Needing a folder below a regular file fails for every user, including root, so the test does
  // not depend on rights.
  WriteText(dir.file("file"), "x");
  Options o = options();
  o.ConfigDir = dir.file("file/sub");
  auto r = Client::New(std::move(o));
  ASSERT_FALSE(r.ok());
  // Only the prefix is compared; the rest of the message comes from the system.
  EXPECT_EQ(r.error().Message().rfind("config dir: ", 0), 0u) << r.error().Message();
}

TEST_F(ClientTest, HotkeyFactoryFailureGivesTheFallbackInfo) {
  Options o = options();
  // The client starts all the same, with no manager and a fixed hint in place of this error's
  // text.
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
  // An exact comparison, since the user interface reads these keys by name. It also ties the test
  // to linux/amd64.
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
  // Whether devices exist and may be read depends on the machine, so the exact status is checked
  // only where there are none.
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
  EXPECT_EQ(c->HotkeyNames({0xE0, 0x1004, 0x95}),
            (std::vector<std::string>{"Left Ctrl", "Mouse 4 (Back)", "Key 0x95"}));
  // An unsupported backend must refuse with this error; on a supported one the result is left
  // open.
  EXPECT_TRUE(base::Is(c->CaptureHotkey().error(), hotkey::kErrHotkeysUnsupported) ||
              st.Supported);
  c->Shutdown();
}

TEST_F(ClientTest, HotkeyManagerGetsBindingsLoopAndClose) {
  WriteText(dir.file("settings.json"),
            R"({"hotkeys":{"pushToTalk":[{"keys":[44]}],"screenStop":[{"keys":[41]}],
                "whispers":[{"id":"w1","binding":{"keys":[30]}},{"id":"w2"}]}})");
  // Held by the test as well as by the client, so the record can be read after the shutdown.
  auto hk = std::make_shared<FakeHotkeys>();
  Options o = options();
  o.NewHotkeys = [hk]() -> base::Result<ManagerPtr> { return ManagerPtr(hk); };
  auto c = make(std::move(o));
  EXPECT_EQ(c->Info().Hotkeys.Backend, "x11");
  ASSERT_TRUE(hk->WaitLoop());
  {
    std::lock_guard lk(hk->mu_);
    // One call carries all actions. "mute" has no keys and appears with an empty list; the whisper
    // w2 has no binding and is left out.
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
  // Waits up to 1000 times 5 ms, about 5 s, for the loop on its own thread to log both events.
  for (int i = 0; i < 1000 && logs->Count("hotkey event") < 2; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(logs->Count("hotkey event"), 2u);
  EXPECT_EQ(hk->events.Size(), 0u);
  c->Shutdown();
  // Repeating the shutdown must not close the manager again.
  c->Shutdown();
  // Released before the client is destroyed, as lk is declared later than c.
  std::lock_guard lk(hk->mu_);
  EXPECT_EQ(hk->closes, 1);
}

TEST_F(ClientTest, StartupNoticesComeLaterInOrder) {
  WriteText(dir.file("settings.json"), "{");
  WriteText(dir.file("bookmarks.json"), "[");
  auto c = make();
  // The delay runs on the fake clock, which has not moved, so no notice may be out yet.
  EXPECT_TRUE(em->Named("notify").empty());
  deliverNotices();
  // Delivery happens on another thread; waiting for both makes the order below certain to be
  // complete.
  ASSERT_TRUE(em->WaitFor("notify", 2));
  auto n = notices();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].Params.at("file"), dir.file("settings.json"));
  EXPECT_EQ(n[1].Params.at("file"), dir.file("bookmarks.json"));
}

TEST_F(ClientTest, ShutdownWithinTheDelaySuppressesNotices) {
  WriteText(dir.file("settings.json"), "{");
  auto c = make();
  // Makes sure that the shutdown falls inside the delay and not before its timer was set.
  ASSERT_TRUE(clock.BlockUntilTimers(2));
  c->Shutdown();
  clock.Advance(3s);
  EXPECT_TRUE(em->Named("notify").empty());
  // All background tasks have ended, the notice sender among them.
  EXPECT_EQ(ClientPeer::Tasks(*c), 0u);
}

TEST_F(ClientTest, StuckTaskIsLeftBehindAndConfigStillWritten) {
  WriteText(dir.file("settings.json"), "{");  // gives a start-up notice
  base::Signal entered, release;
  // Blocks whatever event arrives until release is closed, standing in for a user interface that
  // no longer answers.
  em->hook = [&](const std::string&, const base::json::Json&) {
    entered.Close();
    release.Wait();
  };
  Options o = options();
  // The test has to sit through this wait, so it is much shorter than the usual 5 s.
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
  // The damaged file was moved away at the start and no timer has fired since the change, so this
  // content was written by Shutdown itself, after it gave up on the task.
  EXPECT_NE(ReadText(dir.file("settings.json")).find("\"someone\""), std::string::npos);
  // Lets the blocked task go on, so that it can end.
  release.Close();
}

TEST_F(ClientTest, EffectsRunWithTheLockReleased) {
  // The state loop may emit before make() returns (the screen probe ends
  // on its own thread), so the hook finds the client through an atomic.
  std::atomic<Client*> raw{nullptr};
  // Atomic because the hook runs both on the test's thread and on the state loop's.
  std::atomic<int> calls{0};
  em->hook = [&](const std::string& name, const base::json::Json&) {
    // Would deadlock if the client lock were held while emitting.
    if (Client* c = raw.load()) (void)c->GetSettings();
    if (name != "state") ++calls;  // the state loop runs on its own
  };
  auto c = make();
  raw.store(c.get());
  Settings s = c->GetSettings();
  // Too long on purpose: the nick is cut, and only settings changed by normalising are sent back
  // as an event.
  s.Nick = std::string(40, 'x');
  ASSERT_TRUE(c->UpdateSettings(s).ok());
  EXPECT_EQ(em->Named("settings").size(), 1u);

  // One effect of each kind, put together by hand, to see the order in which they are carried out.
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
  std::erase_if(ev, [](const RecordingEmitter::Event& e) { return e.name == "state"; });
  // The first is "settings" from the update; then the events of fx come before its notifications.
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
  // false means that the function was refused, not queued for later.
  EXPECT_FALSE(ClientPeer::GoLoop(*c, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  // Reading still works, so GetSettings can supply the argument; the write is refused even though
  // it would change nothing.
  EXPECT_TRUE(base::Is(c->UpdateSettings(c->GetSettings()), kErrShutDown));
  EXPECT_EQ(c->UpdateSettings(c->GetSettings()).Message(), "client is shut down");
  // Readers keep working.
  EXPECT_EQ(c->GetSettings().Nick, "Speaker");
  EXPECT_FALSE(c->Info().Platform.empty());
}

// ---------------------------------------------------------------------------
// The store matrix: every file missing, damaged, unreadable, stuck in place.

struct FileCase {
  const char* name;
  // The file's bit in the save flags, used both to ask for a save and to read which files are
  // blocked or still unsaved.
  SaveFlags bit;
  // Content that must count as damaged for this file.
  const char* damaged;
  bool notice;  // "state.json" raises none
};

// The damage differs by file: empty, valid JSON of the wrong type, cut off, and a member of the
// wrong type. identity.json follows other rules and has its own tests below.
const FileCase kFiles[] = {
    {"settings.json", kSaveSettings, "", true},
    {"bookmarks.json", kSaveBookmarks, "{\"not\": \"a list\"}", true},
    {"known_hosts.json", kSaveKnownHosts, "[1,2", true},
    {"state.json", kSaveState, "{\"lastChannels\": 5}", false},
};

TEST_F(ClientTest, MissingFilesLoadDefaultsQuietly) {
  auto c = make();
  EXPECT_EQ(c->GetSettings(), DefaultSettings());
  EXPECT_TRUE(c->GetBookmarks().empty());
  EXPECT_TRUE(ClientPeer::Known(*c).empty());
  EXPECT_TRUE(ClientPeer::Notes(*c).empty());
  EXPECT_EQ(ClientPeer::NoSave(*c), 0u);
  // A first start is normal, so even the making of a new identity logs nothing.
  EXPECT_TRUE(logs->Records().empty());
  // Nothing but the new identity is written until something changes.
  EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"identity.json"});
}

TEST_F(ClientTest, DamagedFilesAreMovedAsideWithANotice) {
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.name);
    TempDir d;
    WriteText(d.file(f.name), f.damaged);
    Options o = options();
    o.ConfigDir = d.path();
    // The fixture's log is shared by all rounds, so it is emptied before each client.
    logs->Clear();
    auto c = make(std::move(o));
    // The clock stands still, so the client arrives at the same backup name as the test.
    std::string backup = BackupBase(d.file(f.name), clock.WallNow()) + ".bak";
    EXPECT_FALSE(Exists(d.file(f.name)));
    EXPECT_EQ(ReadText(backup), f.damaged);
    // Nothing is blocked: the damaged content is kept in the backup, so the file's own name may be
    // written again.
    EXPECT_EQ(ClientPeer::NoSave(*c), 0u);
    EXPECT_EQ(logs->Count("config file corrupt, using defaults"), 1u);
    auto notes = ClientPeer::Notes(*c);
    if (!f.notice) {
      EXPECT_TRUE(notes.empty());
      continue;
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Kind, "error");
    EXPECT_EQ(notes[0].Code, "settings_load");
    EXPECT_EQ(notes[0].Level, "error");
    EXPECT_EQ(notes[0].Title, "Settings file was damaged");
    EXPECT_EQ(notes[0].Params, (std::map<std::string, std::string>{
                                   {"problem", "damaged"}, {"file", d.file(f.name)}, {"backup", backup}}));
    EXPECT_EQ(notes[0].Body, std::string(f.name) + " could not be parsed and was reset. The old "
                                                   "file was saved as " + backup + ".");
    // The defaults are written under the file's own name at the next save.
    EXPECT_FALSE(ClientPeer::SaveNow(*c, f.bit));
    EXPECT_TRUE(Exists(d.file(f.name)));
  }
}

TEST_F(ClientTest, UnreadableFilesAreNeverOverwritten) {
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.name);
    TempDir d;
    Options o = options();
    o.ConfigDir = d.path();
    // This text is no valid JSON, but it is never parsed because the read itself fails. A blocked
    // file therefore differs from a damaged one: nobody knows what it holds.
    WriteText(d.file(f.name), "precious");
    failPath(d.file(f.name));
    logs->Clear();
    auto c = make(std::move(o));
    // One try and the two retries set in options().
    EXPECT_EQ(readsOf(d.file(f.name)), 3);  // read three times
    // Exactly this file's bit: the other files can still be saved.
    EXPECT_EQ(ClientPeer::NoSave(*c), f.bit);
    EXPECT_EQ(logs->Count("config file unreadable; using defaults without overwriting it"), 1u);
    auto notes = ClientPeer::Notes(*c);
    if (f.notice) {
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(notes[0].Title, "Settings file could not be loaded");
      EXPECT_EQ(notes[0].Params.at("problem"), "unreadable");
      EXPECT_EQ(notes[0].Params.at("file"), d.file(f.name));
      std::string detail = "open " + d.file(f.name) + ": permission denied";
      EXPECT_EQ(notes[0].Params.at("detail"), detail);
      EXPECT_EQ(notes[0].Body,
                d.file(f.name) + " (" + detail +
                    "). Defaults are used and the file is not overwritten; changes are not saved "
                    "until it is fixed and voxharbor restarted.");
    } else {
      EXPECT_TRUE(notes.empty());
    }
    base::Error err = ClientPeer::SaveNow(*c, f.bit);
    EXPECT_TRUE(base::Is(err, kErrCouldNotBeRead));
    EXPECT_EQ(err.Message(), std::string(f.name) +
                                 " could not be read at startup and is not overwritten until restart");
    // Together with the immediate save above, this covers the other two ways to write, the
    // deferred save and the last write at shutdown.
    ClientPeer::SaveLater(*c, f.bit);
    c->Shutdown();
    // ReadText does not go through the injected reader, so it sees what is really on disk.
    EXPECT_EQ(ReadText(d.file(f.name)), "precious");
  }
}

TEST_F(ClientTest, DamagedFileThatCannotBeMovedCountsAsUnreadable) {
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.name);
    TempDir d;
    Options o = options();
    o.ConfigDir = d.path();
    WriteText(d.file(f.name), f.damaged);
    // The same series of names as in takeAllBackupNames, which works only on the fixture's folder
    // and not on d.
    std::string b = BackupBase(d.file(f.name), clock.WallNow());
    WriteText(b + ".bak", "x");
    for (int i = 2; i <= 100; ++i) WriteText(b + "-" + std::to_string(i) + ".bak", "x");
    auto c = make(std::move(o));
    EXPECT_EQ(ReadText(d.file(f.name)), f.damaged);
    // Without a backup the damaged file is the only copy, so saving over it is blocked, as for an
    // unreadable one.
    EXPECT_EQ(ClientPeer::NoSave(*c), f.bit);
    auto notes = ClientPeer::Notes(*c);
    if (!f.notice) continue;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Title, "Settings file could not be loaded");
    // Searched for and not compared, because the text around it depends on how the file was
    // damaged.
    EXPECT_NE(notes[0].Params.at("detail").find(
                  "could not be moved aside (no free backup name for " + d.file(f.name) + ")"),
              std::string::npos)
        << notes[0].Params.at("detail");
    c->Shutdown();
    EXPECT_EQ(ReadText(d.file(f.name)), f.damaged);
  }
}

TEST_F(ClientTest, FlushSettingsReportsTheUnreadableFile) {
  WriteText(dir.file("settings.json"), "{\"nick\":\"kept\"}");
  failRead("settings.json");
  auto c = make();
  // The caller asked for the write, so it gets the refusal as an error and the file stays as it
  // was.
  base::Error err = c->FlushSettings();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "settings.json could not be read at startup and is not overwritten until restart");
  EXPECT_EQ(ReadText(dir.file("settings.json")), "{\"nick\":\"kept\"}");
}

TEST_F(ClientTest, FlushSettingsWritesAtOnce) {
  auto c = make();
  // Writes although nothing has changed and the clock has not moved.
  EXPECT_FALSE(c->FlushSettings());
  EXPECT_TRUE(Exists(dir.file("settings.json")));
  failWrite = true;
  base::Error err = c->FlushSettings();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("settings.json: write ", 0), 0u) << err.Message();
  // Only a failed deferred save, which has no caller to tell, raises this notice.
  EXPECT_TRUE(notices("settings_save").empty());  // the caller reports it
}

TEST_F(ClientTest, KnownHostsNullAndStateEntries) {
  // A JSON null counts as an empty list of hosts, not as damage.
  WriteText(dir.file("known_hosts.json"), "null");
  std::string servers;
  // 70 servers, more than the 64 that are kept. DMSeen starts at 1, so a value lost in reading
  // would show as 0 in the last check.
  for (int i = 0; i < 70; ++i) {
    if (i) servers += ",";
    servers += "\"h" + std::to_string(i) + ":9987\":{\"DMSeen\":" + std::to_string(i + 1) + "}";
  }
  // Keys in any letter case.
  WriteText(dir.file("state.json"), "{\"LastChannels\":{\"a:1\":7},\"SERVERS\":{" + servers +
                                        ",\"nul:1\":null,\"\":{\"dmSeen\":1}}}");
  auto c = make();
  EXPECT_TRUE(ClientPeer::Known(*c).empty());
  EXPECT_TRUE(ClientPeer::Notes(*c).empty());
  EXPECT_EQ(ClientPeer::LastCh(*c), (std::map<std::string, uint64_t>{{"a:1", 7}}));
  auto srv = ClientPeer::Servers(*c);
  // The file names 72 servers: 70 usable ones, one null and one with an empty address. The last
  // two must go, and the rest is cut to 64.
  EXPECT_EQ(srv.size(), 64u);
  EXPECT_EQ(srv.count("nul:1"), 0u);
  EXPECT_EQ(srv.count(""), 0u);
  for (const auto& [addr, st] : srv) EXPECT_GT(st.DmSeen, 0u) << addr;
}

TEST_F(ClientTest, ServerStateEvictsTheLeastRecentlyUsed) {
  auto c = make();
  // Needed for the Locked calls, and released before c is destroyed because it is declared after
  // it.
  std::lock_guard lk(ClientPeer::Mu(*c));
  for (int i = 0; i < 64; ++i) {
    ClientPeer::ServerStateLocked(*c, "s" + std::to_string(i)).Used = 1000 + i;
  }
  // Makes s10 the least recently used, ahead of s0 with 1000.
  ClientPeer::ServerStateLocked(*c, "s10").Used = 5;  // the oldest
  // The 65th entry, which forces one out.
  ClientPeer::ServerStateLocked(*c, "new");
  auto& s0 = ClientPeer::ServerStateLocked(*c, "s0");
  // The lookup makes an absent entry anew, so it is the kept value, and not mere presence, that
  // shows s0 was not the one evicted.
  EXPECT_EQ(s0.Used, 1000);  // still there
}

// ---------------------------------------------------------------------------
// Saving

TEST_F(ClientTest, DeferredSaveCoalescesChanges) {
  auto c = make();
  // Building the client has already written identity.json, so the count starts again.
  renames = 0;
  ASSERT_FALSE(c->SetUserVolume("u1", 0.1f));
  // The save is due 400 ms after the first change. The next two come at 300 ms and must neither
  // delay it nor cause one of their own.
  clock.Advance(300ms);
  ASSERT_FALSE(c->SetUserVolume("u2", 0.2f));
  ASSERT_FALSE(c->SetUserLocalMute("u3", true));
  EXPECT_EQ(renames.load(), 0);
  clock.Advance(100ms);  // 400 ms after the first change: not pushed back
  EXPECT_EQ(renames.load(), 1);
  std::string text = ReadText(dir.file("settings.json"));
  EXPECT_NE(text.find("\"u1\""), std::string::npos);
  EXPECT_NE(text.find("\"u2\""), std::string::npos);
  EXPECT_NE(text.find("\"u3\""), std::string::npos);
  EXPECT_EQ(ClientPeer::Dirty(*c), 0u);
  // Nothing is left to save, so no second write follows.
  clock.Advance(1s);
  EXPECT_EQ(renames.load(), 1);
  // A change after the save arms a new one.
  ASSERT_FALSE(c->SetUserNote("u1", "hi"));
  clock.Advance(400ms);
  EXPECT_EQ(renames.load(), 2);
}

TEST_F(ClientTest, SaveFailureNoticeOncePerRun) {
  auto c = make();
  int n = 0;
  auto change = [&] {
    // The value alternates between 0.3 and 0.4 so that each call is a real change; an unchanged
    // setting would not be saved at all.
    ASSERT_FALSE(c->SetUserVolume("u", (++n % 2) ? 0.3f : 0.4f));
    clock.Advance(400ms);
  };
  failWrite = true;
  change();
  ASSERT_EQ(notices("settings_save").size(), 1u);
  auto first = notices("settings_save")[0];
  EXPECT_EQ(first.Title, "Settings could not be saved");
  EXPECT_EQ(first.Level, "error");
  EXPECT_EQ(first.Kind, "error");
  EXPECT_EQ(first.Body, first.Params.at("detail"));
  EXPECT_EQ(first.Body.rfind("settings.json: write ", 0), 0u) << first.Body;
  change();
  EXPECT_EQ(notices("settings_save").size(), 1u);
  // Both failures are logged, but only the first of the run is shown to the user.
  EXPECT_EQ(logs->Count("save config"), 2u);
  // A successful save ends the run of failures, so the next failure is announced again.
  failWrite = false;
  change();
  EXPECT_EQ(notices("settings_save").size(), 1u);
  failWrite = true;
  change();
  EXPECT_EQ(notices("settings_save").size(), 2u);
}

TEST_F(ClientTest, BlockedEmitterOnTheSaveNoticeDoesNotHoldShutdown) {
  auto c = make();
  base::Signal entered, release;
  em->hook = [&](const std::string& name, const base::json::Json&) {
    // Other events pass through, so only the save notice blocks.
    if (name != "notify") return;
    entered.Close();
    // Bounded, so a fault shows as a failed expectation below, not a hang.
    EXPECT_TRUE(release.WaitFor(10s)) << "the blocked notice was never released";
  };
  failWrite = true;
  ASSERT_FALSE(c->SetUserVolume("u", 0.5f));
  // Declared before the cleanup, which is destroyed first and joins them; destroying a thread that
  // is still joinable would end the program.
  std::thread advance, stopper;
  // Whatever fails below, the emitter is released and the threads end.
  struct Cleanup {
    base::Signal& release;
    std::thread& a;
    std::thread& b;
    ~Cleanup() {
      // The emitter is released before the joins, since a thread still blocked in it would never
      // end.
      release.Close();
      if (a.joinable()) a.join();
      if (b.joinable()) b.join();
    }
  } cleanup{release, advance, stopper};
  // The fake clock runs the deferred save on the advancing thread.
  advance = std::thread([&] { clock.Advance(400ms); });
  // Shutdown must not start until the notice is really stuck, or the test would prove nothing.
  ASSERT_TRUE(entered.WaitFor(10s)) << "the save notice never reached the emitter";
  base::Signal shut;
  stopper = std::thread([&] {
    c->Shutdown();
    shut.Close();
  });
  EXPECT_TRUE(shut.WaitFor(10s)) << "Shutdown waited for the blocked save notice";
}

TEST_F(ClientTest, FailedWriteKeepsTheOldFileAndStaysDirty) {
  auto c = make();
  ASSERT_FALSE(c->SetUserVolume("u", 0.5f));
  clock.Advance(400ms);
  std::string before = ReadText(dir.file("settings.json"));
  ASSERT_NE(before.find("\"u\""), std::string::npos);
  failWrite = true;
  ASSERT_FALSE(c->SetUserVolume("v", 0.5f));
  clock.Advance(400ms);
  // The new content failed before it replaced the file, so the earlier one is whole, without "v".
  EXPECT_EQ(ReadText(dir.file("settings.json")), before);
  for (const auto& name : FileNames(dir.path())) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
  // The bit stays set after a failed write, which is what lets a later save try again.
  EXPECT_EQ(ClientPeer::Dirty(*c), kSaveSettings);
  // Retried with the last write at shutdown.
  failWrite = false;
  // The clock is not moved here, so the write below comes from the shutdown.
  c->Shutdown();
  EXPECT_NE(ReadText(dir.file("settings.json")).find("\"v\""), std::string::npos);
}

TEST_F(ClientTest, ShutdownStopsAPendingSaveAndWritesAtOnce) {
  auto c = make();
  renames = 0;
  ASSERT_FALSE(c->SetUserVolume("u", 0.5f));
  c->Shutdown();
  // Exactly one write: the pending save was stopped and did not run beside the one at shutdown.
  EXPECT_EQ(renames.load(), 1);
  EXPECT_NE(ReadText(dir.file("settings.json")).find("\"u\""), std::string::npos);
  // No deferred save is armed after shutdown began.
  ClientPeer::SaveLater(*c, kSaveSettings);
  // Would fire the earlier timer, or one armed after the shutdown, if either were still there.
  clock.Advance(1s);
  EXPECT_EQ(renames.load(), 1);
}

TEST_F(ClientTest, PinsFollowTheVerdict) {
  auto c = make();
  const std::string a(64, 'a'), b(64, 'b');
  // With no pin stored for the address, "new" takes the fingerprint over.
  ClientPeer::UpdatePin(*c, "h:1", a, "new");
  EXPECT_EQ(ClientPeer::Known(*c).at("h:1"), a);
  EXPECT_EQ(ClientPeer::Dirty(*c), kSaveKnownHosts);
  clock.Advance(400ms);
  EXPECT_NE(ReadText(dir.file("known_hosts.json")).find(a), std::string::npos);

  renames = 0;
  ClientPeer::UpdatePin(*c, "h:1", b, "pinned");  // never rewrites
  ClientPeer::UpdatePin(*c, "h:1", a, "ca");      // same pin
  EXPECT_EQ(ClientPeer::Known(*c).at("h:1"), a);
  // Neither call changed anything, so no save is due.
  EXPECT_EQ(ClientPeer::Dirty(*c), 0u);
  // A certificate accepted by "ca" replaces a differing pin, which "pinned" must not do.
  ClientPeer::UpdatePin(*c, "h:1", b, "ca");
  EXPECT_EQ(ClientPeer::Known(*c).at("h:1"), b);
  clock.Advance(400ms);
  EXPECT_EQ(renames.load(), 1);
}

TEST_F(ClientTest, TrustedPinThatCannotBeWrittenIsRetried) {
  auto c = make();
  const std::string fp(64, 'c');
  failWrite = true;
  base::Error err = ClientPeer::PinNow(*c, "h:1", fp);
  ASSERT_TRUE(err);
  EXPECT_EQ(logs->Count("pinned certificate not saved"), 1u);
  // The user's decision holds for this run even though it is not on disk yet.
  EXPECT_EQ(ClientPeer::Known(*c).at("h:1"), fp);  // in use all the same
  EXPECT_EQ(ClientPeer::Dirty(*c), kSaveKnownHosts);
  failWrite = false;
  // The bit left dirty is written by the deferred save, 400 ms on, without another call.
  clock.Advance(400ms);
  EXPECT_NE(ReadText(dir.file("known_hosts.json")).find(fp), std::string::npos);
  EXPECT_EQ(ClientPeer::Dirty(*c), 0u);
  // The error went to the caller, so no notice repeats it.
  EXPECT_TRUE(notices().empty());

  ASSERT_FALSE(ClientPeer::PinNow(*c, "h:2", fp));
  EXPECT_NE(ReadText(dir.file("known_hosts.json")).find("h:2"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Settings

TEST_F(ClientTest, UpdateSettingsNormalisesAndEmits) {
  auto c = make();
  Settings s = c->GetSettings();
  // Three values to be corrected: a frame of 15 becomes 10, a bitrate of 0 becomes 48000, and a
  // nick of 40 characters is cut to 32.
  s.Audio.FrameMs = 15;
  s.Audio.Bitrate = 0;
  s.Nick = std::string(40, 'n');
  ASSERT_FALSE(c->UpdateSettings(s));
  auto ev = em->Named("settings");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload["audio"]["frameMs"], 10);
  EXPECT_EQ(ev[0].payload["audio"]["bitrate"], 48000);
  EXPECT_EQ(ev[0].payload["nick"], std::string(32, 'n'));
  EXPECT_EQ(c->GetSettings().Nick, std::string(32, 'n'));
  // The client's own nick follows the setting at once, without a connection.
  EXPECT_EQ(ClientPeer::SelfNick(*c), std::string(32, 'n'));
  EXPECT_EQ(ClientPeer::Dirty(*c), kSaveSettings);

  // Already normal: stored, no event.
  Settings t = c->GetSettings();
  // The event is there to tell the sender what was altered, so settings stored just as given raise
  // none.
  t.Nick = "bob";
  ASSERT_FALSE(c->UpdateSettings(t));
  EXPECT_EQ(em->Named("settings").size(), 1u);
  EXPECT_EQ(c->GetSettings().Nick, "bob");
}

TEST_F(ClientTest, UpdateSettingsKeepsSectionsLeftOut) {
  auto c = make();
  Settings s = c->GetSettings();
  s.Screen.Preset = "720p30";
  s.Screen.Order = std::vector<std::string>{"a"};
  s.Hotkeys.ScreenStop = std::vector<Binding>{Binding{{41}}};
  ASSERT_FALSE(c->UpdateSettings(s));

  Settings noScreen = c->GetSettings();
  // A screen section with empty preset and layout and no order list counts as left out, so the
  // stored one is kept.
  noScreen.Screen = ScreenSettings{"", 0, 0, false, "", std::nullopt, false};
  // An unset list means "not given", unlike the empty list further down, which clears the binding.
  noScreen.Hotkeys.ScreenStop.reset();
  ASSERT_FALSE(c->UpdateSettings(noScreen));
  Settings got = c->GetSettings();
  EXPECT_EQ(got.Screen.Preset, "720p30");
  EXPECT_EQ(got.Screen.Order, std::vector<std::string>{"a"});
  EXPECT_EQ(got.Hotkeys.ScreenStop, std::vector<Binding>{Binding{{41}}});

  Settings clear = c->GetSettings();
  clear.Hotkeys.ScreenStop = std::vector<Binding>{};
  ASSERT_FALSE(c->UpdateSettings(clear));
  EXPECT_EQ(c->GetSettings().Hotkeys.ScreenStop, std::vector<Binding>{});

  // An empty order list is a given screen section.
  Settings emptyOrder = c->GetSettings();
  emptyOrder.Screen.Preset.clear();
  emptyOrder.Screen.Layout.clear();
  // A list that is present, even if empty, marks the section as given. The empty preset is then
  // taken as input and normalised to "auto", and not replaced by the stored "720p30".
  emptyOrder.Screen.Order = std::vector<std::string>{};
  ASSERT_FALSE(c->UpdateSettings(emptyOrder));
  EXPECT_EQ(c->GetSettings().Screen.Preset, "auto");
  EXPECT_TRUE(c->GetSettings().Screen.Order->empty());
}

TEST_F(ClientTest, UpdateFromTheUserInterfaceKeepsWhatItLeavesOut) {
  auto c = make();
  Settings s = c->GetSettings();
  s.Screen.Preset = "1080p30";
  s.Hotkeys.ScreenStop = std::vector<Binding>{Binding{{41}}};
  ASSERT_FALSE(c->UpdateSettings(s));

  // The JSON is decoded into this base, so members the text does not name still look left out
  // afterwards.
  Settings in = SettingsUpdateBase();
  ASSERT_FALSE(base::json::Unmarshal(R"({"nick":"ann","hotkeys":{"pushToTalk":[]}})", in));
  ASSERT_FALSE(c->UpdateSettings(in));
  Settings got = c->GetSettings();
  EXPECT_EQ(got.Nick, "ann");
  // The text had no screen section, and its hotkeys did not name screenStop, so both stored values
  // stay.
  EXPECT_EQ(got.Screen.Preset, "1080p30");
  EXPECT_EQ(got.Hotkeys.ScreenStop, std::vector<Binding>{Binding{{41}}});

  Settings clear = SettingsUpdateBase();
  ASSERT_FALSE(base::json::Unmarshal(
      R"({"hotkeys":{"screenStop":[]},"screen":{"preset":"720p30","layout":"row"}})", clear));
  ASSERT_FALSE(c->UpdateSettings(clear));
  got = c->GetSettings();
  EXPECT_EQ(got.Hotkeys.ScreenStop, std::vector<Binding>{});
  EXPECT_EQ(got.Screen.Preset, "720p30");
  EXPECT_EQ(got.Screen.Layout, "row");
}

TEST_F(ClientTest, WhisperServerNamingABookmarkKeepsItsId) {
  WriteText(dir.file("bookmarks.json"), R"([{"id":"9f86d081884c7d65","address":"h:1"}])");
  WriteText(dir.file("settings.json"),
            R"({"hotkeys":{"whispers":[{"id":"a","server":"9f86d081884c7d65"},
                                       {"id":"b","server":"OTHER.example"}]}})");
  auto c = make();
  auto w = c->GetSettings().Hotkeys.Whispers;
  ASSERT_EQ(w.size(), 2u);
  // A server that matches a bookmark's id is kept as it is. Any other is cleaned as an address:
  // "OTHER.example" becomes lower case and gets the default port 9987.
  EXPECT_EQ(w[0].Server, "9f86d081884c7d65");
  EXPECT_EQ(w[1].Server, "other.example:9987");

  // The bookmark must exist first, since only then is the value below recognised as an id and not
  // as a host name.
  ASSERT_FALSE(c->SaveBookmark(Bookmark{"0123456789abcdef", "", "x.example", "", "", 0, false}).err);
  Settings s = c->GetSettings();
  s.Hotkeys.Whispers[1].Server = "0123456789abcdef";
  ASSERT_FALSE(c->UpdateSettings(s));
  EXPECT_EQ(c->GetSettings().Hotkeys.Whispers[1].Server, "0123456789abcdef");
  EXPECT_TRUE(em->Named("settings").empty());  // already normal
}

TEST_F(ClientTest, UpdateSettingsMarksStateAndAppliesHotkeys) {
  auto hk = std::make_shared<FakeHotkeys>();
  Options o = options();
  o.NewHotkeys = [hk]() -> base::Result<ManagerPtr> { return ManagerPtr(hk); };
  auto c = make(std::move(o));
  auto bindingsCalls = [&] {
    std::lock_guard lk(hk->mu_);
    return hk->bindings.size();
  };
  // The one call made by construction; the steps below look for calls beyond it.
  ASSERT_EQ(bindingsCalls(), 1u);

  struct Step {
    const char* name;
    std::function<void(Settings&)> change;
    // Whether the change must raise the revision read through ClientPeer::Rev.
    bool revRaised;
    // Whether the manager must get new bindings.
    bool hotkeys;
  } steps[] = {
      {"nothing", [](Settings&) {}, false, false},
      {"transmit mode", [](Settings& s) { s.Audio.TransmitMode = "ptt"; }, true, false},
      {"users", [](Settings& s) { s.Users["x"] = UserPrefs{0.5f, false, ""}; }, true, false},
      {"theme", [](Settings& s) { s.UI.Theme = "light"; }, false, false},
      {"whisper name only", [](Settings& s) {
         // Adds a complete whisper with a key, so the bindings change. The next step alters only
         // its name, which the manager need not hear about.
         s.Hotkeys.Whispers = {WhisperBinding{"w", "n", Binding{{5}}, "", {}, false, {}, false}};
       }, false, true},
      {"whisper renamed", [](Settings& s) { s.Hotkeys.Whispers[0].Name = "m"; }, false, false},
      {"ptt keys", [](Settings& s) { s.Hotkeys.PushToTalk = {Binding{{44}}}; }, false, true},
  };
  // The steps build on one another: the rename needs the whisper added just before it, so the
  // order matters.
  for (auto& st : steps) {
    SCOPED_TRACE(st.name);
    uint64_t rev = ClientPeer::Rev(*c);
    size_t calls = bindingsCalls();
    Settings s = c->GetSettings();
    st.change(s);
    ASSERT_FALSE(c->UpdateSettings(s));
    EXPECT_EQ(ClientPeer::Rev(*c) > rev, st.revRaised);
    EXPECT_EQ(bindingsCalls() > calls, st.hotkeys);
  }
}

TEST_F(ClientTest, UnchangedSettingsAreNotSaved) {
  auto c = make();
  // Settings equal to the stored ones are accepted, but cause neither a save nor an event.
  ASSERT_FALSE(c->UpdateSettings(c->GetSettings()));
  EXPECT_EQ(ClientPeer::Dirty(*c), 0u);
  EXPECT_TRUE(em->Named("settings").empty());
}

TEST_F(ClientTest, PerUserPreferences) {
  auto c = make();
  EXPECT_TRUE(base::Is(c->SetUserVolume("", 1), kErrInvalidUID));
  // One character over the longest uid allowed.
  EXPECT_EQ(c->SetUserLocalMute(std::string(65, 'u'), true).Message(), "invalid uid");
  // 5 is above the range and is stored as 2.
  ASSERT_FALSE(c->SetUserVolume("u", 5));
  EXPECT_EQ(c->GetSettings().Users.at("u").Volume, 2);
  // Volume 1, not muted and no note are the defaults, so the entry is removed and not kept as an
  // empty one.
  ASSERT_FALSE(c->SetUserVolume("u", 1));
  EXPECT_EQ(c->GetSettings().Users.count("u"), 0u);  // back to the default entry
  ASSERT_FALSE(c->SetUserNote("n", "  note  "));
  EXPECT_EQ(c->GetSettings().Users.at("n").Note, "note");
  ASSERT_FALSE(c->SetUserNote("n", std::string(300, 'z')));
  EXPECT_EQ(c->GetSettings().Users.at("n").Note.size(), 256u);
  uint64_t rev = ClientPeer::Rev(*c);
  // The note is cut to 256 characters before it is compared, so it equals the stored one and the
  // revision stays.
  ASSERT_FALSE(c->SetUserNote("n", std::string(300, 'z')));  // unchanged
  EXPECT_EQ(ClientPeer::Rev(*c), rev);
  c->PreviewUserVolume("n", 0.2f);  // no engine: nothing happens
  // A preview is never stored: the volume is still the default.
  EXPECT_EQ(c->GetSettings().Users.at("n").Volume, 1);
}

TEST_F(ClientTest, AudioStatusFollowsConsentAtLoad) {
  {
    auto c = make();
    EXPECT_EQ(ClientPeer::AudioSt(*c), (AudioStatus{"consent", "", "", "", true}));
  }
  WriteText(dir.file("settings.json"), R"({"audio":{"micConsent":"granted"}})");
  auto c = make();
  EXPECT_EQ(ClientPeer::AudioSt(*c), AudioStatus{});
}

// ---------------------------------------------------------------------------
// Bookmarks

TEST_F(ClientTest, SaveBookmarkCleansAndStores) {
  auto c = make();
  // Each field needs cleaning: the address loses its blanks, scheme and slash, becomes lower case
  // and gets the default port; the empty name takes the address; the password is cut to 256; and
  // the empty id is filled in.
  SavedBookmark r = c->SaveBookmark(Bookmark{"", "", " WSS://Host1/ ", "\tnick\n", std::string(300, 'p'), 3, false});
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.bookmark.Address, "host1:9987");
  EXPECT_EQ(r.bookmark.Name, "host1:9987");
  EXPECT_EQ(r.bookmark.Nick, "nick");
  EXPECT_EQ(r.bookmark.Password, std::string(256, 'p'));
  EXPECT_EQ(r.bookmark.Id.size(), 16u);
  EXPECT_EQ(r.bookmark.Channel, 3u);
  EXPECT_EQ(c->GetBookmarks(), std::vector<Bookmark>{r.bookmark});
  // Written during the call; the clock has not moved.
  EXPECT_TRUE(Exists(dir.file("bookmarks.json")));
  EXPECT_EQ(ModeOf(dir.file("bookmarks.json")), 0600u);

  // An unencrypted "ws" address is refused. The bookmark comes back as it was given and is not
  // stored.
  SavedBookmark bad = c->SaveBookmark(Bookmark{"x", "n", "ws://host", "", "", 0, false});
  EXPECT_TRUE(base::Is(bad.err, signal::ErrInvalidAddress));
  EXPECT_EQ(bad.bookmark.Address, "ws://host");
  EXPECT_EQ(c->GetBookmarks().size(), 1u);
}

TEST_F(ClientTest, BookmarkAutoConnectAndReplace) {
  auto c = make();
  auto a = c->SaveBookmark(Bookmark{"a", "A", "a.example", "", "", 0, true}).bookmark;
  auto b = c->SaveBookmark(Bookmark{"b", "B", "b.example", "", "", 0, false}).bookmark;
  // The id is already in use, so this replaces the entry where it stands. Turning on AutoConnect
  // turns it off for "a", as one bookmark at most may have it.
  auto b2 = c->SaveBookmark(Bookmark{"b", "B2", "b.example", "", "", 0, true}).bookmark;
  auto list = c->GetBookmarks();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Id, "a");
  EXPECT_FALSE(list[0].AutoConnect);
  EXPECT_EQ(list[1].Name, "B2");
  EXPECT_TRUE(list[1].AutoConnect);

  EXPECT_TRUE(base::Is(c->DeleteBookmark("zz"), kErrBookmarkNotFound));
  EXPECT_EQ(c->DeleteBookmark("zz").Message(), "bookmark not found");
  ASSERT_FALSE(c->DeleteBookmark("a"));
  EXPECT_EQ(c->GetBookmarks().size(), 1u);
  (void)a;
  (void)b;
  (void)b2;
}

TEST_F(ClientTest, BookmarkWriteFailureIsReturnedWithoutNotice) {
  auto c = make();
  failWrite = true;
  SavedBookmark r = c->SaveBookmark(Bookmark{"a", "A", "a.example", "", "", 0, false});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message().rfind("bookmarks.json: write ", 0), 0u) << r.err.Message();
  EXPECT_EQ(c->GetBookmarks().size(), 1u);  // kept in memory
  // The change stays in memory and marked as unsaved, although the caller was told that the write
  // failed.
  EXPECT_EQ(ClientPeer::Dirty(*c), kSaveBookmarks);
  clock.Advance(1s);
  EXPECT_TRUE(notices().empty());
}

TEST_F(ClientTest, BookmarksLoadWithOneAutoConnectAndAnyKeyCase) {
  // Both entries ask to connect automatically. On loading the first one wins, whereas on saving it
  // is the one saved last.
  WriteText(dir.file("bookmarks.json"),
            R"([{"ID":"a","Name":"A","ADDRESS":"a:1","AutoConnect":true,"password":"pw"},
                {"id":"b","name":"B","address":"b:1","autoConnect":true}])");
  auto c = make();
  auto list = c->GetBookmarks();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Address, "a:1");
  EXPECT_EQ(list[0].Password, "pw");
  EXPECT_TRUE(list[0].AutoConnect);
  EXPECT_FALSE(list[1].AutoConnect);
}

// ---------------------------------------------------------------------------
// Identity

TEST_F(ClientTest, IdentityMissingIsMadeAndWritten) {
  auto c = make();
  Identity id = c->Identity();
  EXPECT_EQ(id.UID.size(), 22u);
  // 44 characters are 32 bytes in padded Base64, eleven groups of four.
  EXPECT_EQ(id.PubKey.size(), 44u);
  EXPECT_TRUE(ClientPeer::Notes(*c).empty());
  auto text = c->ExportIdentity();
  ASSERT_TRUE(text.ok());
  // Skips the 14 characters of the "voxharbor-id1:" prefix; the rest is the seed as it stands in
  // the file.
  std::string seed = text->substr(14);
  EXPECT_EQ(ReadText(dir.file("identity.json")),
            "{\n  \"version\": 1,\n  \"seed\": \"" + seed + "\",\n  \"created\": " +
                std::to_string(clock.UnixMilli()) + "\n}");
  c.reset();
  // The second client must find the identity on disk and not make another.
  auto again = make();
  EXPECT_EQ(again->Identity().UID, id.UID);
}

TEST_F(ClientTest, IdentityLoadMatrix) {
  // 32 bytes give 43 characters and one "=", so cutting to 43 drops the padding. The 43rd
  // character carries four bits of data and two unused ones: here "c" (011100) and "f" (011111)
  // agree in the first four and so mean the same seed.
  std::string good = base::Base64Encode(std::string(32, '\x07'));
  struct Case {
    const char* name;
    std::string content;
    bool damaged;
  } cases[] = {
      {"43 characters", "{\"version\":1,\"seed\":\"" + good.substr(0, 43) + "\"}", true},
      {"31 bytes", "{\"version\":1,\"seed\":\"" + base::Base64Encode(std::string(31, 'a')) + "\"}",
       true},
      {"no seed", "{\"version\":1}", true},
      {"not JSON", "{\"version\":", true},
      {"version 2", "{\"version\":2,\"seed\":\"" + good + "\",\"created\":5}", false},
      {"key case", "{\"VERSION\":1,\"Seed\":\"" + good + "\"}", false},
      // Unused low bits set in the last character, as another tool may
      // write it: the same seed, and the file is left as it is.
      {"unused bits set", "{\"version\":1,\"seed\":\"" + good.substr(0, 42) + "f=\"}", false},
  };
  // Worked out from the seed directly, so it does not depend on how the client reads the file.
  std::string goodUID = signal::UIDFromPubKey(KeyFromSeed(base::AsBytes(std::string(32, '\x07'))).PublicKey());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir d;
    WriteText(d.file("identity.json"), tc.content);
    Options o = options();
    o.ConfigDir = d.path();
    logs->Clear();
    auto c = make(std::move(o));
    auto notes = ClientPeer::Notes(*c);
    if (!tc.damaged) {
      EXPECT_TRUE(notes.empty());
      EXPECT_EQ(c->Identity().UID, goodUID);
      // A file that loads is left byte for byte as it was, whatever its version number or letter
      // case.
      EXPECT_EQ(ReadText(d.file("identity.json")), tc.content);
      continue;
    }
    // A damaged identity is moved aside before the new one takes its name, so that the user can
    // put it back.
    std::string backup = BackupBase(d.file("identity.json"), clock.WallNow()) + ".bak";
    EXPECT_EQ(ReadText(backup), tc.content);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Code, "identity_load");
    EXPECT_EQ(notes[0].Title, "Identity file was damaged");
    EXPECT_EQ(notes[0].Params, (std::map<std::string, std::string>{
                                   {"problem", "damaged"},
                                   {"file", d.file("identity.json")},
                                   {"backup", backup}}));
    EXPECT_EQ(notes[0].Body,
              "A new identity was created; servers will not recognize you (roles, DMs). The old "
              "file was saved as " + backup + "; restore it to get your identity back.");
    EXPECT_EQ(logs->Count("identity file invalid, created a new identity"), 1u);
    // A new identity was written.
    auto text = c->ExportIdentity();
    // The exported seed is found in the file, so the identity in use is the one that was stored.
    EXPECT_NE(ReadText(d.file("identity.json")).find(text->substr(14)), std::string::npos);
  }
}

TEST_F(ClientTest, UnreadableIdentityIsTemporaryAndUntouched) {
  // The content does not matter, because the read fails before it is looked at.
  WriteText(dir.file("identity.json"), "locked");
  failRead("identity.json");
  auto c1 = make();
  auto notes = ClientPeer::Notes(*c1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Title, "Identity could not be loaded");
  EXPECT_EQ(notes[0].Params.at("problem"), "unreadable");
  std::string detail = "open " + dir.file("identity.json") + ": permission denied";
  EXPECT_EQ(notes[0].Params.at("detail"), detail);
  EXPECT_EQ(notes[0].Body, dir.file("identity.json") + " could not be read (" + detail +
                               "). It was not changed. You are using a temporary identity for "
                               "this session; fix the file (or its permissions) and restart.");
  EXPECT_EQ(logs->Count(
                "identity file unreadable; using a temporary identity and leaving the file untouched"),
            1u);
  std::string uid1 = c1->Identity().UID;
  c1.reset();
  auto c2 = make();
  // Each start makes another temporary identity, since none of them is written to the file.
  EXPECT_NE(c2->Identity().UID, uid1);
  EXPECT_EQ(ReadText(dir.file("identity.json")), "locked");
  // A later import writes the file.
  auto text = c2->ExportIdentity();
  // An import is an explicit choice and may replace the unreadable file. The four configuration
  // files, in contrast, stay blocked until a restart.
  ASSERT_FALSE(c2->ImportIdentity(*text));
  EXPECT_NE(ReadText(dir.file("identity.json")), "locked");
}

TEST_F(ClientTest, BadSeedThatCannotBeMovedIsTemporary) {
  std::string content = "{\"version\":1,\"seed\":\"short\"}";
  WriteText(dir.file("identity.json"), content);
  // The file holds no valid key and no backup name is free, so it must stay in place and is
  // treated like an unreadable one.
  takeAllBackupNames("identity.json");
  auto c = make();
  auto notes = ClientPeer::Notes(*c);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Title, "Identity could not be loaded");
  EXPECT_EQ(notes[0].Params.at("detail"),
            "it holds no valid key and could not be moved aside: no free backup name for " +
                dir.file("identity.json"));
  EXPECT_EQ(ReadText(dir.file("identity.json")), content);
}

TEST_F(ClientTest, NewIdentityNotWritable) {
  // Set before make(), because a new identity is written during construction.
  failWrite = true;
  auto c = make();
  auto notes = ClientPeer::Notes(*c);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Title, "Identity not saved");
  EXPECT_EQ(notes[0].Params.at("problem"), "not_saved");
  EXPECT_EQ(notes[0].Params.at("file"), dir.file("identity.json"));
  EXPECT_NE(notes[0].Body.find(" could not be written ("), std::string::npos);
  EXPECT_NE(notes[0].Body.find("). This identity is temporary: you will be someone else on "
                               "servers after a restart."),
            std::string::npos);
  EXPECT_EQ(logs->Count("cannot save the new identity"), 1u);
  // The client still has a working identity; it only lasts no longer than this run.
  EXPECT_EQ(c->Identity().UID.size(), 22u);
  EXPECT_FALSE(Exists(dir.file("identity.json")));
}

TEST_F(ClientTest, ExportImportRoundTripAcrossClients) {
  std::string text, uid, pub;
  {
    // The first client and its folder are gone after this scope, so the exported text alone
    // carries the identity over.
    TempDir other;
    Options o = options();
    o.ConfigDir = other.path();
    auto a = make(std::move(o));
    text = *a->ExportIdentity();
    uid = a->Identity().UID;
    pub = a->Identity().PubKey;
  }
  auto b = make();
  EXPECT_NE(b->Identity().UID, uid);
  uint64_t rev = ClientPeer::Rev(*b);
  // Blanks and line ends around the text, as copying may add them, are ignored.
  ASSERT_FALSE(b->ImportIdentity("  " + text + "\n"));
  EXPECT_EQ(b->Identity().UID, uid);
  EXPECT_EQ(b->Identity().PubKey, pub);
  // The uid is part of the state shown, so the revision has to rise for the change to be seen.
  EXPECT_GT(ClientPeer::Rev(*b), rev);
  EXPECT_EQ(*b->ExportIdentity(), text);
  b.reset();
  auto again = make();
  EXPECT_EQ(again->Identity().UID, uid);

  // Refusals change nothing.
  EXPECT_TRUE(base::Is(again->ImportIdentity("voxharbor-id2:" + text.substr(14)), kErrNotIdentity));
  // The prefix is right but the key is not, which gives a different error from the unknown prefix
  // above.
  EXPECT_TRUE(base::Is(again->ImportIdentity("voxharbor-id1:abc"), kErrInvalidIdentityKey));
  EXPECT_EQ(again->Identity().UID, uid);
}

TEST_F(ClientTest, RegenerateAndItsWriteFailure) {
  auto c = make();
  std::string uid = c->Identity().UID;
  ASSERT_FALSE(c->RegenerateIdentity());
  std::string uid2 = c->Identity().UID;
  EXPECT_NE(uid2, uid);
  std::string file = ReadText(dir.file("identity.json"));
  failWrite = true;
  // The file is written before the new identity comes into use, so a failed write leaves both
  // memory and disk with the earlier one.
  base::Error err = c->RegenerateIdentity();
  ASSERT_TRUE(err);
  EXPECT_EQ(c->Identity().UID, uid2);  // the old identity stays
  EXPECT_EQ(ReadText(dir.file("identity.json")), file);
}

// ---------------------------------------------------------------------------
// Golden bytes of the files as written.

TEST_F(ClientTest, GoldenSettingsFile) {
  auto c = make();
  ASSERT_FALSE(c->FlushSettings());
  // Compared byte for byte: the key order, the indents of two spaces and the missing line end are
  // all part of the format. screenStop is unset by default and so left out, while the other hotkey
  // lists are written empty.
  const std::string want = R"({
  "nick": "Speaker",
  "audio": {
    "inputDevice": "",
    "outputDevice": "",
    "inputGainDb": 0,
    "outputVolume": 1,
    "effectsVolume": 0.5,
    "noiseSuppression": true,
    "agc": true,
    "highPass": true,
    "transmitMode": "vad",
    "vadThresholdDb": -50,
    "vadAuto": true,
    "vadHangover": 300000000,
    "pttRelease": 150000000,
    "frameMs": 10,
    "jitterMode": "auto",
    "playPttSound": false,
    "bitrate": 48000,
    "music": false,
    "micConsent": ""
  },
  "hotkeys": {
    "pushToTalk": [],
    "toggleMute": [],
    "toggleDeafen": [],
    "toggleAway": [],
    "whispers": []
  },
  "notifications": {
    "sounds": {
      "channel_switch": true,
      "connect": true,
      "deafen": true,
      "disconnect": true,
      "error": true,
      "mention": true,
      "message": true,
      "mute": true,
      "poke": true,
      "undeafen": true,
      "unmute": true,
      "user_join": true,
      "user_leave": true,
      "whisper": true
    },
    "desktop": true,
    "desktopOnlyIdle": true,
    "showJoinLeave": true
  },
  "ui": {
    "theme": "dark",
    "accent": "#3ddc97",
    "fontScale": 1,
    "compact": false,
    "language": "",
    "clock24h": true,
    "minimizeToTray": true,
    "startMinimized": false,
    "chatWidth": 0
  },
  "users": {},
  "screen": {
    "preset": "auto",
    "fps": 0,
    "kbps": 0,
    "cursor": true,
    "layout": "grid",
    "order": [],
    "notify": true
  }
})";
  EXPECT_EQ(ReadText(dir.file("settings.json")), want);
  EXPECT_EQ(ModeOf(dir.file("settings.json")), 0600u);

  // A file written by us reads back to the same settings.
  c.reset();
  auto again = make();
  // Defaults must survive writing and reading, or each restart would alter the settings.
  EXPECT_EQ(again->GetSettings(), DefaultSettings());
}

TEST_F(ClientTest, GoldenSettingsWithEntries) {
  auto c = make();
  Settings s = c->GetSettings();
  s.Hotkeys.PushToTalk = {Binding{{44, 225}}};
  s.Hotkeys.ScreenStop = std::vector<Binding>{Binding{{41}}};
  // The uid and the note hold characters that the writer must put out as Unicode escapes, in keys
  // as well as in values.
  s.Users["u<1>"] = UserPrefs{0.5f, true, "a&b"};
  ASSERT_FALSE(c->UpdateSettings(s));
  ASSERT_FALSE(c->FlushSettings());
  std::string text = ReadText(dir.file("settings.json"));
  EXPECT_NE(text.find("    \"pushToTalk\": [\n      {\n        \"keys\": [\n          44,\n"
                      "          225\n        ]\n      }\n    ],"),
            std::string::npos)
      << text;
  // Once set, screenStop appears after the whispers.
  EXPECT_NE(text.find("    \"whispers\": [],\n    \"screenStop\": [\n      {\n        \"keys\": [\n"
                      "          41\n        ]\n      }\n    ]\n  },"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  \"users\": {\n    \"u\\u003c1\\u003e\": {\n      \"volume\": 0.5,\n"
                      "      \"muted\": true,\n      \"note\": \"a\\u0026b\"\n    }\n  },"),
            std::string::npos)
      << text;
}

TEST_F(ClientTest, GoldenBookmarksKnownHostsAndState) {
  auto c = make();
  // Empty nick and password and channel 0 are left out of the file, but autoConnect is written
  // even when false. The address gets the default port, while the port given for "Work" is kept.
  ASSERT_FALSE(c->SaveBookmark(Bookmark{"id1", "Home", "home.example", "", "", 0, true}).err);
  ASSERT_FALSE(c->SaveBookmark(Bookmark{"id2", "Work", "work.example:443", "me", "pw", 12, false}).err);
  EXPECT_EQ(ReadText(dir.file("bookmarks.json")), R"([
  {
    "id": "id1",
    "name": "Home",
    "address": "home.example:9987",
    "autoConnect": true
  },
  {
    "id": "id2",
    "name": "Work",
    "address": "work.example:443",
    "nick": "me",
    "password": "pw",
    "channel": 12,
    "autoConnect": false
  }
])");

  // Added in the order b, a, but written sorted by address, so the same pins always give the same
  // file.
  ClientPeer::SetKnown(*c, "b:1", std::string(64, 'b'));
  ClientPeer::SetKnown(*c, "a:1", std::string(64, 'a'));
  ASSERT_FALSE(ClientPeer::SaveNow(*c, kSaveKnownHosts));
  EXPECT_EQ(ReadText(dir.file("known_hosts.json")),
            "{\n  \"a:1\": \"" + std::string(64, 'a') + "\",\n  \"b:1\": \"" +
                std::string(64, 'b') + "\"\n}");

  ASSERT_FALSE(ClientPeer::SaveNow(*c, kSaveState));
  // Without any server the "servers" key is left out, while an empty "lastChannels" is still
  // written.
  EXPECT_EQ(ReadText(dir.file("state.json")), "{\n  \"lastChannels\": {}\n}");
  ClientPeer::SetLastCh(*c, "a:1", 5);
  {
    std::lock_guard lk(ClientPeer::Mu(*c));
    // A reference to the stored entry, so it is filled in place while the mutex is held.
    ServerState& s = ClientPeer::ServerStateLocked(*c, "a:1");
    s.DmSeen = 9;
    s.OpenDms = {SavedDM{"u1", "Ann"}, SavedDM{"u2", ""}};
    s.DmUnread = {{"u1", 2}};
    // Makes an entry with nothing in it, which is written as an empty object and not dropped.
    ClientPeer::ServerStateLocked(*c, "b:1");
  }
  ASSERT_FALSE(ClientPeer::SaveNow(*c, kSaveState));
  EXPECT_EQ(ReadText(dir.file("state.json")), R"({
  "lastChannels": {
    "a:1": 5
  },
  "servers": {
    "a:1": {
      "dmSeen": 9,
      "openDms": [
        {
          "uid": "u1",
          "nick": "Ann"
        },
        {
          "uid": "u2"
        }
      ],
      "dmUnread": {
        "u1": 2
      }
    },
    "b:1": {}
  }
})");
  c.reset();
  // Reads the files back, to show that members left out when empty do not keep them from loading.
  auto again = make();
  EXPECT_EQ(ClientPeer::LastCh(*again), (std::map<std::string, uint64_t>{{"a:1", 5}}));
  EXPECT_EQ(ClientPeer::Servers(*again).at("a:1").OpenDms.size(), 2u);
  EXPECT_EQ(ClientPeer::Known(*again).size(), 2u);
}

TEST_F(ClientTest, SecretsStayOutOfTheLog) {
  // Cut off after the password, so the parser fails with the secret just behind it; its message
  // must not quote the input.
  WriteText(dir.file("bookmarks.json"), R"([{"id":"a","password":"hunter2-secret",)");
  // 16 characters hold at most 12 bytes, not 32, so this seed is refused and the client has to
  // report the file.
  WriteText(dir.file("identity.json"), R"({"version":1,"seed":"c2VjcmV0LXNlZWQ="})");
  auto c = make();
  for (const auto& line : logs->Lines()) {
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find("c2VjcmV0"), std::string::npos) << line;
  }
  // Notices are shown to the user and may be copied elsewhere, so they are searched as well as the
  // log.
  for (const auto& n : ClientPeer::Notes(*c)) {
    EXPECT_EQ(n.Body.find("hunter2"), std::string::npos);
    EXPECT_EQ(n.Body.find("c2VjcmV0"), std::string::npos);
  }
}

}  // namespace
}  // namespace voxharbor::core
