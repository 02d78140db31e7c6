/*
 * Checks the storage of screen-cast restore tokens against real files: time text, labels, keys,
 * file location, and the list that a TokenStore keeps in JSON. The store tests share a pattern: a
 * Fixture supplies a fresh folder and a predictable clock, entries go in through Put or through
 * hand-written JSON, and the result is read back through List, Get or the raw file. The ticking
 * clock makes list order predictable, since the newest entry comes first. Tests that write the
 * file by hand must create the cfg folder first, while Put creates it itself.
 */
#include "client/screen/tokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/files.h"
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace voxharbor::screen {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vh-screen-XXXXXX").string();
    // mkdtemp replaces the X characters inside tmpl and returns a pointer into that same buffer,
    // so the name is copied into path_ before tmpl goes away.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error code passed in, a failed removal is reported there instead of thrown, which
    // matters because an exception leaving a destructor ends the process.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string path() const { return path_; }

 private:
  std::string path_;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Opening does not create missing folders, so the parent must exist. The stream closes at the end
// of the function, so a following read sees the whole text.
void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

TokenTime At(int64_t unix, int32_t nanos = 0, int32_t offset = 0) {
  TokenTime t;
  t.unix = unix;
  t.nanos = nanos;
  t.offset = offset;
  return t;
}

// A store whose clock advances one second per reading.
struct Fixture {
  // Members are set up in this order: file needs dir, and store needs both file and clock.
  // Destruction runs backwards, so the folder is removed after the store is gone.
  TempDir dir;
  std::string file = dir.path() + "/cfg/screen-tokens.json";
  int64_t clock = 1765000000;
  // The lambda holds this, so the clock it advances is that of the very object it was built in.
  // The first reading is 1765000000, the next 1765000001.
  TokenStore store{file, [this] { return At(clock++); }};
};

// Leaves key and used at their defaults, so Put has to choose the key and read the clock. With pos
// false the entry counts as having no position, even though x and y are 0.
TokenEntry Monitor(std::string token, int w, int h, int x = 0, int y = 0, bool pos = false) {
  TokenEntry e;
  e.token = std::move(token);
  e.kind = "monitor";
  e.label = PortalLabel("monitor", w, h);
  e.w = w;
  e.h = h;
  e.x = x;
  e.y = y;
  e.hasPos = pos;
  return e;
}

// Reduces a list to its tokens, so a test can compare membership and order in one step.
std::vector<std::string> Tokens(const std::vector<TokenEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.token);
  return out;
}

