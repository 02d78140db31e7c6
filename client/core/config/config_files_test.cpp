// The store matrix: every configuration file missing, damaged, unreadable
// or stuck in place, and what the client reads and writes for each.
#include <gtest/gtest.h>

#include "client/core/client_test_fixture.h"

namespace voxharbor::core {
namespace {

// Runs the same failures over each configuration file in a table and checks what the client reads,
// reports and writes. A damaged file is moved to a backup, after which saving works again; a file
// that cannot be read or moved is blocked from saving until a restart. The table cases use a
// directory each, so one file's trouble does not show up in the next. The last tests cover
// flushing the settings on request and the limit on remembered servers.
struct FileCase {
  const char* name;
  // The file's flag in the save calls, and the bit that NoSave() shows when its saving is blocked.
  SaveFlags bit;
  // Text that must count as damaged, either because it is not JSON or because it has the wrong
  // shape.
  const char* damaged;
  bool notice;  // "state.json" raises none
};

// Each file is damaged in another way: empty text, an object in place of a list, a list cut short,
// and valid JSON with a number where a map belongs. An empty file is thus damaged, not missing.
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
  EXPECT_TRUE(ClientPeer::Config(*c).Known().empty());
  EXPECT_TRUE(ClientPeer::Notes(*c).empty());
  EXPECT_EQ(ClientPeer::Config(*c).NoSave(), 0u);
  // Missing files are the normal first start, so they are not even logged.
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
    logs->Clear();
    auto c = make(std::move(o));
    std::string backup = BackupBase(d.file(f.name), clock.WallNow()) + ".bak";
    // The file is moved, not copied, and loading does not write a new one in its place.
    EXPECT_FALSE(Exists(d.file(f.name)));
    EXPECT_EQ(ReadText(backup), f.damaged);
    // The old content is kept in the backup, so saving under this name stays allowed.
    EXPECT_EQ(ClientPeer::Config(*c).NoSave(), 0u);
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
    EXPECT_FALSE(ClientPeer::Config(*c).SaveNow(f.bit));
    EXPECT_TRUE(Exists(d.file(f.name)));
  }
}

TEST_F(ClientTest, UnreadableFilesAreNeverOverwritten) {
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.name);
    TempDir d;
    Options o = options();
    o.ConfigDir = d.path();
    WriteText(d.file(f.name), "precious");
    // The whole path is given because the file is in this case's own directory and not in the
    // fixture's.
    failPath(d.file(f.name));
    logs->Clear();
    auto c = make(std::move(o));
    // A read is tried three times before the file counts as unreadable, so a short disturbance
    // need not cost the user the settings.
    EXPECT_EQ(readsOf(d.file(f.name)), 3);  // read three times
    // Exactly this file's bit is set; the other files can still be saved.
    EXPECT_EQ(ClientPeer::Config(*c).NoSave(), f.bit);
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
    // Saving at once is refused with an error the caller can show.
    base::Error err = ClientPeer::Config(*c).SaveNow(f.bit);
    EXPECT_TRUE(base::Is(err, kErrCouldNotBeRead));
    EXPECT_EQ(err.Message(), std::string(f.name) +
                                 " could not be read at startup and is not overwritten until restart");
    {
      std::lock_guard lk(ClientPeer::Mu(*c));
      // The delayed way is tried as well, with the lock held as the call requires. Shutdown comes
      // next, and even a save still waiting then must leave "precious" in place.
      ClientPeer::Config(*c).SaveLaterLocked(f.bit);
    }
    c->Shutdown();
    EXPECT_EQ(ReadText(d.file(f.name)), "precious");
  }
}

// Resetting a damaged file is allowed only once its content is kept elsewhere. If the move fails,
// the file is treated like an unreadable one and its saving is blocked.
TEST_F(ClientTest, DamagedFileThatCannotBeMovedCountsAsUnreadable) {
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.name);
    TempDir d;
    Options o = options();
    o.ConfigDir = d.path();
    WriteText(d.file(f.name), f.damaged);
    std::string b = BackupBase(d.file(f.name), clock.WallNow());
    WriteText(b + ".bak", "x");
    // The names tried are base.bak and then base-2.bak to base-100.bak, 100 in all. With each of
    // them taken, no free name is left.
    for (int i = 2; i <= 100; ++i) WriteText(b + "-" + std::to_string(i) + ".bak", "x");
    auto c = make(std::move(o));
    EXPECT_EQ(ReadText(d.file(f.name)), f.damaged);
    EXPECT_EQ(ClientPeer::Config(*c).NoSave(), f.bit);
    auto notes = ClientPeer::Notes(*c);
    if (!f.notice) continue;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Title, "Settings file could not be loaded");
    EXPECT_NE(notes[0].Params.at("detail").find(
                  "could not be moved aside (no free backup name for " + d.file(f.name) + ")"),
              std::string::npos)
        << notes[0].Params.at("detail");
    // Shutting down must not write the defaults over the file either.
    c->Shutdown();
    EXPECT_EQ(ReadText(d.file(f.name)), f.damaged);
  }
}

