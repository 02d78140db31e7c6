#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/format.h"
#include "base/random.h"

namespace voxharbor::base {

namespace {

constexpr std::int64_t kMiB = 1 << 20;
// CreateTempFile gives up after this many taken names; with a 32-bit random
// number a clash is already rare.
constexpr int kTempAttempts = 100;

std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out = dir;
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

// validName: a plain file name, no path.
bool validName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

int injected(const AtomicWriteOptions& options, AtomicWriteStep step) {
  return options.inject ? options.inject(step) : 0;
}

// openTemp creates a new file prefix + random + suffix in dir; fail (an
// errno, or 0) makes the creation fail as the system would.
Result<TempFile> openTemp(const std::string& dir, std::string_view prefix, std::string_view suffix,
                          mode_t mode, int fail) {
  std::string base = std::string(prefix);
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string name = base + std::to_string(static_cast<std::uint32_t>(RandomUint64()));
    name += suffix;
    std::string path = joinPath(dir, name);
    if (fail != 0) return MakePathError("open", path, fail);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return TempFile{fd, path};
    if (errno != EEXIST) return MakePathError("open", path, errno);
  }
  std::string pattern = joinPath(dir, base + "*" + std::string(suffix));
  return MakePathError("createtemp", pattern, EEXIST);
}

Error writeAll(int fd, const std::string& path, ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MakePathError("write", path, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// syncDir flushes the folder entry of a renamed file; best effort, the
// file itself is already in place.
void syncDir(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// renameNoReplace renames from to to unless to exists. Returns 0 or an
// errno (EEXIST when to is taken).
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // The file system cannot refuse to replace: the caller checked that the
  // name was free just before.
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  return errno;
}

// fileKind names what a non-regular file is, for errors.
const char* fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

Error notRegular(const std::string& path, mode_t mode) {
  return NewError("open " + path + ": " + fileKind(mode) + ", not a regular file");
}

// danglingLink tells a missing file from a symbolic link whose target is
// missing: the second is not "does not exist" but a file that cannot be
// reached now (a drive that is not mounted yet).
Error danglingLink(const std::string& op, const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  std::string target = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("?");
  return NewError(op + " " + path + ": symbolic link to " + target + ", which does not exist");
}

// writeTarget is where an atomic write of path goes: path itself, or, when
// path is a symbolic link, the regular file at the end of its links, so
// that the rename replaces the target and the link stays (a configuration
// kept in another folder, linked in).
Result<std::string> writeTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    int err = errno;
    if (err == ENOENT) {
      if (Error dangling = danglingLink("write", path); dangling) return dangling;
    }
    return MakePathError("realpath", path, err);
  }
  std::string out(real);
  std::free(real);
  if (::stat(out.c_str(), &st) != 0) return MakePathError("stat", out, errno);
  if (!S_ISREG(st.st_mode)) {
    return NewError("write " + path + ": symbolic link to " + fileKind(st.st_mode) +
                    ", not a regular file");
  }
  return out;
}

}  // namespace

const Error kErrNotExist = NewError("file does not exist");
const Error kErrExist = NewError("file already exists");
const Error kErrPermission = NewError("permission denied");
const Error kErrFileTooLarge = NewError("file too large");

std::string ErrnoText(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  std::string out = text ? text : "unknown error";
  // "No such file or directory" -> "no such file or directory"; keep
  // acronyms ("RPC ...") as they are.
  if (out.size() >= 2 && out[0] >= 'A' && out[0] <= 'Z' && !(out[1] >= 'A' && out[1] <= 'Z')) {
    out[0] = static_cast<char>(out[0] + 32);
  }
  return out;
}

std::string PathError::Message() const {
  std::string out = op_;
  out += ' ';
  out += path_;
  if (!path2_.empty()) {
    out += ' ';
    out += path2_;
  }
  out += ": ";
  out += ErrnoText(errno_);
  return out;
}

bool PathError::IsTarget(const Error& target) const {
  if (target == kErrNotExist) return errno_ == ENOENT;
  if (target == kErrExist) return errno_ == EEXIST || errno_ == ENOTEMPTY;
  if (target == kErrPermission) return errno_ == EACCES || errno_ == EPERM;
  return false;
}

Error MakePathError(std::string op, std::string path, int err, std::string path2) {
  return MakeError<PathError>(std::move(op), std::move(path), err, std::move(path2));
}

Error MakeDirs(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return MakePathError("mkdir", path, ENOTDIR);
  }
  // Create the parent first (trailing slashes do not make a parent).
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  std::size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    std::size_t parentEnd = slash;
    while (parentEnd > 1 && path[parentEnd - 1] == '/') --parentEnd;
    if (Error err = MakeDirs(path.substr(0, parentEnd), mode); err) return err;
  }
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int err = errno;
  // Made meanwhile by someone else, or "dir/." and the like.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return MakePathError("mkdir", path, err);
}

Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix,
                                std::string_view suffix, mode_t mode) {
  return openTemp(dir, prefix, suffix, mode, 0);
}

