/*
 * Exercises the file helpers against a real file system, mostly inside a fresh folder that is made
 * before each fixture test and deleted after it. The static helpers reach the files through plain
 * system calls and streams, so what a write left behind is judged without the code under test.
 * Write tests compare content, mode and the folder listing, the last to show that no temporary
 * file stays. Failures come either from the inject hook, which fakes an errno at a chosen step, or
 * from real obstacles such as a file where a folder is needed. Error texts are compared whole
 * where they are predictable and by prefix where a random number is part of the path.
 */
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace voxharbor::base {
namespace {

// TempDir is a fresh folder removed with its content at the end.
class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vh-files-XXXXXX";
    // mkdtemp replaces the XXXXXX inside pattern itself, so root_ can be set only after it. A
    // fatal failure here keeps the test body from running.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The quotes keep a TMPDIR with spaces in it one argument for the shell.
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  std::string path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  static void put(const std::string& p, std::string_view content, mode_t mode = 0644) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    // open applies the umask to a new file's mode and ignores the mode for an existing file;
    // fchmod sets the exact bits in both cases.
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
  }

  // Returns an empty string for a missing file as well as for an empty one, so a check for empty
  // content needs a second one, such as the mode, to show that the file is there.
  static std::string get(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Gives the permission bits without the file type, and 0 when there is no such entry. lstat
  // reports on a link itself, not on its target.
  static mode_t modeOf(const std::string& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  // Uses lstat so that a link counts as present even when its target is missing.
  static bool exists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
  }

  // Keeps names that start with a dot, so hidden leftovers show up too. A folder that cannot be
  // opened gives an empty list.
  static std::vector<std::string> list(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    // readdir promises no order, and the tests compare whole vectors.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Builds the time part of a backup name independently of MoveAside, in local time and whole
  // seconds; two times within one second give the same 15 characters.
  static std::string stamp(std::chrono::system_clock::time_point t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&tt, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
  }

  std::string root_;
};

TEST_F(FilesTest, WriteCreatesPrivateFolderAndFile) {
  const std::string dir = path("a/b/voxharbor");
  ASSERT_FALSE(WriteFileAtomic(dir, "settings.json", std::string_view("{\n  \"nick\": \"x\"\n}")));
  EXPECT_EQ(get(dir + "/settings.json"), "{\n  \"nick\": \"x\"\n}");
  EXPECT_EQ(modeOf(dir), 0700u);
  // The parents made on the way get the private mode too, not only the last folder.
  EXPECT_EQ(modeOf(path("a")), 0700u);
  EXPECT_EQ(modeOf(dir + "/settings.json"), 0600u);
  EXPECT_EQ(list(dir), std::vector<std::string>{"settings.json"});  // no temporary left
}

TEST_F(FilesTest, WriteReplacesContentAndMode) {
  // The old file starts as 0644 so that 0600 afterwards shows that the mode comes from the options
  // and not from the file replaced.
  put(path("state.json"), "old old old", 0644);
  // mkdtemp makes the folder 0700, the same as the default for new folders; 0755 makes a wrongly
  // reset mode visible.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_FALSE(WriteFileAtomic(root_, "state.json", std::string_view("new")));
  EXPECT_EQ(get(path("state.json")), "new");
  EXPECT_EQ(modeOf(path("state.json")), 0600u);
  EXPECT_EQ(modeOf(root_), 0755u);  // an existing folder keeps its mode
  AtomicWriteOptions opts;
  opts.mode = 0644;
  // Empty data is valid content: it leaves a file of zero bytes. The mode check below also proves
  // that the file exists.
  ASSERT_FALSE(WriteFileAtomic(root_, "state.json", std::string_view(""), opts));
  EXPECT_EQ(get(path("state.json")), "");
  EXPECT_EQ(modeOf(path("state.json")), 0644u);
}

TEST_F(FilesTest, WriteBinaryData) {
  Bytes data;
  // As 7 is odd, the low byte runs through all 256 values before it repeats (i = 37 gives 259,
  // stored as 3), so zero bytes and bytes above 127 are covered.
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<std::uint8_t>(i * 7));
  ASSERT_FALSE(WriteFileAtomic(root_, "blob", data));
  auto back = ReadFile(path("blob"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, data);
}

TEST_F(FilesTest, InjectedFailureAtEachStepKeepsTarget) {
  struct Case {
    AtomicWriteStep step;
    int err;
    std::string prefix;  // expected start of the error text
  };
  // The prefix stops before the random number, which the test cannot know. The mkdir case names
  // the folder instead, since no temporary file exists at that step.
  const std::string tmpPrefix = root_ + "/settings.json.tmp";
  const Case cases[] = {
      {AtomicWriteStep::kMkdir, EACCES, "mkdir " + root_ + ": permission denied"},
      {AtomicWriteStep::kCreate, EACCES, "open " + tmpPrefix},
      {AtomicWriteStep::kWrite, ENOSPC, "write " + tmpPrefix},
      {AtomicWriteStep::kSync, EIO, "sync " + tmpPrefix},
      {AtomicWriteStep::kChmod, EPERM, "chmod " + tmpPrefix},
      {AtomicWriteStep::kClose, EIO, "close " + tmpPrefix},
      {AtomicWriteStep::kRename, EACCES, "rename " + tmpPrefix},
  };
  // One target serves all cases: each failed write must leave it intact for the next.
  put(path("settings.json"), "keep me", 0600);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    std::vector<AtomicWriteStep> seen;
    AtomicWriteOptions opts;
    // Records each step and fails only the chosen one. For kSync the record is kMkdir, kCreate,
    // kWrite, kSync, and a later entry would mean that the write went on after the failure.
    opts.inject = [&](AtomicWriteStep s) {
      seen.push_back(s);
      return s == c.step ? c.err : 0;
    };
    Error err = WriteFileAtomic(root_, "settings.json", std::string_view("new content"), opts);
    ASSERT_TRUE(err);
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    EXPECT_EQ(err.Message().rfind(c.prefix, 0), 0u) << err.Message();
    const auto* pe = As<PathError>(err);
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->errnum(), c.err);
    EXPECT_EQ(seen.back(), c.step);  // nothing ran after the failed step
    EXPECT_EQ(get(path("settings.json")), "keep me");
    // Covers both kinds of failure: before kCreate there is nothing to clean up, and after it the
    // temporary file must be gone.
    EXPECT_EQ(list(root_), std::vector<std::string>{"settings.json"});
  }
}