TEST(TokenTime, FormatAndParse) {
  struct Case {
    TokenTime t;
    const char* text;
  };
  // The seconds count in UTC and the offset merely shifts the text: 1765843201 is 00:00:01 on 16
  // December, so -16200 seconds (minus 4:30) shows 19:30:01 on the day before. Fractions lose
  // their trailing zeros, so 500000000 nanoseconds becomes ".5". A default TokenTime is year 1,
  // not 1970.
  const Case cases[] = {
      {At(0), "1970-01-01T00:00:00Z"},
      {At(1765843201, 500000000, 3600), "2025-12-16T01:00:01.5+01:00"},
      {At(1765843201, 123456789, -16200), "2025-12-15T19:30:01.123456789-04:30"},
      {At(1765843201, 1000), "2025-12-16T00:00:01.000001Z"},
      {TokenTime{}, "0001-01-01T00:00:00Z"},
      {At(951782400), "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.Format(), c.text);
    TokenTime back;
    ASSERT_TRUE(TokenTime::Parse(c.text, back)) << c.text;
    EXPECT_EQ(back, c.t) << c.text;
  }
  EXPECT_TRUE(TokenTime{}.IsZero());
}

TEST(TokenTime, RefusesMalformed) {
  // Among the near misses are 29 February in a year that is not a leap year, a dot without digits,
  // ten fraction digits where nine are the finest unit, an offset without its colon, and text
  // after a complete time.
  for (const char* bad :
       {"", "2025-12-16", "2025-12-16T00:00:00", "2025-13-01T00:00:00Z",
        "2025-02-29T00:00:00Z", "2025-12-16T24:00:00Z", "2025-12-16T00:00:00.Z",
        "2025-12-16T00:00:00.1234567890Z", "2025-12-16T00:00:00+0100",
        "2025-12-16T00:00:00Zx", "2025-12-16 00:00:00Z", "yesterday"}) {
    TokenTime t;
    EXPECT_FALSE(TokenTime::Parse(bad, t)) << bad;
  }
}

TEST(PortalLabel, Table) {
  EXPECT_EQ(PortalLabel("monitor", 1920, 1080), "Monitor 1920\u00d71080");
  // One zero dimension is enough to leave the size out of the label.
  EXPECT_EQ(PortalLabel("monitor", 0, 1080), "Monitor");
  EXPECT_EQ(PortalLabel("window", 0, 0), "App");
  EXPECT_EQ(PortalLabel("window", 800, 600), "App 800\u00d7600");
  // The kind "portal" gets the same wording as "monitor".
  EXPECT_EQ(PortalLabel("portal", 2560, 1440), "Monitor 2560\u00d71440");
}

TEST(NewTokenKey, TwelveHexDigits) {
  std::string k = NewTokenKey();
  ASSERT_EQ(k.size(), 12u);
  EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two calls in a row must differ, so the key cannot be a constant.
  EXPECT_NE(NewTokenKey(), k);
}

TEST(ConfigDir, Table) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* dir;
    const char* file;
  };
  // The first match wins: the program's own variable, then XDG_CONFIG_HOME, then HOME. A relative
  // XDG_CONFIG_HOME gives no folder at all, even with HOME set, and the file then lands in TMPDIR,
  // or in /tmp when that is unset too.
  const Case cases[] = {
      {{{"VOXHARBOR_CONFIG_DIR", "/c"}, {"HOME", "/h"}}, "/c", "/c/screen-tokens.json"},
      {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/voxharbor",
       "/x/voxharbor/screen-tokens.json"},
      {{{"HOME", "/h"}}, "/h/.config/voxharbor", "/h/.config/voxharbor/screen-tokens.json"},
      {{{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}, {"TMPDIR", "/t"}}, "",
       "/t/screen-tokens.json"},
      {{}, "", "/tmp/screen-tokens.json"},
  };
  for (const auto& c : cases) {
    // Unset variables read as an empty string, so the functions under test see no difference
    // between unset and empty.
    Getenv env = [&](const char* n) {
      auto it = c.env.find(n);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(DefaultConfigDir(env), c.dir);
    EXPECT_EQ(TokenFilePath(env), c.file);
  }
}

TEST(TokenStore, MissingFileIsEmpty) {
  Fixture f;
  EXPECT_TRUE(f.store.List().empty());
  EXPECT_FALSE(f.store.Get("abc").has_value());
  // Remove returns something that tests false when there was no error, so removing an absent key
  // counts as success.
  EXPECT_FALSE(f.store.Remove("abc"));
  EXPECT_FALSE(fs::exists(f.file));
}