Error WriteFileAtomic(const std::string& dir, std::string_view name, ByteView data,
                      const AtomicWriteOptions& options) {
  if (!validName(name)) return NewError("invalid file name " + Quote(name));
  const std::string target = joinPath(dir, name);

  if (int e = injected(options, AtomicWriteStep::kMkdir); e != 0) {
    return MakePathError("mkdir", dir, e);
  }
  if (!dir.empty()) {
    if (Error err = MakeDirs(dir, kPrivateDirMode); err) return err;
  }

  Result<std::string> resolved = writeTarget(target);
  if (!resolved.ok()) return resolved.error();
  const std::string finalPath = *resolved;
  const std::size_t slash = finalPath.rfind('/');
  const std::string finalDir =
      slash == std::string::npos ? dir : (slash == 0 ? "/" : finalPath.substr(0, slash));
  std::string prefix = slash == std::string::npos ? std::string(name) : finalPath.substr(slash + 1);
  prefix += ".tmp";
  // Readable by the user only from the first moment; the final mode is
  // set explicitly below, whatever the umask.
  Result<TempFile> temp = openTemp(finalDir, prefix, "", kPrivateFileMode,
                                   injected(options, AtomicWriteStep::kCreate));
  if (!temp.ok()) return temp.error();
  int fd = temp->fd;
  const std::string tempPath = temp->path;

  auto fail = [&](Error err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tempPath.c_str());
    return err;
  };

  if (int e = injected(options, AtomicWriteStep::kWrite); e != 0) {
    return fail(MakePathError("write", tempPath, e));
  }
  if (Error err = writeAll(fd, tempPath, data); err) return fail(err);

  int e = injected(options, AtomicWriteStep::kSync);
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (e != 0) return fail(MakePathError("sync", tempPath, e));

  e = injected(options, AtomicWriteStep::kChmod);
  if (e == 0 && ::fchmod(fd, options.mode) != 0) e = errno;
  if (e != 0) return fail(MakePathError("chmod", tempPath, e));

  e = injected(options, AtomicWriteStep::kClose);
  if (e != 0) return fail(MakePathError("close", tempPath, e));
  int closed = ::close(fd);
  fd = -1;  // closed either way: on Linux the descriptor is gone after close
  if (closed != 0) return fail(MakePathError("close", tempPath, errno));

  e = injected(options, AtomicWriteStep::kRename);
  if (e == 0 && ::rename(tempPath.c_str(), finalPath.c_str()) != 0) e = errno;
  if (e != 0) return fail(MakePathError("rename", tempPath, e, finalPath));

  syncDir(finalDir);
  return {};
}

namespace {

// readOpen reads the whole open file fd (path is for errors), at most max
// bytes; it closes fd.
Result<Bytes> readOpen(int fd, const std::string& path, std::int64_t max, const Error& tooLarge) {
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  if (max < 0) max = 0;

  std::int64_t sizeHint = -1;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    sizeHint = st.st_size;
    if (sizeHint > max) {
      return WrapText(tooLarge.Message() + " (" + std::to_string(sizeHint / kMiB) + " MB, limit " +
                          std::to_string(max / kMiB) + " MB)",
                      tooLarge);
    }
  }

  // Read at most max + 1 bytes: one byte more than allowed tells that the
  // file is too large.
  const std::uint64_t cap = static_cast<std::uint64_t>(max) + 1;
  Bytes out;
  std::uint64_t want = sizeHint >= 0 ? static_cast<std::uint64_t>(sizeHint) + 1 : 64 * 1024;
  if (want > cap) want = cap;
  out.resize(static_cast<std::size_t>(want));
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) {
      if (out.size() >= cap) break;
      std::uint64_t grow = out.size() * 2;
      if (grow > cap) grow = cap;
      out.resize(static_cast<std::size_t>(grow));
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MakePathError("read", path, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (static_cast<std::uint64_t>(got) > static_cast<std::uint64_t>(max)) {
    return WrapText(tooLarge.Message() + " (limit " + std::to_string(max / kMiB) + " MB)", tooLarge);
  }
  out.resize(got);
  return out;
}

}  // namespace

Result<Bytes> ReadFileMax(const std::string& path, std::int64_t max, const Error& tooLarge) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MakePathError("open", path, errno);
  return readOpen(fd, path, max, tooLarge);
}

Result<Bytes> ReadRegularFile(const std::string& path, std::int64_t max) {
  // Look before opening: opening a named pipe waits for a writer, and
  // opening a device can have effects of its own.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return notRegular(path, st.st_mode);
  } else if (errno == ENOENT) {
    if (Error err = danglingLink("open", path); err) return err;
  }
  // Non-blocking, so that a pipe swapped in since the look above cannot
  // hold the open; fstat then checks what was really opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) {
      if (Error dangling = danglingLink("open", path); dangling) return dangling;
    }
    return MakePathError("open", path, err);
  }
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return MakePathError("stat", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return notRegular(path, st.st_mode);
  }
  return readOpen(fd, path, max, kErrFileTooLarge);
}

Result<Bytes> ReadFile(const std::string& path) {
  return ReadFileMax(path, kDefaultReadLimit, kErrFileTooLarge);
}

Result<std::string> MoveAside(const std::string& path) {
  return MoveAside(path, std::chrono::system_clock::now());
}

Result<std::string> MoveAside(const std::string& path, std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path + "." + stamp;

  for (int k = 1; k <= kMaxBackupNames; ++k) {
    std::string candidate = k == 1 ? base + ".bak" : base + "-" + std::to_string(k) + ".bak";
    struct stat st;
    // Free only when the name certainly does not exist; a dangling link or
    // an unreadable entry counts as taken.
    if (::lstat(candidate.c_str(), &st) == 0 || errno != ENOENT) continue;
    int err = renameNoReplace(path, candidate);
    if (err == 0) return candidate;
    if (err == EEXIST) continue;  // appeared since the check: try the next name
    return MakePathError("rename", path, err, candidate);
  }
  return NewError("no free backup name for " + path);
}

}  // namespace voxharbor::base
