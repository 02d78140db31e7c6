/*
 * Tests how a download reaches the disk: the offered file name, the folder proposed for it, a read
 * with a size limit, and the write through a temporary file. Environment and umask belong to the
 * whole process, so changes go through scoped objects, and a case must make them before it calls
 * the code that reads them. SaveDownload takes the writer as a callback, which lets a test fail
 * half-way or alter the folder while the temporary file is still open. An Error is true on
 * failure, so EXPECT_FALSE around a call means success.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/files.h"
#include "client/shell/downloads_dir.h"
#include "client/shell/safe_name.h"
#include "client/shell/save_download.h"
#include "client/shell/shell_test_util.h"

namespace voxharbor::shell {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;

TEST(SafeSaveName, Table) {
  struct Row {
    std::string name, id, want;
  };
  // COM0 and con.tar.gz pass unmarked: reserved numbers run from 1 to 9, and the stem compared
  // ends at the last dot, so it is con.tar. The name "///" gives one underscore, not the file id.
  // The hex escapes end their literals because a following b or c would be read as another hex
  // digit.
  const Row rows[] = {
      {"report.pdf", "f1", "report.pdf"},
      {"a\\b\\c.txt", "f1", "c.txt"},
      {"../x.txt", "f1", "x.txt"},
      {"..\\..\\con.txt", "f1", "_con.txt"},
      {"CON", "f1", "_CON"},
      {"lpt1.log", "f1", "_lpt1.log"},
      {"COM0.txt", "f1", "COM0.txt"},
      {"CONSOLE.txt", "f1", "CONSOLE.txt"},
      {"con.tar.gz", "f1", "con.tar.gz"},
      {"a?b:c\td.txt", "f1", "a_b_c_d.txt"},
      {"a\xE2\x80\x8B" "b\xE2\x80\xAE" "c.txt", "f1", "abc.txt"},  // zero-width space, RLO
      {"...", "ab-1/!", "ab-1"},
      {"   ", "x_y", "x_y"},
      {" . ", "!!!", "download"},
      {"", "id", "id"},
      {"///", "id", "_"},
      {"dir/", "id", "dir"},
      {" .hidden. ", "id", "hidden"},
  };
  for (const Row& r : rows) EXPECT_EQ(SafeSaveName(r.name, r.id), r.want) << r.name;
  // The file id is the server's: a name made from it keeps the same limit.
  EXPECT_EQ(SafeSaveName(".", std::string(300, 'f')), std::string(200, 'f'));

  std::string longName = std::string(246, 'a') + ".txt";  // 250 characters
  EXPECT_EQ(SafeSaveName(longName, "id"), std::string(196, 'a') + ".txt");
  std::string longExt = std::string(220, 'a') + "." + std::string(29, 'e');
  EXPECT_EQ(SafeSaveName(longExt, "id"), std::string(200, 'a'));
  // A cut that ends on white space or a dot is trimmed again.
  struct Cut {
    std::string name, want;
  } cuts[] = {
      {std::string(199, 'a') + " " + std::string(10, 'b') + "." + std::string(25, 'x'), std::string(199, 'a')},
      {std::string(198, 'a') + ". " + std::string(10, 'b') + "." + std::string(25, 'x'), std::string(198, 'a')},
      {std::string(195, 'a') + " ..." + std::string(10, 'b') + ".txt", std::string(195, 'a') + ".txt"},
      // A cut that leaves a device stem before the last dot marks it too.
      {"con." + std::string(250, 'a') + "." + std::string(30, 'e'), "_con." + std::string(195, 'a')},
      {"aux" + std::string(193, ' ') + "x.txt", "_aux.txt"},
  };
  // Row three has 213 characters: the four of .txt leave 196 for the stem, which ends in a space,
  // so trimming gives 195. In the con row the stem becomes con only after the cut to 200; the
  // added underscore then costs one more a, 196 down to 195.
  for (const Cut& c : cuts) {
    EXPECT_EQ(SafeSaveName(c.name, "id"), c.want) << c.name;
    EXPECT_EQ(SafeSaveName(c.want, "id"), c.want) << c.name;  // the same when offered again
  }
  std::string umlauts;
  for (int i = 0; i < 250; ++i) umlauts += "\xC3\xA4";  // counted in characters
  // 250 characters of two bytes are cut to 200, hence 400 bytes; a limit counted in bytes would
  // leave 200.
  EXPECT_EQ(SafeSaveName(umlauts, "id").size(), 400u);
}

TEST(DownloadsDir, Table) {
  ScratchDir d;
  std::string home = d.mkdir("home");
  d.mkdir("home/Downloads");
  d.mkdir("home/Fetched");
  d.mkdir("home/.config");
  ScopedEnv env;
  env.set("HOME", home);
  env.set("XDG_CONFIG_HOME", std::nullopt);

  // A set variable shuts out user-dirs.dirs even when its folder is missing: the result is
  // Downloads, not the existing Fetched.
  env.set("XDG_DOWNLOAD_DIR", d.file("nowhere"));
  d.write("home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  EXPECT_EQ(DownloadsDir(), home + "/Downloads");  // the file is not read then

  env.set("XDG_DOWNLOAD_DIR", std::nullopt);
  struct Row {
    std::string file, want;
  };
  // An entry equal to the home folder, with or without a slash, or a relative one leaves the
  // default. A later $HOME entry does not undo an earlier usable one, and a line one byte over
  // kMaxUserDirsLine keeps the valid entry after it from counting.
  const Row rows[] = {
      {"# XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", home + "/Downloads"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n  XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", home + "/Fetched"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", home + "/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home + "/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"Fetched\"\n", home + "/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\nXDG_DOWNLOAD_DIR=\"$HOME\"\n", home + "/Fetched"},
      {std::string(kMaxUserDirsLine + 1, '#') + "\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n",
       home + "/Downloads"},
  };
  for (const Row& r : rows) {
    d.write("home/.config/user-dirs.dirs", r.file);
    EXPECT_EQ(DownloadsDir(), r.want) << r.file.substr(0, 60);
  }
  // With no Downloads folder the home itself is the answer, and without HOME the empty string.
  // remove succeeds on a directory only while it is empty, as here.
  std::filesystem::remove(d.file("home/Downloads"));
  d.write("home/.config/user-dirs.dirs", "");
  EXPECT_EQ(DownloadsDir(), home);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(DownloadsDir(), "");
}

TEST(ReadFileMax, AtTheLimitAndOneByteMore) {
  ScratchDir d;
  const int64_t limit = 16 << 20;
  for (int64_t size : {limit, limit + 1}) {
    std::string path = d.file("f" + std::to_string(size));
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    auto got = base::ReadFileMax(path, limit, base::kErrFileTooLarge);
    if (size == limit) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got->size(), static_cast<size_t>(limit));
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(base::Is(got.error(), base::kErrFileTooLarge));
      // The size is 16777217 bytes, one over the limit, so both figures print as 16 MB.
      EXPECT_EQ(got.error().Message(), "file too large (16 MB, limit 16 MB)");
    }
  }
}

// ScopedUmask sets the process's file mode mask and puts the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

struct stat StatOf(const std::string& path) {
  struct stat st {};
  // lstat reports on a symbolic link itself, so a link left at path is not mistaken for the file
  // it points at. After a failure the zeroed struct is returned, with mode 0.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(SaveDownload, ReplacesOnlyAfterTheWholeDownload) {
  ScratchDir d;
  ScopedUmask mask(022);
  std::string target = d.file("report.pdf");
  d.write("report.pdf", "old");
  auto writeAll = [](std::string text) {
    return [text](int fd) -> base::Error {
      if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return base::NewError("short write");
      }
      return {};
    };
  };
  // Half-way failure: the old file stays, no temporary file is left.
  base::Error boom = base::NewError("download stalled");
  base::Error err = SaveDownload(target, [&](int fd) -> base::Error {
    EXPECT_FALSE(writeAll("half")(fd));
    return boom;
  });
  EXPECT_EQ(err, boom);
  EXPECT_EQ(std::filesystem::directory_iterator(d.path())->path().filename(), "report.pdf");
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "old");

  ASSERT_FALSE(SaveDownload(target, writeAll("new content")));
  std::ifstream in2(target);
  std::string text2((std::istreambuf_iterator<char>(in2)), {});
  EXPECT_EQ(text2, "new content");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // 0666 less 022 is 0644; without the fchmod the file would keep the 0600 it was created with.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(d.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);

  // A name of 250 bytes is fine alone but not with the ".part" wrapper.
  std::string longTarget = d.file(std::string(250, 'n'));
  // The temporary name has 258 to 266 bytes: the 250, two dots, one to nine digits and .part.
  // Opening it fails with an error other than EEXIST, so there is no second attempt and the writer
  // is not called.
  bool called = false;
  err = SaveDownload(longTarget, [&](int) -> base::Error {
    called = true;
    return {};
  });
  EXPECT_TRUE(err);
  EXPECT_FALSE(called);
  EXPECT_NE(err.Message().find("name too long"), std::string::npos) << err.Message();
}

TEST(SaveDownload, ModeIsTheUsersDefault) {
  struct Row {
    mode_t umask, want;
  } rows[] = {{022, 0644}, {027, 0640}, {077, 0600}, {002, 0664}};
  for (const Row& r : rows) {
    char trace[16];
    std::snprintf(trace, sizeof trace, "umask %04o", static_cast<unsigned>(r.umask));
    SCOPED_TRACE(trace);
    ScratchDir d;
    ScopedUmask mask(r.umask);
    ASSERT_FALSE(SaveDownload(d.file("a.txt"), [](int) { return base::Error(); }));
    EXPECT_EQ(StatOf(d.file("a.txt")).st_mode & 07777, r.want);
  }
}

// In a shared folder another user may replace the temporary file while the
// download runs. The mode is set on the file that was written, so a symbolic
// link put in its place never hands that user's mode to a file it points at.
TEST(SaveDownload, SwappedTemporaryFileDoesNotChangeTheModeOfAnother) {
  ScratchDir d;
  ScopedUmask mask(022);
  d.write("private", "secret");
  ASSERT_EQ(::chmod(d.file("private").c_str(), 0600), 0);
  const std::string target = d.file("report.pdf");
  std::string written;
  ASSERT_FALSE(SaveDownload(target, [&](int fd) -> base::Error {
    if (::write(fd, "data", 4) != 4) return base::NewError("short write");
    for (const auto& e : std::filesystem::directory_iterator(d.path())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(".report.pdf.")) written = e.path().string();
    }
    // The other user's swap: the file moved away, a link in its place.
    EXPECT_EQ(::rename(written.c_str(), d.file("moved").c_str()), 0);
    EXPECT_EQ(::symlink(d.file("private").c_str(), written.c_str()), 0);
    return {};
  }));
  ASSERT_FALSE(written.empty());
  // The open descriptor followed the file to its new name moved, so fchmod acts there. A chmod by
  // name would have followed the link and made private 0644.
  EXPECT_EQ(StatOf(d.file("private")).st_mode & 07777, 0600u);
  EXPECT_EQ(StatOf(d.file("moved")).st_mode & 07777, 0644u) << "the written file gets the mode";
}

}  // namespace
}  // namespace voxharbor::shell