TEST(TokenStore, PutWritesGoldenFile) {
  Fixture f;
  auto e = Monitor("tok-1", 2560, 1440, 0, 0, true);
  // The key is given here so that the file text can be compared byte for byte.
  e.key = "0123456789ab";
  auto key = f.store.Put(e);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_EQ(*key, "0123456789ab");
  TokenEntry w;
  w.key = "ba9876543210";
  w.token = "tok-\"2\"";
  w.kind = "window";
  w.label = "App";
  // This time is set by the caller and is kept as it is. It lies about nine days after the
  // fixture's clock, so this entry comes first in the file although it was stored second.
  w.used = At(1765843201, 250000000, 3600);
  ASSERT_TRUE(f.store.Put(w).ok());
  // Zero numbers and a false has_pos are left out: the monitor at 0,0 has has_pos but no x or y.
  // Its used time is the first clock reading, 1765000000. The text ends without a newline.
  EXPECT_EQ(ReadAll(f.file),
            "{\n"
            "  \"version\": 1,\n"
            "  \"sources\": [\n"
            "    {\n"
            "      \"key\": \"ba9876543210\",\n"
            "      \"token\": \"tok-\\\"2\\\"\",\n"
            "      \"kind\": \"window\",\n"
            "      \"label\": \"App\",\n"
            "      \"used\": \"2025-12-16T01:00:01.25+01:00\"\n"
            "    },\n"
            "    {\n"
            "      \"key\": \"0123456789ab\",\n"
            "      \"token\": \"tok-1\",\n"
            "      \"kind\": \"monitor\",\n"
            "      \"label\": \"Monitor 2560\u00d71440\",\n"
            "      \"w\": 2560,\n"
            "      \"h\": 1440,\n"
            "      \"has_pos\": true,\n"
            "      \"used\": \"2025-12-06T05:46:40Z\"\n"
            "    }\n"
            "  ]\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat(f.file.c_str(), &st), 0);
  // Put creates both the file and its folder, and neither may grant rights to group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((f.dir.path() + "/cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto got = f.store.Get("ba9876543210");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, w);
}

TEST(TokenStore, EmptyTokenFailsBeforeReading) {
  Fixture f;
  EXPECT_EQ(f.store.Put(Monitor("", 10, 10)).error(), kErrEmptyToken);
  EXPECT_EQ(kErrEmptyToken.Message(), "screen: empty restore token");
  // The refusal comes before anything is created on disk.
  EXPECT_FALSE(fs::exists(f.file));
}

TEST(TokenStore, SameChoiceKeepsKeyReplacesTokenMovesToFront) {
  Fixture f;
  auto k1 = f.store.Put(Monitor("a", 1920, 1080));
  auto k2 = f.store.Put(Monitor("b", 2560, 1440));
  ASSERT_TRUE(k1.ok() && k2.ok());
  EXPECT_NE(*k1, *k2);
  EXPECT_EQ(Tokens(f.store.List()), (std::vector<std::string>{"b", "a"}));
  // Same kind, size and position as "a", so this is the same choice with a newer token. It takes
  // over the old key, and its later clock reading moves it to the front.
  auto k3 = f.store.Put(Monitor("a2", 1920, 1080));
  ASSERT_TRUE(k3.ok());
  EXPECT_EQ(*k3, *k1);
  auto list = f.store.List();
  EXPECT_EQ(Tokens(list), (std::vector<std::string>{"a2", "b"}));
  EXPECT_EQ(list[0].key, *k1);
}

TEST(TokenStore, DifferentPositionIsAnotherChoice) {
  Fixture f;
  ASSERT_TRUE(f.store.Put(Monitor("a", 1920, 1080, 0, 0, true)).ok());
  ASSERT_TRUE(f.store.Put(Monitor("b", 1920, 1080, 1920, 0, true)).ok());
  // A missing position is not the same as position 0,0, so this does not replace "a".
  ASSERT_TRUE(f.store.Put(Monitor("c", 1920, 1080)).ok());  // no position given
  EXPECT_EQ(Tokens(f.store.List()), (std::vector<std::string>{"c", "b", "a"}));
}

TEST(TokenStore, GivenKeyReplacesThatEntryAndSameChoice) {
  Fixture f;
  auto ka = f.store.Put(Monitor("a", 1920, 1080));
  auto kb = f.store.Put(Monitor("b", 800, 600));
  ASSERT_TRUE(ka.ok() && kb.ok());
  // Stored under b's key but the same choice as a: both old entries go.
  auto e = Monitor("c", 1920, 1080);
  e.key = *kb;
  auto kc = f.store.Put(e);
  ASSERT_TRUE(kc.ok());
  // The key passed in wins over the key of the entry with the same choice.
  EXPECT_EQ(*kc, *kb);
  auto list = f.store.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].token, "c");
}

