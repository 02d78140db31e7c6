// The configuration component on its own, against a recording host: what
// it asks of the rest of the core, and when.
#include "client/core/config/configuration.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"
#include "client/core/core_test_util.h"
#include "client/core/errors.h"

namespace voxharbor::core {
namespace {

using namespace std::chrono_literals;

// RecordingConfigHost keeps every call the configuration makes, in order.
class RecordingConfigHost final : public ConfigHost {
 public:
  // Keeps only the message; the level and attributes are dropped, so an expected entry such as
  // "log config file corrupt, using defaults" stays independent of them.
  void logLocked(base::Level, std::string msg, std::vector<base::Attr>) override {
    calls.push_back("log " + msg);
  }
  void startupNoteLocked(Notification n) override { calls.push_back("note " + n.Code); }
  void markDirtyLocked() override { calls.push_back("dirty"); }
  void nickChangedLocked(const std::string& nick) override { calls.push_back("nick " + nick); }
  // Answers from isClosed and records nothing, so however often the component asks, the expected
  // lists stay the same.
  bool closed() const override { return isClosed; }
  void notify(const Notification& n) override { calls.push_back("notify " + n.Code); }
  void emitSettings(const Settings&) override { calls.push_back("settings"); }
  void applyHotkeys() override { calls.push_back("hotkeys"); }
  void settingsApplied() override { calls.push_back("applied"); }
  void prefsApplied() override { calls.push_back("prefs"); }
  void disconnect() override { calls.push_back("disconnect"); }

  // Empties the list as it returns it, so an expectation covers only the calls made since the
  // previous Take.
  std::vector<std::string> Take() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  bool isClosed = false;
};

class ConfigurationTest : public ::testing::Test {
 protected:
  // make: a loaded component on the test's folder; writeInject, when set,
  // makes steps of its file writes fail.
  std::unique_ptr<Configuration> make(std::function<int(base::AtomicWriteStep)> writeInject = {}) {
    // The options hold plain pointers to the fixture's mutex, host and clock. A test keeps its
    // component in a local variable, which is destroyed before those members are.
    Configuration::Options o;
    o.mu = &mu;
    o.host = &host;
    o.log = base::Logger(logs);
    o.clock = &clock;
    o.dir = dir.path();
    o.readFile = [](const std::string& p) { return base::ReadRegularFile(p); };
    // Zero waits, so retries of a failing read cost a test no time.
    o.readRetries = {0ns, 0ns};
    // The tests that wait for a deferred save advance the fake clock by exactly this much; change
    // both together.
    o.saveDelay = 400ms;
    o.writeInject = std::move(writeInject);
    auto c = std::make_unique<Configuration>(std::move(o));
    std::lock_guard lk(mu);
    c->LoadLocked();
    return c;
  }