TEST_F(FilesTest, InjectedErrorsMatchTargets) {
  AtomicWriteOptions opts;
  opts.inject = [](AtomicWriteStep s) { return s == AtomicWriteStep::kRename ? EACCES : 0; };
  Error err = WriteFileAtomic(root_, "x.json", std::string_view("1"), opts);
  EXPECT_TRUE(Is(err, kErrPermission));
  EXPECT_FALSE(Is(err, kErrNotExist));
  // A rename error holds both paths. The first contains the random number, so only the end, with
  // the target path and the reason, is searched for.
  EXPECT_NE(err.Message().find(" " + root_ + "/x.json: permission denied"), std::string::npos)
      << err.Message();
  EXPECT_FALSE(exists(path("x.json")));
}

TEST_F(FilesTest, RealFailuresReported) {
  put(path("file"), "x");
  // The folder is a regular file.
  Error err = WriteFileAtomic(path("file"), "a.json", std::string_view("1"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "mkdir " + path("file") + ": not a directory");
  // A parent is a regular file.
  err = WriteFileAtomic(path("file/sub"), "a.json", std::string_view("1"));
  ASSERT_TRUE(err);
  // The error names the component that stopped the walk, "file", and not the whole path that was
  // asked for.
  EXPECT_EQ(err.Message(), "mkdir " + path("file") + ": not a directory");
  // The target is a folder: the rename fails and the temporary goes.
  ASSERT_EQ(::mkdir(path("d").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("d/x.json").c_str(), 0700), 0);
  // x.json is now a folder with content, so a regular file cannot be renamed over it. All steps
  // before the rename succeed, which makes this a real test of the clean-up.
  put(path("d/x.json/inner"), "x");
  err = WriteFileAtomic(path("d"), "x.json", std::string_view("1"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("rename " + path("d/x.json.tmp"), 0), 0u) << err.Message();
  EXPECT_EQ(list(path("d")), std::vector<std::string>{"x.json"});
}

TEST_F(FilesTest, RejectsNamesWithPaths) {
  for (std::string_view name : {"", ".", "..", "a/b", "../x"}) {
    SCOPED_TRACE(name);
    Error err = WriteFileAtomic(root_, name, std::string_view("1"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message().rfind("invalid file name \"", 0), 0u) << err.Message();
  }
  // The names are refused before anything is created, so not even a temporary file appears.
  EXPECT_TRUE(list(root_).empty());
}

TEST_F(FilesTest, ConcurrentWritersLeaveOneWholeContent) {
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized; each thread touches only its own element, so
  // no lock is needed.
  std::vector<Error> errs(4);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      std::string content(10000, static_cast<char>('a' + t));
      // Stops at the first error so that a later success cannot overwrite it.
      for (int i = 0; i < 10 && !errs[t]; ++i) {
        errs[t] = WriteFileAtomic(root_, "shared.json", std::string_view(content));
      }
    });
  }
  // The errors and the file may be read only once all writers have ended.
  for (auto& th : threads) th.join();
  for (auto& e : errs) EXPECT_FALSE(e) << e.Message();
  std::string got = get(path("shared.json"));
  ASSERT_EQ(got.size(), 10000u);
  // Each writer repeats a single letter, so whichever rename came last, all bytes must equal the
  // first. A mix of two writers would contain a second letter.
  EXPECT_EQ(got, std::string(10000, got[0]));
  EXPECT_EQ(list(root_), std::vector<std::string>{"shared.json"});
}

