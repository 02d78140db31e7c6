// Saving the configuration: the deferred save, its failures and notices, and
// the certificate pins that must reach the disk.
#include <gtest/gtest.h>

#include <thread>

#include "client/core/client_test_fixture.h"

namespace voxharbor::core {
namespace {

TEST_F(ClientTest, DeferredSaveCoalescesChanges) {
  auto c = make();
  // Zeroed after make, so that only renames caused by the changes below are counted.
  renames = 0;
  ASSERT_FALSE(c->SetUserVolume("u1", 0.1f));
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
  // Dirty holds the bits of the files still to be written. It is 0 after a good save, and the
  // further second on the clock brings no second rename.
  EXPECT_EQ(ClientPeer::Config(*c).Dirty(), 0u);
  clock.Advance(1s);
  EXPECT_EQ(renames.load(), 1);
  // A change after the save arms a new one.
  ASSERT_FALSE(c->SetUserNote("u1", "hi"));
  clock.Advance(400ms);
  EXPECT_EQ(renames.load(), 2);
}

// A run is a row of failed saves, ended by one that succeeds. The four changes here fail, fail,
// succeed and fail, which gives 1, 1, 1 and 2 notices in total, while the log records each
// failure.
TEST_F(ClientTest, SaveFailureNoticeOncePerRun) {
  auto c = make();
  int n = 0;
  auto change = [&] {
    // The volume alternates between 0.3 and 0.4, so no call repeats the value already set. A
    // failed ASSERT inside the lambda leaves only the lambda, not the test.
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
  // rfind with position 0 can match only at the start, so this checks that the body begins with
  // the file name and the failed step.
  EXPECT_EQ(first.Body.rfind("settings.json: write ", 0), 0u) << first.Body;
  change();
  EXPECT_EQ(notices("settings_save").size(), 1u);
  EXPECT_EQ(logs->Count("save config"), 2u);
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
    if (name != "notify") return;
    entered.Close();
    // Bounded, so a fault shows as a failed expectation below, not a hang.
    EXPECT_TRUE(release.WaitFor(10s)) << "the blocked notice was never released";
  };
  failWrite = true;
  ASSERT_FALSE(c->SetUserVolume("u", 0.5f));
  // Declared before cleanup, which refers to them. Locals are destroyed in reverse order, so the
  // joins run before the thread destructors, which would end the program if a thread were still
  // joinable.
  std::thread advance, stopper;
  // Whatever fails below, the emitter is released and the threads end.
  struct Cleanup {
    base::Signal& release;
    std::thread& a;
    std::thread& b;
    ~Cleanup() {
      // The release has to come before the joins, since the advancing thread may be waiting for it
      // inside the hook.
      release.Close();
      if (a.joinable()) a.join();
      if (b.joinable()) b.join();
    }
  } cleanup{release, advance, stopper};
  // The fake clock runs the deferred save on the advancing thread.
  advance = std::thread([&] { clock.Advance(400ms); });
  // Shutdown may start only once the notice is held in the emitter; otherwise it could finish
  // first and the test would show nothing.
  ASSERT_TRUE(entered.WaitFor(10s)) << "the save notice never reached the emitter";
  base::Signal shut;
  stopper = std::thread([&] {
    c->Shutdown();
    shut.Close();
  });
  // The release signal is closed only by cleanup, so Shutdown has to return while the notice is
  // still blocked.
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
  EXPECT_EQ(ReadText(dir.file("settings.json")), before);
  // A failed write must also remove its temporary file, not just leave the old settings alone.
  for (const auto& name : FileNames(dir.path())) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
  // The bit stays set after the failure; that is what makes the write at shutdown include the
  // change to "v".
  EXPECT_EQ(ClientPeer::Config(*c).Dirty(), kSaveSettings);
  // Retried with the last write at shutdown.
  failWrite = false;
  c->Shutdown();
  EXPECT_NE(ReadText(dir.file("settings.json")).find("\"v\""), std::string::npos);
}

TEST_F(ClientTest, ShutdownStopsAPendingSaveAndWritesAtOnce) {
  auto c = make();
  renames = 0;
  ASSERT_FALSE(c->SetUserVolume("u", 0.5f));
  c->Shutdown();
  // Shutdown writes without waiting for the 400 ms delay, so the clock is not advanced before this
  // check.
  EXPECT_EQ(renames.load(), 1);
  EXPECT_NE(ReadText(dir.file("settings.json")).find("\"u\""), std::string::npos);
  // No deferred save is armed after shutdown began.
  {
    // SaveLaterLocked is called with the client's mutex held. The block ends the lock before the
    // clock moves, as a deferred save would run on this same thread inside Advance.
    std::lock_guard lk(ClientPeer::Mu(*c));
    ClientPeer::Config(*c).SaveLaterLocked(kSaveSettings);
  }
  clock.Advance(1s);
  EXPECT_EQ(renames.load(), 1);
}

TEST_F(ClientTest, PinsFollowTheVerdict) {
  auto c = make();
  const std::string a(64, 'a'), b(64, 'b');
  auto updatePin = [&](const std::string& fp, std::string_view verified) {
    std::lock_guard lk(ClientPeer::Mu(*c));
    ClientPeer::Config(*c).UpdatePinLocked("h:1", fp, verified);
  };
  // A "new" verdict stores the first pin for the address and marks the known hosts file for
  // saving.
  updatePin(a, "new");
  EXPECT_EQ(ClientPeer::Config(*c).Known().at("h:1"), a);
  EXPECT_EQ(ClientPeer::Config(*c).Dirty(), kSaveKnownHosts);
  clock.Advance(400ms);
  EXPECT_NE(ReadText(dir.file("known_hosts.json")).find(a), std::string::npos);

  renames = 0;
  updatePin(b, "pinned");  // never rewrites
  updatePin(a, "ca");      // same pin
  EXPECT_EQ(ClientPeer::Config(*c).Known().at("h:1"), a);
  EXPECT_EQ(ClientPeer::Config(*c).Dirty(), 0u);
  // A "ca" verdict with a different fingerprint replaces the pin. Together with the two calls
  // above, which leave Dirty at 0, this accounts for the single rename expected below.
  updatePin(b, "ca");
  EXPECT_EQ(ClientPeer::Config(*c).Known().at("h:1"), b);
  clock.Advance(400ms);
  EXPECT_EQ(renames.load(), 1);
}

TEST_F(ClientTest, TrustedPinThatCannotBeWrittenIsRetried) {
  auto c = make();
  const std::string fp(64, 'c');
  failWrite = true;
  // PinNow writes at once and returns the error. On failure the pin stays in memory and its dirty
  // bit stays set, so the deferred save tries again 400 ms later.
  base::Error err = ClientPeer::Config(*c).PinNow("h:1", fp);
  ASSERT_TRUE(err);
  EXPECT_EQ(logs->Count("pinned certificate not saved"), 1u);
  EXPECT_EQ(ClientPeer::Config(*c).Known().at("h:1"), fp);  // in use all the same
  EXPECT_EQ(ClientPeer::Config(*c).Dirty(), kSaveKnownHosts);
  failWrite = false;
  clock.Advance(400ms);
  EXPECT_NE(ReadText(dir.file("known_hosts.json")).find(fp), std::string::npos);
  EXPECT_EQ(ClientPeer::Config(*c).Dirty(), 0u);
  // The caller already has the error from PinNow, so no save notice is expected as well.
  EXPECT_TRUE(notices().empty());

  ASSERT_FALSE(ClientPeer::Config(*c).PinNow("h:2", fp));
  // The file is read without advancing the clock, which shows that a successful PinNow does not
  // rely on the deferred save.
  EXPECT_NE(ReadText(dir.file("known_hosts.json")).find("h:2"), std::string::npos);
}

}  // namespace
}  // namespace voxharbor::core
