// Configuration files damaged the way hand edits, backups and dotfile
// managers damage them, run through a start, saves and a second start as
// the product runs them (the core's own file reader).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "base/files.h"
#include "client/core/client.h"
#include "client/core/core_test_util.h"
#include "client/signal/auth.h"

namespace voxharbor::core {
namespace {

using namespace std::chrono_literals;

// The UTF-8 byte order mark, which some editors put before the text.
const std::string kBOM = "\xEF\xBB\xBF";
// Encodes the same 32 bytes that goodUID derives its key from; change the two together.
const std::string kSeedText = base::Base64Encode(std::string(32, '\x2a'));
const std::string kPin(64, 'a');

// ConfigFile: one of the five files, its good content and how a client
// shows that it was read.
struct ConfigFile {
  // Also the name of the file inside the config folder and of the link's target.
  const char* name;
  SaveFlags bit;  // 0 for identity.json
  std::string good;
  std::string truncated;
  std::string wrongType;
  // Looks for the one value that the good content sets, so it is false when the client runs on
  // defaults or on a temporary identity.
  std::function<bool(Client&)> loaded;
};

std::string goodUID() {
  // The temporary string lives until the end of the full expression, so the byte view stays valid
  // while the key is derived.
  return signal::UIDFromPubKey(KeyFromSeed(base::AsBytes(std::string(32, '\x2a'))).PublicKey());
}

const std::vector<ConfigFile>& configFiles() {
  // Built on the first call, from kPin and kSeedText, and shared by all rows afterwards.
  static const std::vector<ConfigFile> files = {
      {"settings.json", kSaveSettings, "{\"nick\":\"Marlin\"}", "{\"nick\":\"Marlin\"",
       "{\"nick\":[\"Marlin\"]}", [](Client& c) { return c.GetSettings().Nick == "Marlin"; }},
      {"bookmarks.json", kSaveBookmarks,
       "[{\"id\":\"b1\",\"name\":\"Home\",\"address\":\"example.org:7443\"}]",
       "[{\"id\":\"b1\",\"name\":\"Home\",\"address\":\"example.org:7443\"}",
       "{\"id\":\"b1\",\"name\":\"Home\"}",
       [](Client& c) {
         auto b = c.GetBookmarks();
         return b.size() == 1 && b[0].Name == "Home";
       }},
      {"known_hosts.json", kSaveKnownHosts, "{\"example.org:7443\":\"" + kPin + "\"}",
       "{\"example.org:7443\":\"" + kPin + "\"", "[\"example.org:7443\"]",
       [](Client& c) { return ClientPeer::Config(c).Known()["example.org:7443"] == kPin; }},
      {"state.json", kSaveState, "{\"lastChannels\":{\"example.org:7443\":5}}",
       "{\"lastChannels\":{\"example.org:7443\":5}", "{\"lastChannels\":[5]}",
       [](Client& c) { return ClientPeer::Config(c).LastChannels()["example.org:7443"] == 5; }},
      // The identity's odd forms still hold a whole seed: cut just after
      // it, and members of the wrong type around it.
      {"identity.json", 0, "{\"version\":1,\"seed\":\"" + kSeedText + "\",\"created\":5}",
       "{\"version\":1,\"seed\":\"" + kSeedText + "\"",
       "{\"version\":\"1\",\"seed\":\"" + kSeedText + "\",\"created\":\"yesterday\"}",
       [](Client& c) { return c.Identity().UID == goodUID(); }},
  };
  return files;
}

// What a start makes of the file.
enum class Outcome {
  kLoaded,      // read, no notice
  kDamaged,     // moved aside, defaults, "was damaged"
  kRepaired,    // the identity kept, the file moved aside and rewritten
  kUnreadable,  // defaults or a temporary identity, never written
};

// The truncated, BOM and wrong-type forms damage the content of a regular file. The others change
// what stands at the path: a link to nothing, a link to a good file, or a pipe.
enum class Form { kTruncated, kBOM, kWrongType, kDanglingLink, kGoodLink, kFIFO };

const char* formName(Form f) {
  switch (f) {
    case Form::kTruncated: return "truncated";
    case Form::kBOM: return "BOM";
    case Form::kWrongType: return "wrong type";
    case Form::kDanglingLink: return "dangling link";
    case Form::kGoodLink: return "good link";
    case Form::kFIFO: return "FIFO";
  }
  // The switch has no default, so a compiler can warn about a new form that lacks a name; this
  // return serves only values outside the enum.
  return "";
}

// The same damage ends differently for the identity. A truncated settings.json is replaced by
// defaults, but a truncated identity.json still holds its whole seed and is repaired. A BOM is
// read past in the other files, while in the identity it also leads to a rewrite.
Outcome expected(Form form, bool identity) {
  switch (form) {
    case Form::kTruncated:
    case Form::kWrongType: return identity ? Outcome::kRepaired : Outcome::kDamaged;
    case Form::kBOM: return identity ? Outcome::kRepaired : Outcome::kLoaded;
    case Form::kGoodLink: return Outcome::kLoaded;
    case Form::kDanglingLink:
    case Form::kFIFO: return Outcome::kUnreadable;
  }
  return Outcome::kLoaded;
}

bool isLink(const std::string& path, const std::string& target) {
  struct stat st {};
  // lstat looks at the link itself. stat would follow it, report the target's type and fail on a
  // dangling link.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  // readlink does not terminate the text, so the string is built from the returned length.
  return n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target;
}

bool isFIFO(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

class OddConfigFilesTest : public ::testing::Test {
 protected:
  // Sets no file reader of its own, so the client's default one meets the links and pipes. Returns
  // null after a failed start, which the caller must check.
  std::unique_ptr<Client> start(const std::string& dir) {
    Options o;
    o.ConfigDir = dir;
    o.Emitter = std::make_shared<RecordingEmitter>();
    o.Logger = base::Logger(logs);
    // Both starts of a row share this clock and nothing advances it, so times and backup names can
    // be worked out beforehand.
    o.clock = &clock;
    o.readRetries = std::vector<base::Duration>{0ns, 0ns};
    o.shutdownWait = 5s;
    auto r = Client::New(std::move(o));
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? std::move(*r) : nullptr;
  }

  base::FakeClock clock;
  std::shared_ptr<base::CaptureHandler> logs = std::make_shared<base::CaptureHandler>();
};

// The title a start-up notice has for the outcome, empty for none.
std::string noticeTitle(const ConfigFile& f, Outcome o) {
  const bool identity = f.bit == 0;
  switch (o) {
    case Outcome::kLoaded: return "";
    case Outcome::kRepaired: return "Identity file was repaired";
    // Damage to state.json brings no notice; for that file the test relies on the backup and the
    // loaded check.
    case Outcome::kDamaged: return f.bit == kSaveState ? "" : "Settings file was damaged";
    case Outcome::kUnreadable:
      if (identity) return "Identity could not be loaded";
      return f.bit == kSaveState ? "" : "Settings file could not be loaded";
  }
  return "";
}

TEST_F(OddConfigFilesTest, EachFileInEachOddFormAcrossTwoStarts) {
  // The pipe rows come last: a start that blocks on one hangs the rest.
  for (Form form : {Form::kTruncated, Form::kBOM, Form::kWrongType, Form::kDanglingLink,
                    Form::kGoodLink, Form::kFIFO}) {
    for (const ConfigFile& f : configFiles()) {
      SCOPED_TRACE(std::string(f.name) + ", " + formName(form));
      // Each row on its own: a failed assertion ends the row, not the table.
      [&] {
        const bool identity = f.bit == 0;
        const Outcome want = expected(form, identity);
        // A fresh root for each row. The config folder is a subfolder of it, so that the link
        // targets in "repo" and "unmounted" lie outside the folder the client manages.
        TempDir root;
        const std::string dir = root.file("cfg");
        const std::string path = dir + "/" + f.name;
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(root.file("repo").c_str(), 0700), 0);
        const std::string target = root.file("repo/") + f.name;
        // This folder is never created, which is what makes the link dangle.
        const std::string missing = root.file("unmounted/") + f.name;
        // Stays empty for the dangling link and the pipe, which have no content; no backup is
        // expected for them either.
        std::string original;
        switch (form) {
          case Form::kTruncated: original = f.truncated; break;
          case Form::kBOM: original = kBOM + f.good; break;
          case Form::kWrongType: original = f.wrongType; break;
          case Form::kGoodLink: original = f.good; break;
          default: break;
        }
        if (form == Form::kFIFO) {
          ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else if (form == Form::kDanglingLink) {
          ASSERT_EQ(::symlink(missing.c_str(), path.c_str()), 0);
        } else if (form == Form::kGoodLink) {
          WriteText(target, original);
          ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        } else {
          WriteText(path, original);
        }
        // Worked out before the start, and equal to the name the client picks because the fake
        // clock stands still.
        const std::string backup = BackupBase(path, clock.WallNow()) + ".bak";
        // Checks something only for the pipe and the dangling link and does nothing in other rows.
        // Both must still be what they were, and a save through the link must not have created the
        // missing folder.
        auto untouched = [&] {
          if (form == Form::kFIFO) {
            EXPECT_TRUE(isFIFO(path));
          }
          if (form == Form::kDanglingLink) {
            EXPECT_TRUE(isLink(path, missing));
            EXPECT_FALSE(Exists(root.file("unmounted")));
          }
        };

        // First start.
        logs->Clear();
        auto c = start(dir);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(f.loaded(*c), want == Outcome::kLoaded || want == Outcome::kRepaired);
        // A file that could not be read is barred from saving by its bit. The identity has bit 0,
        // so 0 is expected for it whatever the outcome.
        EXPECT_EQ(ClientPeer::Config(*c).NoSave(), want == Outcome::kUnreadable ? f.bit : 0u);
        auto notes = ClientPeer::Notes(*c);
        const std::string title = noticeTitle(f, want);
        if (title.empty()) {
          // The streamed notes[0] is evaluated only when the expectation fails, that is, when
          // there is an element to read.
          EXPECT_TRUE(notes.empty()) << notes[0].Title;
        } else {
          ASSERT_EQ(notes.size(), 1u);
          EXPECT_EQ(notes[0].Title, title);
        }
        if (want == Outcome::kDamaged || want == Outcome::kRepaired) {
          // The backup holds the old bytes exactly, including the BOM where there was one.
          EXPECT_EQ(ReadText(backup), original);
        } else {
          EXPECT_FALSE(Exists(backup));
        }
        if (want == Outcome::kRepaired) {
          EXPECT_EQ(notes[0].Params,
                    (std::map<std::string, std::string>{
                        {"problem", "repaired"}, {"file", path}, {"backup", backup}}));
          EXPECT_EQ(notes[0].Level, "warn");
          EXPECT_EQ(notes[0].Body, path +
                                       " was partly damaged and has been rewritten; your "
                                       "identity was kept. The old file was saved as " +
                                       backup + ".");
          EXPECT_EQ(logs->Count("identity file repaired"), 1u);
          // The rewritten file takes its creation time from the clock in each repaired form, even
          // for the BOM row, whose text held a created value of 5. The seed is the old one.
          EXPECT_EQ(ReadText(path), "{\n  \"version\": 1,\n  \"seed\": \"" + kSeedText +
                                        "\",\n  \"created\": " + std::to_string(clock.UnixMilli()) +
                                        "\n}");
        }
        if (want == Outcome::kUnreadable) {
          EXPECT_EQ(logs->Count(identity ? "identity file unreadable; using a temporary identity "
                                           "and leaving the file untouched"
                                         : "config file unreadable; using defaults without "
                                           "overwriting it"),
                    1u);
        }
        untouched();
        // Kept for the second start, where a temporary identity has to differ from this one.
        const std::string firstUID = c->Identity().UID;

        // Saves.
        if (identity) {
          if (want != Outcome::kUnreadable) {
            // Importing the identity's own exported text causes a save without changing the key,
            // so the second start can still look for the same UID.
            auto text = c->ExportIdentity();
            ASSERT_TRUE(text.ok());
            EXPECT_FALSE(c->ImportIdentity(*text));
          }
        } else {
          // An explicit save of an unreadable file must be refused with an error, not silently
          // skipped.
          base::Error err = ClientPeer::Config(*c).SaveNow(f.bit);
          if (want == Outcome::kUnreadable) {
            EXPECT_TRUE(base::Is(err, kErrCouldNotBeRead)) << err.Message();
          } else {
            EXPECT_FALSE(err) << err.Message();
          }
          // Marks the file dirty so that the shutdown below has something to write. In the
          // unreadable rows this shows that shutdown leaves the link or pipe alone as well. The
          // lock ends with this block, before the client is destroyed.
          std::lock_guard lk(ClientPeer::Mu(*c));
          ClientPeer::Config(*c).SaveLaterLocked(f.bit);
        }
        c.reset();  // shutdown writes what is dirty
        untouched();
        if (form == Form::kGoodLink) {
          // Saving goes through the link: it still points to the same target, and the target holds
          // the new text. The content differs from the compact original because the client writes
          // indented JSON.
          EXPECT_TRUE(isLink(path, target));
          EXPECT_NE(ReadText(target), original);  // rewritten in the file form
          EXPECT_EQ(ModeOf(target), 0600u);
        }
        // The identity is left out because its rewritten file was already compared in full after
        // the first start.
        if (form == Form::kBOM && !identity) {
          EXPECT_FALSE(ReadText(path).starts_with(kBOM));
        }

        // Second start: what was kept is read, what was repaired or reset
        // is quiet, what could not be read still cannot.
        logs->Clear();
        auto again = start(dir);
        ASSERT_NE(again, nullptr);
        // A damaged file stays on defaults here too: its old content is now only in the backup.
        EXPECT_EQ(f.loaded(*again), want == Outcome::kLoaded || want == Outcome::kRepaired);
        auto notesAgain = ClientPeer::Notes(*again);
        // Only the unreadable file repeats its notice, since nothing about it was changed;
        // state.json has an empty title and stays quiet.
        if (want == Outcome::kUnreadable && !title.empty()) {
          ASSERT_EQ(notesAgain.size(), 1u);
          EXPECT_EQ(notesAgain[0].Title, title);
        } else {
          EXPECT_TRUE(notesAgain.empty()) << notesAgain[0].Title;
        }
        if (identity && want == Outcome::kUnreadable) {
          EXPECT_NE(again->Identity().UID, firstUID);  // temporary each time
        }
        // Destroyed before the last check, so that the second shutdown is covered as well.
        again.reset();
        untouched();
      }();
    }
  }
}

}  // namespace
}  // namespace voxharbor::core
