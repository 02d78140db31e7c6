// File helpers for configuration and downloads: atomic writes, bounded
// reads and moving damaged files aside.
//
//   if (auto err = base::WriteFileAtomic(dir, "settings.json", base::AsBytes(text)); err)
//     return base::Wrap("settings.json", err);
//
//   auto data = base::ReadFileMax(path, 16 << 20, kErrImageTooLarge);
//   if (!data.ok() && base::Is(data.error(), base::kErrNotExist)) ...
//
//   base::Result<std::string> backup = base::MoveAside(dir + "/settings.json");
//   // ".../settings.json.20250102-150405.bak"
//
// System call failures are `PathError`s with the operation, the path and
// the system's reason: "open /home/u/.config/x/settings.json: permission
// denied". They match kErrNotExist, kErrExist and kErrPermission by Is.
// All functions are thread-safe; concurrent writers of one target each use
// their own temporary file and the last rename wins.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/codec.h"
#include "base/error.h"

namespace voxharbor::base {

// kErrNotExist ("file does not exist"), kErrExist ("file already exists"),
// kErrPermission ("permission denied"): targets for Is; a PathError with
// ENOENT, EEXIST or EACCES/EPERM matches the respective one.
extern const Error kErrNotExist;
extern const Error kErrExist;
extern const Error kErrPermission;

// kErrFileTooLarge: "file too large", the default too-large error of
// ReadFile.
extern const Error kErrFileTooLarge;

// PathError: a failed system call on a path. Text "<op> <path>: <reason>"
// with the reason in lower case ("no such file or directory"); for rename
// "rename <from> <to>: <reason>".
class PathError final : public ErrorBase {
 public:
  PathError(std::string op, std::string path, int err, std::string path2 = {})
      : op_(std::move(op)), path_(std::move(path)), path2_(std::move(path2)), errno_(err) {}
  std::string Message() const override;
  bool IsTarget(const Error& target) const override;

  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }
  // errnum is the errno value of the failure.
  int errnum() const { return errno_; }

 private:
  std::string op_;
  std::string path_;
  std::string path2_;
  int errno_;
};

// MakePathError builds a PathError; path2 is the second path of a rename.
Error MakePathError(std::string op, std::string path, int err, std::string path2 = {});

// ErrnoText returns the system's reason for err in lower case
// ("permission denied").
std::string ErrnoText(int err);

// The default modes of configuration files and their folder.
inline constexpr mode_t kPrivateDirMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// AtomicWriteStep names the steps of WriteFileAtomic, in order.
enum class AtomicWriteStep { kMkdir, kCreate, kWrite, kSync, kChmod, kClose, kRename };

// AtomicWriteOptions adjusts WriteFileAtomic.
struct AtomicWriteOptions {
  // mode of the written file.
  mode_t mode = kPrivateFileMode;
  // inject, for tests: called before each step; a non-zero errno makes the
  // step fail as if the system call had returned it.
  std::function<int(AtomicWriteStep)> inject;
};

// WriteFileAtomic replaces dir/name with data so that readers see the old
// or the new content, never a part:
//   1. make dir and its parents (mode 0700) when missing;
//   2. create "<name>.tmp<random number>" in dir, exclusively, readable by
//      the user only;
//   3. write data, flush it to the disk, set the mode, close, and rename the
//      file over dir/name.
// When dir/name is a symbolic link, the regular file at the end of its links
// is replaced instead (its temporary file made beside it), so that the link
// stays; a link whose target is missing or not a regular file is an error
// and nothing is written.
// When a step fails the temporary file is closed and removed, the target is
// left as it was, and the step's PathError is returned.
Error WriteFileAtomic(const std::string& dir, std::string_view name, ByteView data,
                      const AtomicWriteOptions& options = {});
inline Error WriteFileAtomic(const std::string& dir, std::string_view name,
                             std::string_view data, const AtomicWriteOptions& options = {}) {
  return WriteFileAtomic(dir, name, AsBytes(data), options);
}

// MakeDirs creates path and its missing parents with mode. An existing
// folder is no error (its mode stays); an existing non-folder is.
Error MakeDirs(const std::string& path, mode_t mode = kPrivateDirMode);

// TempFile is an open temporary file: its descriptor and path. Closing and
// removing it is the owner's job (see CreateTempFile).
struct TempFile {
  int fd = -1;
  std::string path;
};

// CreateTempFile creates a new file "<prefix><random number><suffix>" in
// dir with O_EXCL and the given mode (before the umask), trying new random
// numbers when a name is taken. The descriptor is close-on-exec.
Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix,
                                std::string_view suffix, mode_t mode = kPrivateFileMode);

// kDefaultReadLimit bounds ReadFile: configuration files are far smaller,
// and a file of gigabytes must not exhaust memory.
inline constexpr std::int64_t kDefaultReadLimit = 64LL << 20;

// ReadFileMax reads the whole file at path, at most max bytes:
//   - open and read errors are returned as PathErrors;
//   - when the file's size is known and above max, nothing is read and the
//     error is "<tooLarge> (<size> MB, limit <max> MB)";
//   - when more than max bytes come (the file grew, or its size is not
//     known), "<tooLarge> (limit <max> MB)".
// Sizes are whole MiB, rounded down. The errors wrap tooLarge.
Result<Bytes> ReadFileMax(const std::string& path, std::int64_t max, const Error& tooLarge);

// ReadFile reads the whole file at path, at most kDefaultReadLimit bytes
// (kErrFileTooLarge beyond).
Result<Bytes> ReadFile(const std::string& path);

// ReadRegularFile reads a file that must be a regular file, as
// configuration files are, at most max bytes (kErrFileTooLarge beyond). It
// never waits: a named pipe, socket, device or directory at path (or at
// the end of its links) is an error "open <path>: a named pipe, not a
// regular file" without being read. A symbolic link whose target is missing
// is the error "open <path>: symbolic link to <target>, which does not
// exist", which does not match kErrNotExist: the file is there but cannot
// be reached now. Other failures are as for ReadFileMax.
Result<Bytes> ReadRegularFile(const std::string& path, std::int64_t max = kDefaultReadLimit);

// kMaxBackupNames is the number of backup names MoveAside tries.
inline constexpr int kMaxBackupNames = 100;

// MoveAside renames a damaged file out of the way and returns the new path.
// The base is path + "." + the local time as YYYYMMDD-HHMMSS; the names
// tried are base + ".bak", then base + "-2.bak" to base + "-100.bak". A name
// is free when asking for its status (without following links) says it
// does not exist; the rename then refuses to replace a file that appeared
// meanwhile (the next name is tried), on every file system that supports
// RENAME_NOREPLACE. A failed rename returns its PathError; with all names
// taken the error is "no free backup name for <path>" and the file stays.
Result<std::string> MoveAside(const std::string& path);
Result<std::string> MoveAside(const std::string& path,
                              std::chrono::system_clock::time_point now);

}  // namespace voxharbor::base