TEST_F(FilesTest, MakeDirs) {
  // A trailing slash, and the double slash further down, must not count as an empty folder name.
  ASSERT_FALSE(MakeDirs(path("x/y/z/")));
  EXPECT_EQ(modeOf(path("x/y/z")), 0700u);
  ASSERT_FALSE(MakeDirs(path("x/y")));  // existing
  ASSERT_FALSE(MakeDirs(path("x//y2"), 0750));
  // Only the owner's bits are compared, as the umask may take away group bits: with umask 077,
  // 0750 becomes 0700.
  EXPECT_EQ(modeOf(path("x/y2")) & 0700, 0700u);
}

TEST_F(FilesTest, CreateTempFile) {
  auto t = CreateTempFile(root_, ".report.pdf.", ".part");
  ASSERT_TRUE(t.ok()) << t.error().Message();
  EXPECT_GE(t->fd, 0);
  const std::string name = t->path.substr(root_.size() + 1);
  EXPECT_EQ(name.rfind(".report.pdf.", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 5), ".part");
  // The prefix ".report.pdf." has 12 characters and ".part" has 5; what lies between them must be
  // the random number, in decimal digits only.
  const std::string middle = name.substr(12, name.size() - 12 - 5);
  EXPECT_FALSE(middle.empty());
  EXPECT_EQ(middle.find_first_not_of("0123456789"), std::string::npos) << middle;
  EXPECT_EQ(modeOf(t->path), 0600u);
  EXPECT_NE(::fcntl(t->fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(t->fd);
  auto missing = CreateTempFile(path("nope"), "a", "b");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), kErrNotExist));
}

TEST_F(FilesTest, ReadFileMaxLimits) {
  constexpr std::int64_t kMiB = 1 << 20;
  // Sparse files: sizes without writing the bytes.
  auto sized = [&](const std::string& p, std::int64_t size) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate extends the new file to the wanted size without data being written; it reads back
    // as zeros.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  };
  const Error tooLargeImage = NewError("image too large");
  const Error tooLargeFile = NewError("file too large");

  sized(path("exact"), 16 * kMiB);
  // The limit is inclusive: a file of exactly max bytes is read whole.
  auto ok = ReadFileMax(path("exact"), 16 * kMiB, tooLargeImage);
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok->size(), static_cast<std::size_t>(16 * kMiB));

  sized(path("over"), 16 * kMiB + 1);
  auto over = ReadFileMax(path("over"), 16 * kMiB, tooLargeImage);
  ASSERT_FALSE(over.ok());
  // 16 MiB plus one byte rounds down to 16, so the size and the limit look equal in the text
  // although the file is over.
  EXPECT_EQ(over.error().Message(), "image too large (16 MB, limit 16 MB)");
  EXPECT_TRUE(Is(over.error(), tooLargeImage));

  sized(path("big"), 40 * kMiB);
  auto big = ReadFileMax(path("big"), 25 * kMiB, tooLargeFile);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Message(), "file too large (40 MB, limit 25 MB)");
  EXPECT_TRUE(Is(big.error(), tooLargeFile));
}