  TempDir dir;
  base::FakeClock clock;
  std::mutex mu;
  RecordingConfigHost host;
  std::shared_ptr<base::CaptureHandler> logs = std::make_shared<base::CaptureHandler>();
};

// The files are all absent here, and the empty call list shows that absence is not reported as
// damage. The identity file exists as soon as loading returns, without a timer having to fire.
TEST_F(ConfigurationTest, AFirstStartMakesAnIdentityAndAsksNothingOfTheHost) {
  auto c = make();
  EXPECT_TRUE(host.Take().empty());
  EXPECT_TRUE(Exists(dir.file("identity.json")));
  core::Identity id = c->Identity();
  EXPECT_FALSE(id.UID.empty());
  std::lock_guard lk(mu);
  EXPECT_EQ(c->UIDLocked(), id.UID);
}

TEST_F(ConfigurationTest, ADamagedFileIsHeldAsALogAndANotice) {
  // An opened but unclosed object is not valid JSON. Loading still succeeds, and the bookmarks
  // come back empty.
  WriteText(dir.file("bookmarks.json"), "{");
  auto c = make();
  EXPECT_EQ(host.Take(), (std::vector<std::string>{"log config file corrupt, using defaults",
                                                   "note settings_load"}));
  EXPECT_TRUE(c->GetBookmarks().empty());
}

TEST_F(ConfigurationTest, UpdateSettingsTellsTheHostWhatChanged) {
  auto c = make();
  Settings s = c->GetSettings();
  s.Nick = "Ann";
  ASSERT_FALSE(c->UpdateSettings(s));
  EXPECT_EQ(host.Take(), (std::vector<std::string>{"nick Ann", "applied"}));

  // s is still the copy from before the first update, with the nick "Ann", so this update differs
  // from the stored settings in the hotkeys and the nick.
  s.Hotkeys.PushToTalk = {Binding{{44}}};
  s.Nick = "  Bob ";  // normalised: the host hears of the stored form
  ASSERT_FALSE(c->UpdateSettings(s));
  EXPECT_EQ(host.Take(), (std::vector<std::string>{"nick Bob", "hotkeys", "applied", "settings"}));

  // Once the host reports closed, an update is refused with kErrShutDown before the host hears of
  // anything.
  host.isClosed = true;
  EXPECT_TRUE(base::Is(c->UpdateSettings(s), kErrShutDown));
  EXPECT_TRUE(host.Take().empty());
}

TEST_F(ConfigurationTest, APreferenceChangeMarksTheStateAndSavesLater) {
  auto c = make();
  uint64_t rev;
  {
    // The lock lives in its own block: std::mutex is not recursive, so it must be released before
    // a call that may take it.
    std::lock_guard lk(mu);
    rev = c->PrefsRevLocked();
  }
  ASSERT_FALSE(c->SetUserVolume("u1", 0.5f));
  EXPECT_EQ(host.Take(), (std::vector<std::string>{"dirty", "prefs"}));
  // The bit stays set until the 400 ms have passed; only then is the file written and the mask
  // back at 0.
  EXPECT_EQ(c->Dirty(), kSaveSettings);
  {
    std::lock_guard lk(mu);
    EXPECT_GT(c->PrefsRevLocked(), rev);
  }
  clock.Advance(400ms);
  EXPECT_EQ(c->Dirty(), 0u);
  EXPECT_NE(ReadText(dir.file("settings.json")).find("\"u1\""), std::string::npos);

  // The same value again changes nothing, but the playback is still synced.
  ASSERT_FALSE(c->SetUserVolume("u1", 0.5f));
  EXPECT_EQ(host.Take(), (std::vector<std::string>{"prefs"}));
  EXPECT_EQ(c->Dirty(), 0u);
  EXPECT_TRUE(base::Is(c->SetUserVolume("", 0.5f), kErrInvalidUID));
}

TEST_F(ConfigurationTest, NoDeferredSaveIsArmedOnceTheClientIsClosed) {
  auto c = make();
  // Closed only after loading, so the load itself runs as on a normal start.
  host.isClosed = true;
  {
    std::lock_guard lk(mu);
    c->SaveLaterLocked(kSaveSettings);
  }
  EXPECT_EQ(clock.PendingTimers(), 0u);
  // The change is not lost with the timer: its bit stays dirty, and SaveAtShutdown writes the file
  // and clears it.
  EXPECT_EQ(c->Dirty(), kSaveSettings);
  c->SaveAtShutdown();
  EXPECT_EQ(c->Dirty(), 0u);
  EXPECT_TRUE(Exists(dir.file("settings.json")));
}

TEST_F(ConfigurationTest, AFailedDeferredSaveNotifiesOnce) {
  // Captured by reference and false at first, so the identity file is written normally during
  // make; the failures begin when the test sets it.
  bool fail = false;
  auto c = make([&fail](base::AtomicWriteStep step) {
    return fail && step == base::AtomicWriteStep::kWrite ? EIO : 0;
  });
  fail = true;
  // Two different values, because setting the same volume again would not mark anything dirty and
  // the second round would have no save to fail.
  for (float v : {0.1f, 0.2f}) {
    ASSERT_FALSE(c->SetUserVolume("u1", v));
    clock.Advance(400ms);
  }
  // Both rounds fail and are logged, which gives the count of 2 below, but only the first brings a
  // "notify". The bit stays dirty, so the change still waits to be saved.
  EXPECT_EQ(host.Take(), (std::vector<std::string>{"dirty", "prefs", "notify settings_save",
                                                   "dirty", "prefs"}));
  EXPECT_EQ(c->Dirty(), kSaveSettings);
  EXPECT_EQ(logs->Count("save config"), 2u);
}

TEST_F(ConfigurationTest, ReplacingTheIdentityEndsTheSessionFirst) {
  auto c = make();
  const std::string before = c->Identity().UID;
  ASSERT_FALSE(c->RegenerateIdentity());
  // The order matters here: the session is ended before the change of identity is marked.
  EXPECT_EQ(host.Take(), (std::vector<std::string>{"disconnect", "dirty"}));
  EXPECT_NE(c->Identity().UID, before);
  // Text that does not parse returns an error and leaves the host alone, so a mistyped import does
  // not end the session.
  EXPECT_TRUE(c->ImportIdentity("nonsense"));
  EXPECT_TRUE(host.Take().empty());
}

TEST_F(ConfigurationTest, LastChannelsAndPinsAreKeptPerAddress) {
  auto c = make();
  // Held for the whole test, since each later call is a Locked one. Declared after c, it is
  // released before c is destroyed.
  std::lock_guard lk(mu);
  // The result tells whether the stored value changed: true for the first 5, false for the same 5
  // again.
  EXPECT_TRUE(c->SetLastChannelLocked("a:1", 5));
  EXPECT_FALSE(c->SetLastChannelLocked("a:1", 5));
  EXPECT_EQ(c->LastChannelsLocked().at("a:1"), 5u);
  EXPECT_EQ(c->DirtyLocked(), 0u);  // the caller schedules that save
  c->UpdatePinLocked("a:1", std::string(64, 'a'), "new");
  EXPECT_EQ(c->PinLocked("a:1"), std::string(64, 'a'));
  // Unlike the last channel, a new pin sets its own dirty bit.
  EXPECT_EQ(c->DirtyLocked(), kSaveKnownHosts);
  EXPECT_EQ(c->PinLocked("b:1"), "");
}

}  // namespace
}  // namespace voxharbor::core