TEST(TokenStore, NinthChoiceDropsOldest) {
  Fixture f;
  // Widths 100 to 900 make nine distinct choices. The list holds eight, so t1, with the earliest
  // clock reading, falls out.
  for (int i = 1; i <= 9; ++i) ASSERT_TRUE(f.store.Put(Monitor("t" + std::to_string(i), 100 * i, 100)).ok());
  auto list = f.store.List();
  EXPECT_EQ(Tokens(list),
            (std::vector<std::string>{"t9", "t8", "t7", "t6", "t5", "t4", "t3", "t2"}));
}

TEST(TokenStore, EqualTimesKeepFileOrder) {
  Fixture f;
  fs::create_directories(f.dir.path() + "/cfg");
  WriteAll(f.file, R"({"version":1,"sources":[
    {"key":"k1","token":"a","kind":"monitor","label":"","used":"2025-01-01T00:00:00Z"},
    {"key":"k2","token":"b","kind":"monitor","label":"","used":"2025-01-01T01:00:00+01:00"},
    {"key":"k3","token":"c","kind":"monitor","label":"","used":"2025-06-01T00:00:00Z"},
    {"key":"k4","token":"d","kind":"monitor","label":"","used":"2025-01-01T00:00:00Z"}]})");
  // Times compare as instants: 01:00 at +01:00 equals 00:00Z, so a, b and d tie and stay in file
  // order behind the later c.
  EXPECT_EQ(Tokens(f.store.List()), (std::vector<std::string>{"c", "a", "b", "d"}));
}

TEST(TokenStore, EntriesWithoutKeyOrTokenAreIgnoredAndDropped) {
  Fixture f;
  fs::create_directories(f.dir.path() + "/cfg");
  WriteAll(f.file, R"({"version":1,"sources":[
    {"key":"k1","kind":"monitor","used":"2025-01-01T00:00:00Z"},
    {"token":"t","kind":"window","used":"2025-01-01T00:00:00Z"},
    {"key":"","token":"t","kind":"window"}]})");
  EXPECT_TRUE(f.store.List().empty());
  EXPECT_FALSE(f.store.Get("k1").has_value());
  ASSERT_TRUE(f.store.Put(Monitor("new", 10, 10)).ok());
  auto list = f.store.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].token, "new");
}

TEST(TokenStore, LenientReading) {
  Fixture f;
  fs::create_directories(f.dir.path() + "/cfg");
  // Unknown keys ignored, letter case of keys ignored, "version" unchecked,
  // a missing "used" is the zero time (listed last).
  WriteAll(f.file, R"({"version":"x","extra":[1],"SOURCES":[
    {"KEY":"k1","Token":"a","kind":"window","HAS_POS":true,"x":-5,"y":7,"more":{}},
    {"key":"k2","token":"b","kind":"monitor","used":"2025-01-01T00:00:00Z"}]})");
  auto list = f.store.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].key, "k2");
  EXPECT_EQ(list[1].key, "k1");
  EXPECT_TRUE(list[1].hasPos);
  EXPECT_EQ(list[1].x, -5);
  EXPECT_EQ(list[1].y, 7);
  EXPECT_TRUE(list[1].used.IsZero());
}

TEST(TokenStore, DamagedFileCountsAsEmptyAndIsOverwritten) {
  // One bad field spoils the whole file, not just its entry. The width 4294967296 is 2 to the
  // power 32, one more than 32 bits can hold.
  const char* damaged[] = {
      "", "{", "not json", "[]", "null", R"({"sources":{}})",
      R"({"sources":[{"key":"k","token":"t","used":"yesterday"}]})",
      R"({"sources":[{"key":"k","token":"t","w":1.5}]})",
      R"({"sources":[{"key":"k","token":"t","w":4294967296}]})",
      R"({"sources":[{"key":"k","token":7}]})",
  };
  for (const char* text : damaged) {
    Fixture f;
    fs::create_directories(f.dir.path() + "/cfg");
    WriteAll(f.file, text);
    EXPECT_TRUE(f.store.List().empty()) << text;
    ASSERT_TRUE(f.store.Put(Monitor("fresh", 10, 10)).ok()) << text;
    EXPECT_EQ(Tokens(f.store.List()), std::vector<std::string>{"fresh"}) << text;
  }
}