TEST_F(FilesTest, ReadFileMaxWithoutKnownSize) {
  // A pipe has no size: the limit is found by reading one byte too many.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "0123456789", 10), 10);
  ::close(fds[1]);
  // The path refers to the descriptor in this process, so fds[0] has to stay open until the read
  // is done. The write end is closed first, so that the reader meets the end of the data instead
  // of waiting for more.
  const std::string p = "/proc/self/fd/" + std::to_string(fds[0]);
  const Error tooLarge = NewError("file too large");
  auto r = ReadFileMax(p, 5, tooLarge);
  ::close(fds[0]);
  ASSERT_FALSE(r.ok());
  // The limit of 5 bytes is 0 whole MiB. No size is given, because a pipe does not tell one.
  EXPECT_EQ(r.error().Message(), "file too large (limit 0 MB)");
  EXPECT_TRUE(Is(r.error(), tooLarge));

  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "01234", 5), 5);
  ::close(fds[1]);
  // Exactly 5 bytes at a limit of 5: the attempt to read one more finds the end, so this is a
  // success.
  auto fits = ReadFileMax("/proc/self/fd/" + std::to_string(fds[0]), 5, tooLarge);
  ::close(fds[0]);
  ASSERT_TRUE(fits.ok()) << fits.error().Message();
  EXPECT_EQ(AsText(*fits), "01234");
}

