// The identity through the client: made when missing, the load matrix,
// unreadable and unmovable files, export, import and regeneration.
#include <gtest/gtest.h>

#include "client/core/client_test_fixture.h"
#include "client/signal/auth.h"

namespace voxharbor::core {
namespace {

// Checks where the client's identity comes from and when the identity file may be written. Most
// tests prepare a directory, build a client with make(), then compare the identity in memory, the
// notices, the log and the file's text. A missing file is created, a damaged one is moved to a
// backup and replaced, and one that can be neither read nor moved stays untouched while the
// session runs on a temporary identity. Import and regeneration replace the identity in memory and
// on disk together, so a second client built on the same directory shows what was really saved.
TEST_F(ClientTest, IdentityMissingIsMadeAndWritten) {
  auto c = make();
  Identity id = c->Identity();
  EXPECT_EQ(id.UID.size(), 22u);
  EXPECT_EQ(id.PubKey.size(), 44u);
  EXPECT_TRUE(ClientPeer::Notes(*c).empty());
  auto text = c->ExportIdentity();
  ASSERT_TRUE(text.ok());
  // The export text is the 14 characters "voxharbor-id1:" followed by the base64 seed, so cutting
  // them off gives the same string that the file holds.
  std::string seed = text->substr(14);
  EXPECT_EQ(ReadText(dir.file("identity.json")),
            "{\n  \"version\": 1,\n  \"seed\": \"" + seed + "\",\n  \"created\": " +
                std::to_string(clock.UnixMilli()) + "\n}");
  // The first client has to be gone before the second is built; the equal UID can then only come
  // from the file.
  c.reset();
  auto again = make();
  EXPECT_EQ(again->Identity().UID, id.UID);
}

TEST_F(ClientTest, IdentityLoadMatrix) {
  // 32 bytes encode to 43 characters plus one "=", so substr(0, 43) below drops just the padding.
  // The last bytes 07 07 end in "c" (28, binary 011100), whose low two bits carry no data.
  // Changing it to "f" (31, binary 011111) sets both bits and still decodes to the same 32 bytes.
  std::string good = base::Base64Encode(std::string(32, '\x07'));
  struct Case {
    const char* name;
    std::string content;
    // True means a backup, one notice and a new identity; false means the seed is used and the
    // file stays byte for byte the same.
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
  // Worked out from the raw seed without a client, so the comparison does not depend on the
  // loading under test.
  std::string goodUID = signal::UIDFromPubKey(KeyFromSeed(base::AsBytes(std::string(32, '\x07'))).PublicKey());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir d;
    WriteText(d.file("identity.json"), tc.content);
    Options o = options();
    o.ConfigDir = d.path();
    // The log is shared by all cases, and without clearing it the count of 1 below would include
    // earlier ones.
    logs->Clear();
    auto c = make(std::move(o));
    auto notes = ClientPeer::Notes(*c);
    if (!tc.damaged) {
      EXPECT_TRUE(notes.empty());
      EXPECT_EQ(c->Identity().UID, goodUID);
      // Loading must not rewrite a usable file into the client's own form: version 2, other key
      // case and unused bits all stay.
      EXPECT_EQ(ReadText(d.file("identity.json")), tc.content);
      continue;
    }
    // The backup name depends on the path and the test clock's time, which lets the test work it
    // out by itself.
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
    EXPECT_NE(ReadText(d.file("identity.json")).find(text->substr(14)), std::string::npos);
  }
}

// An unreadable file may still hold a good key, so it is neither replaced nor moved aside. The
// content "locked" is no valid identity either, but as the read fails it is reported as unreadable
// and not as damaged.
TEST_F(ClientTest, UnreadableIdentityIsTemporaryAndUntouched) {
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
  // Copied out because the client is destroyed before the two identities are compared.
  std::string uid1 = c1->Identity().UID;
  c1.reset();
  auto c2 = make();
  // A temporary identity is not stored anywhere, so each start makes a different one.
  EXPECT_NE(c2->Identity().UID, uid1);
  EXPECT_EQ(ReadText(dir.file("identity.json")), "locked");
  // A later import writes the file.
  auto text = c2->ExportIdentity();
  // The functions return an error that is true on failure, so ASSERT_FALSE means success.
  // Importing is an explicit request and may replace the file that loading had to leave alone,
  // even though the key is the one already in use.
  ASSERT_FALSE(c2->ImportIdentity(*text));
  EXPECT_NE(ReadText(dir.file("identity.json")), "locked");
}

TEST_F(ClientTest, BadSeedThatCannotBeMovedIsTemporary) {
  std::string content = "{\"version\":1,\"seed\":\"short\"}";
  WriteText(dir.file("identity.json"), content);
  // With every backup name taken the bad file cannot be moved. Writing a new identity would then
  // destroy its only copy, so the case ends like an unreadable file.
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
  // Set before make(), because a missing identity is created and written while the client is
  // built.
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
  // The failed write does not stop the client: it has a full identity for this session.
  EXPECT_EQ(c->Identity().UID.size(), 22u);
  EXPECT_FALSE(Exists(dir.file("identity.json")));
}

TEST_F(ClientTest, ExportImportRoundTripAcrossClients) {
  std::string text, uid, pub;
  {
    // The exporting client gets a directory of its own; in the shared one, b would simply load the
    // same file.
    TempDir other;
    Options o = options();
    o.ConfigDir = other.path();
    auto a = make(std::move(o));
    text = *a->ExportIdentity();
    uid = a->Identity().UID;
    pub = a->Identity().PubKey;
  }
  auto b = make();
  // Without this difference the equal UID after the import would prove nothing.
  EXPECT_NE(b->Identity().UID, uid);
  uint64_t rev = ClientPeer::Rev(*b);
  // Spaces and line breaks around the text are ignored, as they easily come along when it is
  // pasted.
  ASSERT_FALSE(b->ImportIdentity("  " + text + "\n"));
  EXPECT_EQ(b->Identity().UID, uid);
  EXPECT_EQ(b->Identity().PubKey, pub);
  EXPECT_GT(ClientPeer::Rev(*b), rev);
  EXPECT_EQ(*b->ExportIdentity(), text);
  b.reset();
  // A fresh client on the same directory shows that the import reached the file and not only the
  // memory.
  auto again = make();
  EXPECT_EQ(again->Identity().UID, uid);

  // Refusals change nothing.
  EXPECT_TRUE(base::Is(again->ImportIdentity("voxharbor-id2:" + text.substr(14)), kErrNotIdentity));
  // A wrong prefix and a bad key behind the right prefix give different errors; "abc" is too short
  // for a 32-byte seed.
  EXPECT_TRUE(base::Is(again->ImportIdentity("voxharbor-id1:abc"), kErrInvalidIdentityKey));
  EXPECT_EQ(again->Identity().UID, uid);
}

// A new identity counts only once it is on disk. If the write fails, both memory and file keep the
// previous one, or the user would be someone else after a restart.
TEST_F(ClientTest, RegenerateAndItsWriteFailure) {
  auto c = make();
  std::string uid = c->Identity().UID;
  ASSERT_FALSE(c->RegenerateIdentity());
  std::string uid2 = c->Identity().UID;
  EXPECT_NE(uid2, uid);
  // Taken after the successful change, so it is the text that must survive the failing one.
  std::string file = ReadText(dir.file("identity.json"));
  failWrite = true;
  base::Error err = c->RegenerateIdentity();
  ASSERT_TRUE(err);
  EXPECT_EQ(c->Identity().UID, uid2);  // the old identity stays
  EXPECT_EQ(ReadText(dir.file("identity.json")), file);
}

}  // namespace
}  // namespace voxharbor::core
