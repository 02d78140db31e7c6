/*
 * Checks the save flags, loading with its retries and its handling of damaged files, the text form
 * of the files and the cleaning of server state. The loading tests pass their own read function,
 * mostly to count the reads, and use zero delays or none, so they never sleep. Where a real folder
 * matters, a TempDir supplies it.
 */
#include "client/core/config/store.h"

#include <gtest/gtest.h>

#include "client/core/core_test_util.h"

namespace voxharbor::core {
namespace {

using namespace std::chrono_literals;

TEST(StoreTest, SaveFlagNames) {
  EXPECT_EQ(SaveFlagNames(kSaveAll),
            (std::vector<std::string>{"settings.json", "bookmarks.json", "known_hosts.json",
                                      "state.json"}));
  EXPECT_EQ(SaveFlagNames(kSaveState | kSaveSettings),
            (std::vector<std::string>{"settings.json", "state.json"}));
}

// An I/O error is not "does not exist", so it is retried: one first read and one for each of the
// two delays makes three. The error comes back as it was, not wrapped in a CorruptError.
TEST(StoreTest, LoadJSONRetriesThenGivesUp) {
  TempDir dir;
  int reads = 0;
  base::Error eio = base::MakePathError("read", dir.file("x.json"), EIO);
  ReadFunc read = [&](const std::string&) -> base::Result<base::Bytes> {
    ++reads;
    return eio;
  };
  std::map<std::string, std::string> m;
  LoadOutcome r = LoadJSON(read, dir.path(), "x.json", DecodeInto(m), {0ns, 0ns},
                           std::chrono::system_clock::now());
  EXPECT_FALSE(r.loaded);
  EXPECT_TRUE(r.err == eio);
  EXPECT_EQ(reads, 3);
}

TEST(StoreTest, LoadJSONSecondReadSucceeds) {
  TempDir dir;
  int reads = 0;
  ReadFunc read = [&](const std::string&) -> base::Result<base::Bytes> {
    if (++reads == 1) return base::MakePathError("read", "x", EIO);
    return base::ToBytes(R"({"a":"b"})");
  };
  std::map<std::string, std::string> m;
  LoadOutcome r = LoadJSON(read, dir.path(), "x.json", DecodeInto(m), {0ns, 0ns},
                           std::chrono::system_clock::now());
  EXPECT_TRUE(r.loaded);
  EXPECT_FALSE(r.err);
  // Success ends the loop, so the second delay stays unused.
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(m.at("a"), "b");
}

TEST(StoreTest, MissingIsNotAnErrorAndNotRetried) {
  TempDir dir;
  int reads = 0;
  // Uses the real ReadFile on an empty folder, so the test also covers that its error is
  // recognised as "does not exist".
  ReadFunc read = [&](const std::string& p) {
    ++reads;
    return base::ReadFile(p);
  };
  std::map<std::string, std::string> m;
  LoadOutcome r = LoadJSON(read, dir.path(), "x.json", DecodeInto(m), {0ns, 0ns},
                           std::chrono::system_clock::now());
  EXPECT_FALSE(r.loaded);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(reads, 1);
}

TEST(StoreTest, CorruptIsMovedAsideAndTargetKept) {
  TempDir dir;
  // "a" fits the string map, but the number in "b" does not, so decoding fails after a valid
  // member.
  WriteText(dir.file("x.json"), R"({"a": "secret-value", "b": 5})");
  std::map<std::string, std::string> m{{"keep", "me"}};
  // Taken once and used twice: the backup name is derived from this time, and a second clock
  // reading could give another name.
  auto now = std::chrono::system_clock::now();
  LoadOutcome r = LoadJSON([](const std::string& p) { return base::ReadFile(p); }, dir.path(),
                           "x.json", DecodeInto(m), {}, now);
  ASSERT_TRUE(r.err);
  const CorruptError* c = base::As<CorruptError>(r.err);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->moved);
  EXPECT_EQ(c->backup, BackupBase(dir.file("x.json"), now) + ".bak");
  EXPECT_TRUE(Exists(c->backup));
  EXPECT_FALSE(Exists(dir.file("x.json")));
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"keep", "me"}}));  // half-decoded is dropped
  EXPECT_EQ(r.err.Message().find("secret"), std::string::npos);
  // rfind from position 0 can match only at the start, so this checks the beginning of the
  // message.
  EXPECT_EQ(r.err.Message().rfind("x.json is corrupt (", 0), 0u);
  EXPECT_NE(r.err.Message().find("); moved to " + c->backup), std::string::npos);
}

TEST(StoreTest, EncodeFileTextEscapesLikeTheClassicMapping) {
  base::json::Json j = {{"a", "<b>&\xE2\x80\xA8"}, {"n", 1}};
  auto text = EncodeFileText(j);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "{\n  \"a\": \"\\u003cb\\u003e\\u0026\\u2028\",\n  \"n\": 1\n}");
}

TEST(StoreTest, SanitizeServerState) {
  ServerState s;
  for (int i = 0; i < 120; ++i) s.OpenDms.push_back({"u" + std::to_string(i), ""});
  s.OpenDms.insert(s.OpenDms.begin(), SavedDM{"u5", "first"});
  s.OpenDms.insert(s.OpenDms.begin(), SavedDM{"", "empty"});
  // After the two inserts the list starts with the empty id, then "u5", then "u0", so index 2 is
  // "u0". Cleaning drops the empty id and the later "u5"; the 100 kept entries are the first "u5",
  // "u0" to "u4" and "u6" to "u99".
  s.OpenDms[2].Nick = std::string(40, 'n');
  s.DmUnread = {{"zero", 0}, {"many", 12000}, {"", 3}, {std::string(65, 'x'), 3}, {"ok", 2}};
  SanitizeServerState(s);
  ASSERT_EQ(s.OpenDms.size(), 100u);
  EXPECT_EQ(s.OpenDms[0].Uid, "u5");
  EXPECT_EQ(s.OpenDms[0].Nick, "first");
  EXPECT_EQ(s.OpenDms[1].Uid, "u0");
  EXPECT_EQ(s.OpenDms[1].Nick.size(), 32u);
  EXPECT_EQ(s.DmUnread, (std::map<std::string, int>{{"many", 9999}, {"ok", 2}}));
}

}  // namespace
}  // namespace voxharbor::core