TEST_F(FilesTest, ReadFileErrors) {
  auto missing = ReadFile(path("missing.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), kErrNotExist));
  EXPECT_EQ(missing.error().Message(), "open " + path("missing.json") + ": no such file or directory");

  auto dir = ReadFile(root_);
  ASSERT_FALSE(dir.ok());
  EXPECT_FALSE(Is(dir.error(), kErrNotExist));
  // A folder can be opened for reading and fails only at the read, hence "read" and not "open" in
  // the text.
  EXPECT_EQ(dir.error().Message(), "read " + root_ + ": is a directory");

  put(path("empty"), "");
  auto empty = ReadFile(path("empty"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST_F(FilesTest, ReadRegularFileRefusesWhatCannotBeReadAtOnce) {
  ::mkdir(path("repo").c_str(), 0700);
  put(path("repo/target"), "linked");
  put(path("plain"), "plain");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(path("repo/target").c_str(), path("good-link").c_str()), 0);
  ASSERT_EQ(::symlink(path("absent/target").c_str(), path("dangling").c_str()), 0);
  ASSERT_EQ(::symlink(path("fifo").c_str(), path("fifo-link").c_str()), 0);
  // An empty error marks a case that must succeed. notExist is true only for a path with no entry
  // at all; the dangling link is an entry, so a caller must not take it for a file never written.
  struct Case {
    const char* name;
    std::string content;  // when read
    std::string error;    // else
    bool notExist = false;
  } cases[] = {
      {"plain", "plain", ""},
      {"good-link", "linked", ""},
      {"fifo", "", "open " + path("fifo") + ": a named pipe, not a regular file"},
      {"fifo-link", "", "open " + path("fifo-link") + ": a named pipe, not a regular file"},
      {"repo", "", "open " + path("repo") + ": a directory, not a regular file"},
      {"dangling", "",
       "open " + path("dangling") + ": symbolic link to " + path("absent/target") +
           ", which does not exist"},
      {"missing", "", "open " + path("missing") + ": no such file or directory", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A named pipe without a writer would block a plain open for ever.
    auto r = ReadRegularFile(path(tc.name));
    if (tc.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(AsText(*r), tc.content);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), tc.error);
    EXPECT_EQ(Is(r.error(), kErrNotExist), tc.notExist);
  }
}

TEST_F(FilesTest, WriteThroughALinkKeepsTheLink) {
  ::mkdir(path("repo").c_str(), 0755);
  ::mkdir(path("cfg").c_str(), 0700);
  put(path("repo/settings.json"), "old", 0644);
  // A relative target is resolved from the folder of the link, cfg, not from the working
  // directory.
  ASSERT_EQ(::symlink("../repo/settings.json", path("cfg/settings.json").c_str()), 0);
  ASSERT_FALSE(WriteFileAtomic(path("cfg"), "settings.json", "new"));
  char buf[256];
  ssize_t n = ::readlink(path("cfg/settings.json").c_str(), buf, sizeof buf);
  ASSERT_GT(n, 0) << "the link was replaced";
  // readlink adds no terminating zero, so the string is built from the length returned.
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "../repo/settings.json");
  EXPECT_EQ(get(path("repo/settings.json")), "new");
  // The linked file was 0644; it gets the default mode of the options like a file written
  // directly.
  EXPECT_EQ(modeOf(path("repo/settings.json")), 0600u);
  // The temporary file was made beside the target and is gone.
  EXPECT_EQ(list(path("repo")), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(list(path("cfg")), std::vector<std::string>{"settings.json"});
}

TEST_F(FilesTest, WriteThroughABrokenLinkWritesNothing) {
  ::mkdir(path("cfg").c_str(), 0700);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(path("unmounted/identity.json").c_str(), path("cfg/identity.json").c_str()),
            0);
  ASSERT_EQ(::symlink(path("fifo").c_str(), path("cfg/pipe.json").c_str()), 0);
  struct Case {
    const char* name;
    std::string error;
  } cases[] = {
      {"identity.json", "write " + path("cfg/identity.json") + ": symbolic link to " +
                            path("unmounted/identity.json") + ", which does not exist"},
      {"pipe.json", "write " + path("cfg/pipe.json") + ": symbolic link to a named pipe, not a "
                                                        "regular file"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Error err = WriteFileAtomic(path("cfg"), tc.name, "new");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), tc.error);
    struct stat st;
    ASSERT_EQ(::lstat(path(std::string("cfg/") + tc.name).c_str(), &st), 0);
    // Even after the refusal the entry is still the link itself, not a regular file put in its
    // place.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  EXPECT_EQ(list(path("cfg")), (std::vector<std::string>{"identity.json", "pipe.json"}));
  // The missing folder of the link's target must not be created either.
  EXPECT_FALSE(exists(path("unmounted")));
}

TEST_F(FilesTest, MoveAsideNamesBackups) {
  // One fixed time is used for the calls and for the expected names; reading the clock again could
  // fall into the next second.
  const auto now = std::chrono::system_clock::now();
  const std::string file = path("settings.json");
  const std::string base = file + "." + stamp(now);

  put(file, "first");
  auto b1 = MoveAside(file, now);
  ASSERT_TRUE(b1.ok()) << b1.error().Message();
  EXPECT_EQ(*b1, base + ".bak");
  EXPECT_FALSE(exists(file));
  EXPECT_EQ(get(*b1), "first");

  put(file, "second");
  auto b2 = MoveAside(file, now);
  ASSERT_TRUE(b2.ok());
  EXPECT_EQ(*b2, base + "-2.bak");
  EXPECT_EQ(get(*b1), "first");  // never overwritten
  EXPECT_EQ(get(*b2), "second");

  // A dangling link counts as taken.
  ASSERT_EQ(::symlink("nowhere", (base + "-3.bak").c_str()), 0);
  put(file, "third");
  auto b4 = MoveAside(file, now);
  ASSERT_TRUE(b4.ok());
  // The status check does not follow links, so the dangling "-3" name is taken and the third
  // backup goes to "-4".
  EXPECT_EQ(*b4, base + "-4.bak");
}

TEST_F(FilesTest, MoveAsideWithAllNamesTaken) {
  const auto now = std::chrono::system_clock::now();
  const std::string file = path("bookmarks.json");
  const std::string base = file + "." + stamp(now);
  put(base + ".bak", "b");
  // Together with the plain ".bak" this takes 1 + 99 = 100 names, which is kMaxBackupNames.
  for (int k = 2; k <= 100; ++k) put(base + "-" + std::to_string(k) + ".bak", "b");
  put(file, "damaged");
  auto r = MoveAside(file, now);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "no free backup name for " + file);
  EXPECT_EQ(get(file), "damaged");
  // Another second gives new names.
  auto later = MoveAside(file, now + std::chrono::seconds(1));
  ASSERT_TRUE(later.ok()) << later.error().Message();
  EXPECT_EQ(*later, file + "." + stamp(now + std::chrono::seconds(1)) + ".bak");
}

TEST_F(FilesTest, MoveAsideOfMissingFile) {
  const auto now = std::chrono::system_clock::now();
  auto r = MoveAside(path("gone.json"), now);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kErrNotExist));
  // The first backup name is free, so the missing source shows only at the rename. That error is
  // returned at once, with no further names tried.
  EXPECT_EQ(r.error().Message(), "rename " + path("gone.json") + " " + path("gone.json") + "." +
                                     stamp(now) + ".bak: no such file or directory");
}

TEST(ErrnoTextTest, LowerCase) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(ErrnoText(ENOSPC), "no space left on device");
  // The reason in the text and the match with kErrExist both follow from the errno alone; no
  // system call is made and "/x" need not exist.
  Error e = MakePathError("open", "/x", EEXIST);
  EXPECT_TRUE(Is(e, kErrExist));
  EXPECT_EQ(e.Message(), "open /x: file exists");
}

}  // namespace
}  // namespace voxharbor::base