TEST_F(ClientTest, FlushSettingsReportsTheUnreadableFile) {
  // The content is valid, so it is the failing read alone that blocks the save.
  WriteText(dir.file("settings.json"), "{\"nick\":\"kept\"}");
  failRead("settings.json");
  auto c = make();
  base::Error err = c->FlushSettings();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "settings.json could not be read at startup and is not overwritten until restart");
  EXPECT_EQ(ReadText(dir.file("settings.json")), "{\"nick\":\"kept\"}");
}

TEST_F(ClientTest, FlushSettingsWritesAtOnce) {
  auto c = make();
  // A flush writes even though nothing has changed, while a plain start leaves the file missing.
  EXPECT_FALSE(c->FlushSettings());
  EXPECT_TRUE(Exists(dir.file("settings.json")));
  failWrite = true;
  base::Error err = c->FlushSettings();
  ASSERT_TRUE(err);
  // rfind with position 0 matches only at the start, so this checks the beginning of the message
  // and leaves the system's part open.
  EXPECT_EQ(err.Message().rfind("settings.json: write ", 0), 0u) << err.Message();
  EXPECT_TRUE(notices("settings_save").empty());  // the caller reports it
}

TEST_F(ClientTest, KnownHostsNullAndStateEntries) {
  // A JSON null counts as an empty list of hosts, not as damage, so there is no notice.
  WriteText(dir.file("known_hosts.json"), "null");
  std::string servers;
  for (int i = 0; i < 70; ++i) {
    if (i) servers += ",";
    // The values run from 1 to 70 and are never 0. A zero after loading would therefore mean that
    // the key "DMSeen" was not matched.
    servers += "\"h" + std::to_string(i) + ":9987\":{\"DMSeen\":" + std::to_string(i + 1) + "}";
  }
  // Keys in any letter case.
  WriteText(dir.file("state.json"), "{\"LastChannels\":{\"a:1\":7},\"SERVERS\":{" + servers +
                                        ",\"nul:1\":null,\"\":{\"dmSeen\":1}}}");
  auto c = make();
  EXPECT_TRUE(ClientPeer::Config(*c).Known().empty());
  EXPECT_TRUE(ClientPeer::Notes(*c).empty());
  EXPECT_EQ(ClientPeer::Config(*c).LastChannels(), (std::map<std::string, uint64_t>{{"a:1", 7}}));
  auto srv = ClientPeer::Config(*c).ServerStates();
  // Of the 70 valid servers 64 are kept. The null entry and the one with an empty address are
  // dropped.
  EXPECT_EQ(srv.size(), 64u);
  EXPECT_EQ(srv.count("nul:1"), 0u);
  EXPECT_EQ(srv.count(""), 0u);
  for (const auto& [addr, st] : srv) EXPECT_GT(st.DmSeen, 0u) << addr;
}

TEST_F(ClientTest, ServerStateEvictsTheLeastRecentlyUsed) {
  auto c = make();
  // The calls below expect the client's lock to be held, and the references they return are used
  // under it.
  std::lock_guard lk(ClientPeer::Mu(*c));
  // This fills the table to its limit of 64, with use times from 1000 for s0 to 1063 for s63.
  for (int i = 0; i < 64; ++i) {
    ClientPeer::Config(*c).ServerStateLocked("s" + std::to_string(i)).Used = 1000 + i;
  }
  ClientPeer::Config(*c).ServerStateLocked("s10").Used = 5;  // the oldest
  // A 65th server needs room, and s10 with its use time of 5 is the one to go.
  ClientPeer::Config(*c).ServerStateLocked("new");
  // s0 was added first and sorts first, so it would be lost if either order decided. Asking for a
  // lost server would make a new entry, and the 1000 shows that this is still the old one.
  auto& s0 = ClientPeer::Config(*c).ServerStateLocked("s0");
  EXPECT_EQ(s0.Used, 1000);  // still there
}

}  // namespace
}  // namespace voxharbor::core