TEST(TokenStore, OversizedFileCountsAsEmpty) {
  Fixture f;
  fs::create_directories(f.dir.path() + "/cfg");
  std::string big = R"({"sources":[{"key":"k","token":"t"}],"pad":")";
  // The pad alone is as long as the limit, so the file exceeds it although its JSON is well
  // formed.
  big += std::string(kMaxTokenFileSize, 'x') + "\"}";
  WriteAll(f.file, big);
  EXPECT_TRUE(f.store.List().empty());
}

TEST(TokenStore, RemoveUnknownKeyLeavesFileUntouched) {
  Fixture f;
  ASSERT_TRUE(f.store.Put(Monitor("a", 10, 10)).ok());
  // Extra content that a rewrite would drop shows whether it was rewritten.
  std::string text = ReadAll(f.file);
  // Cuts off the closing brace, which is the last character of the saved text, and adds a field
  // before closing again.
  std::string marked = text.substr(0, text.size() - 1) + ",\"extra\":1}";
  WriteAll(f.file, marked);
  EXPECT_FALSE(f.store.Remove("nope"));
  EXPECT_EQ(ReadAll(f.file), marked);
}

TEST(TokenStore, RemoveKeepsOrderAndDeletesLastEntry) {
  Fixture f;
  auto ka = f.store.Put(Monitor("a", 10, 10));
  auto kb = f.store.Put(Monitor("b", 20, 20));
  ASSERT_TRUE(ka.ok() && kb.ok());
  EXPECT_FALSE(f.store.Remove(*kb));
  EXPECT_EQ(Tokens(f.store.List()), std::vector<std::string>{"a"});
  EXPECT_FALSE(f.store.Remove(*ka));
  // Removing the last entry deletes the file instead of leaving an empty list, and a further
  // Remove still reports no error.
  EXPECT_FALSE(fs::exists(f.file));
  EXPECT_FALSE(f.store.Remove(*ka));
}

TEST(TokenStore, SaveFailureIsWrappedAndLeavesNoTemporaryFile) {
  Fixture f;
  // A folder in the file's place cannot be replaced by the rename.
  std::string dir = f.dir.path() + "/cfg";
  // The inner folder keeps the blocking one from being empty and shows afterwards that nothing was
  // deleted.
  fs::create_directories(f.file + "/inside");
  auto r = f.store.Put(Monitor("secret-token", 20, 20));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("screen: save restore tokens: rename ", 0), 0u)
      << r.error().Message();
  // The error text must not reveal the token.
  EXPECT_EQ(r.error().Message().find("secret-token"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(f.file + "/inside"));
  int files = 0;
  for (const auto& ent : fs::directory_iterator(dir)) {
    (void)ent;
    ++files;
  }
  // The one entry left is the blocking folder itself, so the temporary file was cleaned up.
  EXPECT_EQ(files, 1);
}

TEST(TokenStore, ChangesByAnotherInstanceAreSeen) {
  Fixture f;
  TokenStore other(f.file, [] { return At(1900000000); });
  auto k = other.Put(Monitor("elsewhere", 10, 10));
  ASSERT_TRUE(k.ok());
  // f.store was built before the other store wrote, so its contents cannot have been fixed at
  // construction.
  auto got = f.store.Get(*k);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->token, "elsewhere");
}

TEST(TokenStore, ConcurrentPutsOfOneStoreLoseNothing) {
  TempDir dir;
  TokenStore store(dir.path() + "/screen-tokens.json");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&store, i] {
      // The widths are 100, 101, 110, 111 and so on up to 131: eight distinct choices, which just
      // fit the list's limit. A smaller count at the end therefore means a Put overwrote another
      // one's result.
      for (int j = 0; j < 2; ++j) EXPECT_TRUE(store.Put(Monitor("t", 100 + 10 * i + j, 10)).ok());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(store.List().size(), 8u);
}

}  // namespace
}  // namespace voxharbor::screen
